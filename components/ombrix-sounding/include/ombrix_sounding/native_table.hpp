#pragma once
// The repaint of the sondrix sheet: its title bar, a locator map and a
// sounding summary over the right edge of the skew-T, and the whole parameter
// table below, all in the map renderer's TrueType text. One palette, one set
// of value classes, one record of gathered values and one number format serve
// every painter.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/color.hpp"
#include "ombrix_render/image.hpp"
#include "ombrix_sounding/bridge.hpp"
#include "sondrix/render/param_table_data.hpp"

namespace ombrix_sounding::native_table {

using Canvas = ombrix_render::image::RgbaImage;
using Rgba = ombrix_render::color::Rgba;

namespace palette {
inline constexpr Rgba kInk{231, 235, 241, 255};
inline constexpr Rgba kHeading{141, 214, 232, 255};
inline constexpr Rgba kMuted{145, 154, 168, 255};
inline constexpr Rgba kAlertRed{255, 86, 95, 255};
inline constexpr Rgba kAlertOrange{255, 151, 79, 255};
inline constexpr Rgba kAlertYellow{255, 210, 88, 255};
inline constexpr Rgba kMoistureGreen{96, 220, 132, 255};
inline constexpr Rgba kTitleBackground{18, 22, 31, 255};
inline constexpr Rgba kBorder{58, 66, 82, 255};
inline constexpr Rgba kPanel{10, 14, 22, 255};
inline constexpr Rgba kDeep{7, 10, 16, 255};
inline constexpr Rgba kRule{34, 41, 54, 255};
}  // namespace palette

// The colour a value takes; a missing (non-finite) value is muted.
enum class ValueClass { Energy, Helicity, Shear, LapseRate, Tornado, Supercell, Hail, Inhibition };
Rgba class_color(ValueClass value_class, double value);

// The rows share the sondrix parameter table's row records.
using ParcelRow = sondrix::render::param_table::ParcelRow;
using ShearRow = sondrix::render::param_table::ShearRow;
using LapseRateRow = sondrix::render::param_table::LapseRateRow;

struct StormMotionRow {
  std::string label;
  double direction;  // degrees the motion comes from
  double speed;      // kt
};

// Every value the repainted areas show; NaN marks a missing value.
struct TableData {
  std::vector<ParcelRow> parcels;
  std::vector<ShearRow> shear_rows;
  std::vector<LapseRateRow> lapse_rates;
  std::vector<StormMotionRow> storm_motions;
  double pwat, mean_mixr, sfc_rh, low_rh, mid_rh, dgz_rh, freezing, wb_zero, mu_mpl, theta_3km, lcl_temp, conv_t,
      max_t, k_index, tot_tots, tei, tehi, tts, stp_cin, stp_fixed, supercell, ship, dcp, wndg, dcape, down_t, mmp,
      esp, sig_svr, lhp, wind_1km_dir, wind_1km_spd, wind_6km_dir, wind_6km_spd;
};

// "12.3 g/kg" (0, 1, or any other count meaning 2 decimals); "--" when not finite.
std::string fmt_unit(double value, int decimals, std::string_view unit);
// (u, v) in knots to (direction the wind comes from, speed); calm is (0, 0).
std::pair<double, double> vector_to_direction_speed(double u, double v);

// Gathers the table's values from the profile, its parameters and the
// entraining-CAPE summaries (SB, ML, MU).
TableData gather_table_data(const sondrix::profile::Profile& profile,
                            const sondrix::render::compositor::ComputedParams& params,
                            const std::array<bridge::EcapeParcelSummary, 3>& ecape);

// The title "ombrix Sounding Analysis[ - id][ - time]" over the title bar.
std::string sheet_title(std::string_view station_id, std::string_view valid_time);
void draw_title_bar(Canvas& canvas, std::string_view station_id, std::string_view valid_time);

struct KeyEntry {
  std::string label;
  std::string value;
  Rgba color;
};
void draw_table(Canvas& canvas, const TableData& data);
void draw_key_columns(Canvas& canvas, std::int32_t y0, const std::vector<KeyEntry>& left,
                      const std::vector<KeyEntry>& right);

// Map bounds, degrees.
struct MapBounds {
  double west, east, south, north;
};
// One-pixel ink lines, clipped to the canvas, ends in either order.
void hline(Canvas& canvas, std::int32_t x0, std::int32_t x1, std::int32_t y);
void vline(Canvas& canvas, std::int32_t x, std::int32_t y0, std::int32_t y1);
void draw_locator_marker(Canvas& canvas, const MapBounds& bounds, double lat, double lon);
// The locator panel; false (and nothing painted) without a usable location.
bool draw_locator_panel(Canvas& canvas, const sondrix::profile::Profile& profile,
                        const bridge::SoundingMetadata& metadata);
void draw_summary_panel(Canvas& canvas, const TableData& data);

// Repaints a sheet of at least 2400 x 1800 in place; a smaller one is left as it is.
void repaint_sheet(Canvas& sheet, const sondrix::profile::Profile& profile,
                   const sondrix::render::compositor::ComputedParams& params,
                   const std::array<bridge::EcapeParcelSummary, 3>& ecape, const bridge::SoundingMetadata& metadata);

// The repainted sheet as PNG bytes (the sheet's pixels are painted in place).
bridge::Result<std::vector<std::uint8_t>> replace_title_and_table(
    Canvas& sheet, const sondrix::profile::Profile& profile, const sondrix::render::compositor::ComputedParams& params,
    const std::array<bridge::EcapeParcelSummary, 3>& ecape, const bridge::SoundingMetadata& metadata);

// 8-bit RGBA PNG with fast compression and adaptive row filters.
bridge::Result<std::vector<std::uint8_t>> encode_png(const Canvas& image);

}  // namespace ombrix_sounding::native_table
