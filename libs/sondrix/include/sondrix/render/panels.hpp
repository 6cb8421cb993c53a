#pragma once
// The small analysis panels of the sheet's right-hand column: sounding
// analogues, the storm slinky, the STP box-and-whisker climatology and the
// possible hazard type. They draw only; nothing here is computed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sondrix/render/canvas.hpp"
#include "sondrix/watch_type.hpp"

namespace sondrix::render::panels {

struct SarsColumn {
  std::vector<std::string> matches;  // one line per quality match
  std::uint32_t loose_count = 0;
  std::uint32_t quality_count = 0;
};

struct SarsData {
  SarsColumn supercell;
  SarsColumn sgfnt_hail;
};

// Rows EF4+, EF3, EF2, EF1, EF0, non-tornadic; each lower whisker, lower box
// edge, median, upper box edge, upper whisker (STP units).
using StpClimatology = std::array<std::array<double, 5>, 6>;

using StpProbabilityNote = std::array<std::optional<std::string>, 5>;

struct SlinkyPoint {
  double height_m;  // above ground
  double u, v;      // storm-relative, kt
};

using WatchType = watch_type::HazardType;

// Draws the title centred at scale 2 and its rule; returns the rule's y.
std::int32_t draw_panel_title(canvas::Canvas& canvas, std::string_view text, std::int32_t x, std::int32_t y,
                              std::int32_t w);
void draw_sars_panel(canvas::Canvas& canvas, const SarsData& sars, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h);
void draw_sars_column(canvas::Canvas& canvas, const SarsColumn& column, std::string_view label, std::int32_t x,
                      std::int32_t y);
void draw_storm_slinky(canvas::Canvas& canvas, const std::vector<SlinkyPoint>& points,
                       std::optional<double> angle_deg, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h);
void draw_stp_box_panel(canvas::Canvas& canvas, const StpClimatology& climatology,
                        const std::optional<StpProbabilityNote>& note, std::int32_t x, std::int32_t y, std::int32_t w,
                        std::int32_t h, double stp);
void draw_hazard_type_panel(canvas::Canvas& canvas, WatchType hazard, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h);

// The panel's display name and colour (alpha 255) of a hazard type.
std::string_view hazard_name(WatchType hazard);
canvas::Color hazard_color(WatchType hazard);

}  // namespace sondrix::render::panels
