// The repaint of a finished sondrix sheet: title bar, locator map and summary,
// then the parameter table, painted straight into the sheet's pixels.
#include <algorithm>
#include <exception>

#include "native_table/paint.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_sounding::native_table {

namespace {

// The result is a view into the caller's characters, so it lives only as long as they do. Input
// made up entirely of blanks ends as an empty view.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string sheet_title(std::string_view station_id, std::string_view valid_time) {
  const std::string_view id = trimmed(station_id), time = trimmed(valid_time);
  std::string title = "ombrix Sounding Analysis";
  // The separator is added together with its part, so a blank part leaves no dangling dash: " OUN
  // " with an empty time gives "ombrix Sounding Analysis - OUN".
  for (const std::string_view part : {id, time}) {
    if (!part.empty()) {
      title += " - ";
      title += part;
    }
  }
  return title;
}

void draw_title_bar(Canvas& c, std::string_view station_id, std::string_view valid_time) {
  const std::int64_t w = paint::width_of(c), h = paint::height_of(c);
  // The bar takes rows 0 to 43. The border goes over its last row, so it must be painted after
  // this fill.
  paint::fill(c, 0, 0, w - 1, std::min<std::int64_t>(h, 44) - 1, palette::kTitleBackground);
  if (h >= 44) paint::row(c, 0, w - 1, 43, palette::kBorder);
  const std::string title = sheet_title(station_id, valid_time);
  // Measured with the same size class and weight as it is drawn with, or the centring would be
  // off. A title wider than the canvas gets a negative x and starts left of the edge.
  const std::int32_t width = paint::measure(title, 2, true);
  paint::text(c, title, static_cast<std::int32_t>((w - width) / 2), 8, palette::kInk, 2, true);
}

void repaint_sheet(Canvas& sheet, const sondrix::profile::Profile& profile,
                   const sondrix::render::compositor::ComputedParams& params,
                   const std::array<bridge::EcapeParcelSummary, 3>& ecape, const bridge::SoundingMetadata& metadata) {
  // The panels sit at fixed pixel positions that need this much room. A smaller sheet is left as
  // it was and the caller is not told.
  if (sheet.width < 2400 || sheet.height < 1800) return;
  // Gathered once, so the summary and the table print the same numbers.
  const TableData data = gather_table_data(profile, params, ecape);
  draw_title_bar(sheet, profile.station.station_id, profile.station.valid_time);
  draw_locator_panel(sheet, profile, metadata);
  draw_summary_panel(sheet, data);
  draw_table(sheet, data);
}

bridge::Result<std::vector<std::uint8_t>> encode_png(const Canvas& image) {
  ombrix_render::render::PngWriteOptions options;
  options.compression = ombrix_render::render::PngCompressionMode::Fast;
  try {
    // Only the first half of the returned pair, the encoded bytes, is kept.
    return ombrix_render::render::encode_rgba_png_profile_with_options(image, options).first;
  } catch (const std::exception& e) {
    return error::SoundingBridgeError::image(e.what());
  }
}

bridge::Result<std::vector<std::uint8_t>> replace_title_and_table(
    Canvas& sheet, const sondrix::profile::Profile& profile, const sondrix::render::compositor::ComputedParams& params,
    const std::array<bridge::EcapeParcelSummary, 3>& ecape, const bridge::SoundingMetadata& metadata) {
  // The caller's sheet is changed in place, so it stays repainted even when the encoding
  // afterwards fails. A sheet too small to repaint is still encoded, unchanged.
  repaint_sheet(sheet, profile, params, ecape, metadata);
  return encode_png(sheet);
}

}  // namespace ombrix_sounding::native_table
