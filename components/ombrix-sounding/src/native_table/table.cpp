// The three-panel parameter table over the bottom band of the sheet.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "native_table/paint.hpp"

namespace ombrix_sounding::native_table {

namespace {

using namespace palette;
using paint::text;
using paint::text_right;

constexpr std::uint32_t kHead = 2, kUnits = 1, kBody = 3;

// Non-finite values are caught here because fmt would otherwise print "nan" or "inf" into the
// table.
std::string fixed(double v, int decimals) { return std::isfinite(v) ? fmt::format("{:.{}f}", v, decimals) : "--"; }

// direction/speed with no decimals, "--" when either is missing.
std::string pair_text(double direction, double speed) {
  if (!std::isfinite(direction) || !std::isfinite(speed)) return "--";
  // Each half is rounded by itself: 245.4 and 32.6 print as "245/33".
  return fmt::format("{:.0f}/{:.0f}", direction, speed);
}

// A value in a class colour: muted "--" when missing.
void class_value(Canvas& c, double v, int decimals, ValueClass cls, std::int32_t x, std::int32_t y) {
  // The text and the colour test finiteness separately but agree, so "--" always comes out muted.
  text_right(c, fixed(v, decimals), x, y, class_color(cls, v), kBody);
}

// The underline row is an absolute canvas row, not an offset from y, so a title that moves needs
// both numbers changed.
void section_title(Canvas& c, std::string_view title, std::int32_t x, std::int32_t y, std::int32_t underline_row,
                   std::int32_t right) {
  text(c, title, x, y, kHeading, kBody);
  paint::row(c, x, std::min<std::int64_t>(paint::width_of(c) - 1, right), underline_row, kBorder);
}

void rule(Canvas& c, std::int32_t x0, std::int32_t x1, std::int32_t y) {
  paint::row(c, x0, std::min<std::int64_t>(paint::width_of(c) - 1, x1), y, kRule);
}

// x is the right edge that the head, the unit and the values below share. The row loops repeat
// these numbers as literals, so a column has to be moved in both places.
struct Column {
  const char* head;
  const char* unit;
  std::int32_t x;
};

// Heads and units sit on fixed rows 1226 and 1244, which suits both callers because their titles
// start at the same height and their rules lie on row 1262.
void column_heads(Canvas& c, const Column* columns, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    text_right(c, columns[i].head, columns[i].x, 1226, kHeading, kHead);
    // An empty unit marks a column without one, such as NCAPE or EHI, and nothing is drawn for it.
    if (*columns[i].unit != '\0') text_right(c, columns[i].unit, columns[i].x, 1244, kMuted, kUnits);
  }
}

void parcels(Canvas& c, const TableData& d) {
  section_title(c, "PARCELS", 20, 1184, 1218, 1080);
  static constexpr Column kColumns[] = {{"ECAPE", "J/kg", 182}, {"NCAPE", "", 282},  {"CAPE", "J/kg", 374},
                                        {"3CAPE", "J/kg", 468}, {"6CAPE", "J/kg", 562}, {"CINH", "J/kg", 650},
                                        {"LCL", "m", 744},      {"LFC", "m", 846},    {"EL", "m", 948}};
  text(c, "PCL", 20, 1226, kHeading, kHead);
  column_heads(c, kColumns, std::size(kColumns));
  rule(c, 20, 1050, 1262);
  // Rows are 38 pixels apart, so three parcels sit at 1274, 1312 and 1350. A fourth at 1388 would
  // run into the titles at 1396.
  std::int32_t y = 1274;
  for (const auto& r : d.parcels) {
    text(c, r.label, 20, y, kInk, kBody);
    class_value(c, r.ecape, 0, ValueClass::Energy, 182, y);
    text_right(c, fixed(r.ncape, 2), 282, y, kInk, kBody);
    class_value(c, r.cape, 0, ValueClass::Energy, 374, y);
    text_right(c, fixed(r.cape_0_3km, 0), 468, y, kInk, kBody);
    text_right(c, fixed(r.cape_0_6km, 0), 562, y, kInk, kBody);
    // The one column here coloured by falling values: -60 shows orange, while 0 shows green.
    class_value(c, r.cinh, 0, ValueClass::Inhibition, 650, y);
    text_right(c, fixed(r.lcl, 0), 744, y, kInk, kBody);
    text_right(c, fixed(r.lfc, 0), 846, y, kInk, kBody);
    text_right(c, fixed(r.el, 0), 948, y, kInk, kBody);
    y += 38;
  }
}

// The two wind lines have no fixed place: they follow from wherever the loop leaves y. With four
// motions y ends at 1602 and the winds land at 1610 and 1650; with none they move up to 1450 and
// 1490.
void storm_motions(Canvas& c, const TableData& d) {
  section_title(c, "STORM MOTIONS", 20, 1396, 1430, 390);
  std::int32_t y = 1442;
  for (const auto& m : d.storm_motions) {
    text(c, m.label, 20, y, kHeading, kBody);
    text_right(c, pair_text(m.direction, m.speed), 340, y - 2, kInk, kBody);
    y += 40;
  }
  // The extra 8 pixels set the winds apart from the motions. The second line uses 48, which keeps
  // the 40 pixel step between the two.
  text(c, "1km wind", 20, y + 8, kHeading, kBody);
  text_right(c, pair_text(d.wind_1km_dir, d.wind_1km_spd), 340, y + 6, kMoistureGreen, kBody);
  text(c, "6km wind", 20, y + 48, kHeading, kBody);
  text_right(c, pair_text(d.wind_6km_dir, d.wind_6km_spd), 340, y + 46, kMoistureGreen, kBody);
}

void lapse_rates(Canvas& c, const TableData& d) {
  section_title(c, "LAPSE RATES", 450, 1396, 1430, 1050);
  std::int32_t y = 1442;
  for (const auto& r : d.lapse_rates) {
    text(c, r.label, 450, y, kHeading, kBody);
    // The colour is chosen from the unrounded value, so 7.46 prints as 7.5 yet stays yellow, below
    // the orange step at 7.5. For a missing value the unit stays and the text reads "-- C/km".
    text_right(c, fixed(r.value, 1) + " C/km", 710, y - 2, class_color(ValueClass::LapseRate, r.value), kBody);
    y += 40;
  }
}

// Shares the head rows with the parcel table, but its values start at 1272 and its labels two
// pixels lower, at 1274, level with the parcel rows.
void shear(Canvas& c, const TableData& d) {
  section_title(c, "SHEAR / HELICITY", 1144, 1184, 1218, 1704);
  static constexpr Column kColumns[] = {
      {"EHI", "", 1334}, {"SRH", "m2/s2", 1414}, {"Shear", "kt", 1494}, {"Mean", "kt", 1574}, {"SRWind", "deg/kt", 1684}};
  text(c, "Layer", 1144, 1226, kHeading, kHead);
  column_heads(c, kColumns, std::size(kColumns));
  rule(c, 1144, 1704, 1262);
  std::int32_t y = 1272;
  for (const auto& r : d.shear_rows) {
    text(c, r.label, 1144, y + 2, kInk, kBody);
    text_right(c, fixed(r.ehi, 1), 1334, y, kInk, kBody);
    class_value(c, r.srh, 0, ValueClass::Helicity, 1414, y);
    class_value(c, r.shear, 0, ValueClass::Shear, 1494, y);
    text_right(c, fixed(r.mean_wind, 0), 1574, y, kInk, kBody);
    // Direction and speed share one cell, so either one missing blanks both.
    text_right(c, pair_text(r.srw_dir, r.srw_speed), 1684, y, kInk, kBody);
    y += 38;
  }
}

KeyEntry unit_entry(const char* label, double v, int decimals, const char* unit, Rgba color) {
  return {label, fmt_unit(v, decimals, unit), color};
}
KeyEntry plain_entry(const char* label, double v, int decimals, Rgba color) { return {label, fixed(v, decimals), color}; }
// Always one decimal and no unit, which suits the dimensionless indices passed to it.
KeyEntry class_entry(const char* label, double v, ValueClass cls) {
  return {label, fixed(v, 1), class_color(cls, v)};
}

// Nine entries a side at 34 pixels put the last row at 1226 + 8 * 34 = 1498, above the COMPOSITES
// title at 1524. A tenth would land at 1532, past that title, so adding one means moving the
// section below.
void thermodynamics(Canvas& c, const TableData& d) {
  section_title(c, "THERMODYNAMICS", 1764, 1184, 1218, 2374);
  draw_key_columns(c, 1226,
                   {unit_entry("PWAT", d.pwat, 2, "in", kInk), unit_entry("Mean MixR", d.mean_mixr, 1, "g/kg", kMoistureGreen),
                    unit_entry("Sfc RH", d.sfc_rh, 0, "%", kInk), unit_entry("Low RH", d.low_rh, 0, "%", kInk),
                    unit_entry("Mid RH", d.mid_rh, 0, "%", kInk), unit_entry("DGZ RH", d.dgz_rh, 0, "%", kInk),
                    unit_entry("Freezing", d.freezing, 0, "m", kInk),
                    unit_entry("WB Zero", d.wb_zero, 0, "m", kMoistureGreen), unit_entry("MU MPL", d.mu_mpl, 0, "m", kInk)},
                   {unit_entry("3km Theta", d.theta_3km, 0, "K", kInk), unit_entry("LCL Temp", d.lcl_temp, 1, "C", kInk),
                    unit_entry("ConvT", d.conv_t, 1, "C", kInk), unit_entry("MaxT", d.max_t, 1, "C", kInk),
                    plain_entry("K Index", d.k_index, 1, kInk), plain_entry("TotTots", d.tot_tots, 1, kInk),
                    plain_entry("TEI", d.tei, 1, kInk), plain_entry("TEHI", d.tehi, 1, kMuted),
                    plain_entry("TTS", d.tts, 1, kMuted)});
}

// Six entries a side end at 1566 + 5 * 34 = 1736, inside the panel, whose last row is 1789. DCAPE
// is drawn in plain ink here, though the summary panel colours it by class.
void composites(Canvas& c, const TableData& d) {
  section_title(c, "COMPOSITES", 1764, 1524, 1558, 2374);
  draw_key_columns(c, 1566,
                   {class_entry("STP cin", d.stp_cin, ValueClass::Tornado),
                    class_entry("STP fixed", d.stp_fixed, ValueClass::Tornado),
                    class_entry("Supercell", d.supercell, ValueClass::Supercell),
                    class_entry("SHIP", d.ship, ValueClass::Hail), plain_entry("DCP", d.dcp, 1, kInk),
                    plain_entry("WNDG", d.wndg, 1, kInk)},
                   {unit_entry("DCAPE", d.dcape, 0, "J/kg", kInk), unit_entry("DownT", d.down_t, 1, "C", kInk),
                    plain_entry("MMP", d.mmp, 2, kInk), plain_entry("ESP", d.esp, 1, kInk),
                    plain_entry("SigSvr", d.sig_svr, 0, kMuted), plain_entry("LHP", d.lhp, 1, kMuted)});
}

}  // namespace

// Only the starting row is a parameter; the column positions are fixed inside the right-hand
// panel. The lists may differ in length or be empty: the longer one sets the number of rows and
// the shorter one leaves its side blank.
void draw_key_columns(Canvas& c, std::int32_t y0, const std::vector<KeyEntry>& left, const std::vector<KeyEntry>& right) {
  const std::size_t rows = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int32_t y = y0 + 34 * static_cast<std::int32_t>(i);
    if (i < left.size()) {
      text(c, left[i].label, 1764, y, kHeading, kBody);
      text_right(c, left[i].value, 2009, y - 2, left[i].color, kBody);
    }
    if (i < right.size()) {
      text(c, right[i].label, 2074, y, kHeading, kBody);
      text_right(c, right[i].value, 2349, y - 2, right[i].color, kBody);
    }
  }
}

// Fills are opaque, so the order matters: the background first, then the panels, then the
// separators, and the text last, or a later fill would wipe it out. Rows from 1800 down are not
// touched.
void draw_table(Canvas& c, const TableData& d) {
  const std::int64_t w = paint::width_of(c), h = paint::height_of(c);
  paint::fill(c, 0, 1164, w - 1, std::min<std::int64_t>(h, 1800) - 1, kDeep);
  paint::row(c, 0, w - 1, 1164, kBorder);
  // On a sheet of 1800 rows or more this is 1789, which leaves ten rows of the background showing
  // below the panels.
  const std::int64_t panel_bottom = std::min<std::int64_t>(h, 1790) - 1;
  paint::fill(c, 10, 1174, std::min<std::int64_t>(w, 1100) - 1, panel_bottom, kPanel);
  paint::fill(c, 1130, 1174, std::min<std::int64_t>(w, 1730) - 1, panel_bottom, kPanel);
  // Unlike the other two, this panel stretches with the sheet: a width of 2400 ends it at column
  // 2389, leaving a ten pixel margin like the one on the left. The text inside does not move with
  // it.
  paint::fill(c, 1750, 1174, w - 11, panel_bottom, kPanel);
  const std::int64_t separator_bottom = std::min<std::int64_t>(h - 1, 1785);
  // Both separators lie in the gaps between panels, columns 1100 to 1129 and 1730 to 1749, so they
  // cross no panel.
  paint::column(c, 1119, 1178, separator_bottom, kRule);
  paint::column(c, 1739, 1178, separator_bottom, kRule);
  parcels(c, d);
  storm_motions(c, d);
  lapse_rates(c, d);
  shear(c, d);
  thermodynamics(c, d);
  composites(c, d);
}

}  // namespace ombrix_sounding::native_table
