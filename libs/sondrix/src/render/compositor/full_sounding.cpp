// The full sounding sheet: title bar, skew-T, hodograph, the right-hand
// panels and the parameter table on one 2400 x 1800 image, encoded as PNG.
#include <cmath>
#include <stdexcept>

#include "ombrix_render/image.hpp"
#include "ombrix_render/render/png.hpp"
#include "render/draw_util.hpp"
#include "sondrix/render/canvas.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/render/hodograph.hpp"
#include "sondrix/render/panels.hpp"
#include "sondrix/render/param_table.hpp"
#include "sondrix/render/skewt.hpp"

namespace sondrix::render::compositor {

namespace {

using canvas::Canvas;
using canvas::rgba;

// Box-and-whisker climatology of STP per tornado class.
constexpr panels::StpClimatology kStpClimatology = {{
    {2.0, 4.0, 6.5, 9.0, 11.0},
    {1.5, 3.0, 5.0, 7.5, 10.0},
    {1.0, 2.0, 3.5, 5.5, 8.0},
    {0.3, 1.0, 2.0, 3.5, 6.0},
    {0.0, 0.3, 1.0, 2.0, 4.0},
    {0.0, 0.0, 0.2, 0.8, 2.0},
}};

// The plain title needs both fields to be empty. If one is set, the separator and the space stay,
// so an id without a time leaves a trailing blank.
std::string title_of(const profile::StationInfo& station) {
  if (station.station_id.empty() && station.valid_time.empty()) return "ombrix Sounding Analysis";
  return "ombrix Sounding Analysis - " + station.station_id + " " + station.valid_time;
}

// Turns an encoder exception into std::logic_error with a "PNG encode: " prefix, so callers meet
// one type for encoding failures.
std::vector<std::uint8_t> encode_png(const ombrix_render::image::RgbaImage& image) {
  ombrix_render::render::PngWriteOptions options;
  options.compression = ombrix_render::render::PngCompressionMode::Fast;
  // 2^31 - 1 is the largest chunk length PNG allows, so this option sets no tighter limit on the
  // image data chunks.
  options.max_idat_bytes = 0x7fffffff;
  try {
    return ombrix_render::render::encode_rgba_png_profile_with_options(image, options).first;
  } catch (const std::exception& e) {
    throw std::logic_error(std::string("PNG encode: ") + e.what());
  }
}

}  // namespace

// Follows the surface parcel's trace and gives, per usable level, the height above ground and the
// wind relative to the right mover. The result is empty without a storm motion or a trace.
std::vector<panels::SlinkyPoint> slinky_points(const profile::Profile& pr, const ComputedParams& cp) {
  std::vector<panels::SlinkyPoint> out;
  const auto [ru, rv] = cp.bunkers_right;
  if (!std::isfinite(ru) || !std::isfinite(rv) || cp.sfc_parcel.trace_pres.empty()) return out;
  const double h_sfc = pr.hght[pr.sfc];
  for (double p : cp.sfc_parcel.trace_pres) {
    // Written as a negation so that NaN is skipped too, along with zero, negative and infinite
    // pressures.
    if (!(p > 0.0 && p < INFINITY)) continue;
    const double z = pr.interp_by_pressure(pr.hght, p);
    if (!std::isfinite(z) || z - h_sfc < 0.0) continue;
    const double u = pr.interp_by_pressure(pr.u, p), v = pr.interp_by_pressure(pr.v, p);
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    // With the surface at 300 m, a level at 1500 m with u = 30 and ru = 20 is stored as height
    // 1200 and u = 10.
    out.push_back({z - h_sfc, u - ru, v - rv});
  }
  return out;
}

// The layout adds up by hand: 44 px of title, 1120 px of plots and 636 px of table make 1800 high;
// 1680 px of skew-T and 720 px of panels make 2400 wide. Changing one size means moving its
// neighbours.
ombrix_render::image::RgbaImage render_full_sounding_image(const profile::Profile& pr, const ComputedParams& cp) {
  Canvas sheet(kSheetWidth, kSheetHeight);
  sheet.fill_rect(0, 0, 2400, 44, rgba(30, 30, 50));
  const std::string title = title_of(pr.station);
  sheet.draw_text_scaled(title, 1200 - Canvas::text_width_scaled(title, 1) / 2, 12, rgba(230, 230, 230), 1);

  {
    const skewt::LiftedParcels lifted{cp.sfc_parcel, cp.ml_parcel,        cp.mu_parcel,
                                      cp.dcape,      cp.eff_inflow_bottom, cp.eff_inflow_top};
    // Rendered into its own buffer, then copied below the title bar. The enclosing block frees
    // that buffer before the next panel is drawn.
    const auto skew = skewt::render_skewt(pr, 1680, 1120, lifted);
    sheet.composite(skew.data(), skew.size(), 1680, 1120, 0, 44);
  }
  // If the winds do not give a hodograph, the area keeps the sheet's background and the rest is
  // still drawn. The separate canvas keeps rings and traces that run past the panel off its
  // neighbours.
  if (const auto data = hodograph::hodograph_data_from_profile(pr)) {
    Canvas hodo(720, 600);
    hodograph::draw_hodograph(hodo, data.value(), 0, 0, 720, 600);
    sheet.composite(hodo.pixels().data(), hodo.pixels().size(), 720, 600, 1680, 44);
  }
  panels::draw_sars_panel(sheet, panels::SarsData{}, 1680, 644, 720, 102);
  // Prefers the CIN version, falls back to the fixed-layer one, and uses 0 when neither could be
  // computed.
  const double stp = cp.stp_cin ? *cp.stp_cin : cp.stp_fixed ? *cp.stp_fixed : 0.0;
  panels::draw_stp_box_panel(sheet, kStpClimatology, std::nullopt, 1680, 748, 720, 148, stp);
  panels::draw_storm_slinky(sheet, slinky_points(pr, cp), std::nullopt, 1680, 898, 720, 107);
  panels::draw_hazard_type_panel(sheet, cp.hazard_type, 1680, 1007, 720, 81);

  sheet.fill_rect(1680, 1090, 720, 74, rgba(18, 18, 32));
  sheet.draw_rect(1680, 1090, 720, 74, rgba(60, 60, 85));
  sheet.draw_rect(1681, 1091, 718, 72, rgba(40, 40, 60));
  panels::draw_panel_title(sheet, "Inferred Temp Adv", 1680, 1090, 720);
  sheet.draw_text_scaled("N/A", 2030, 1127, rgba(140, 140, 150), 1);

  {
    const auto table = param_table::render_sized(build_param_table(pr, cp), 2400, 636);
    sheet.composite(table.data.data(), table.data.size(), table.width, table.height, 0, 1164);
  }
  const auto divider = rgba(50, 50, 70);
  // The dividers come after the panels and the table because these would paint over them; the
  // first line lies on the table's top row.
  sheet.fill_rect(0, 1164, 2400, 1, divider);
  sheet.fill_rect(1680, 44, 1, 1120, divider);
  sheet.fill_rect(1680, 644, 720, 1, divider);
  ombrix_render::image::RgbaImage image;
  // Width and height are read before take_pixels moves the buffer out of the sheet, after which
  // the sheet must not be used.
  image.width = sheet.width();
  image.height = sheet.height();
  image.pixels = std::move(sheet).take_pixels();
  return image;
}

// Throws std::logic_error when the encoding fails.
std::vector<std::uint8_t> render_full_sounding(const profile::Profile& pr, const ComputedParams& cp) {
  return encode_png(render_full_sounding_image(pr, cp));
}

}  // namespace sondrix::render::compositor
