#pragma once
// The sheet's hodograph panel: a record of the wind trace, storm motions,
// storm-relative layer winds and two angles built from the profile, and its
// drawing into a rectangle of a canvas.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sondrix/error.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/render/canvas.hpp"
#include "sondrix/result.hpp"

namespace sondrix::render::hodograph {

struct HodographPoint {
  double height_agl;  // m
  double u, v;        // kt
};

// Mean wind of a layer relative to the right mover.
struct SRWindLayer {
  std::string label;
  double u, v;
};

struct HodographData {
  std::vector<HodographPoint> points;  // every 100 m from 0 to 14 km where the wind exists
  std::string rm_label;
  double rm_u, rm_v;
  std::string lm_label;
  double lm_u, lm_v;
  std::string mean_wind_label;
  double mean_wind_u, mean_wind_v;
  std::string corfidi_up_label;
  double corfidi_up_u, corfidi_up_v;
  std::string corfidi_down_label;
  double corfidi_down_u, corfidi_down_v;
  std::vector<SRWindLayer> sr_layers;
  double critical_angle;  // degrees, 0 when unknown
  double turning_0_3km;   // degrees in [-180, 180], 0 when unknown
};

// Fails with the wind error of the Bunkers motion, the Corfidi motion or the
// 0-6 km mean wind (for example a profile not reaching 6 km).
Result<HodographData, winds::WindError> hodograph_data_from_profile(const profile::Profile& profile);

// "ddd/s": direction the motion comes from, zero-padded, and its speed.
std::string motion_label(double u, double v);

void draw_hodograph(canvas::Canvas& canvas, const HodographData& data, std::int32_t x, std::int32_t y,
                    std::int32_t w, std::int32_t h);
// A scale-1 label on a translucent plate.
void draw_text_with_bg(canvas::Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y,
                       canvas::Color color);

}  // namespace sondrix::render::hodograph
