#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "column_fixture.hpp"
#include "ombrix_render/text.hpp"
#include "ombrix_sounding/native_table.hpp"
#include "sheet_fixture.hpp"

namespace ombrix_sounding::native_table {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(SheetValues, FormatAndVectorRule) {
  EXPECT_EQ(fmt_unit(kNaN, 0, "m"), "--");
  EXPECT_EQ(fmt_unit(12.34, 1, "g/kg"), "12.3 g/kg");
  EXPECT_EQ(fmt_unit(12.34, 2, "g/kg"), "12.34 g/kg");
  EXPECT_EQ(fmt_unit(12.34, 7, "g/kg"), "12.34 g/kg");
  EXPECT_EQ(fmt_unit(12.34, 0, "g/kg"), "12 g/kg");
  EXPECT_EQ(vector_to_direction_speed(0, 0), std::make_pair(0.0, 0.0));
  const auto [d, s] = vector_to_direction_speed(10, 0);
  EXPECT_NEAR(d, 270.0, 1e-9);
  EXPECT_NEAR(s, 10.0, 1e-12);
  EXPECT_TRUE(std::isnan(vector_to_direction_speed(INFINITY, 0).first));
}

TEST(SheetValues, ClassBoundaries) {
  struct Case {
    ValueClass cls;
    double value;
    Rgba color;
  } cases[] = {
      {ValueClass::Energy, 4000, palette::kAlertRed},      {ValueClass::Energy, 3999, palette::kAlertOrange},
      {ValueClass::Energy, 999, palette::kInk},            {ValueClass::Inhibition, -50, palette::kAlertOrange},
      {ValueClass::Inhibition, -49, palette::kMoistureGreen}, {ValueClass::Inhibition, -100, palette::kAlertRed},
      {ValueClass::Inhibition, -75, palette::kAlertOrange},  {ValueClass::Inhibition, -20, palette::kMoistureGreen},
      {ValueClass::Shear, 59, palette::kAlertYellow},      {ValueClass::Hail, 1.99, palette::kAlertYellow},
      {ValueClass::LapseRate, 6.5, palette::kAlertYellow}, {ValueClass::Helicity, kNaN, palette::kMuted},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(class_color(c.cls, c.value), c.color)) << c.value;
}

TEST(SheetValues, GatheredRowsFollowTheSheet) {
  const auto sounding = bridge::NativeSounding::from_column(testing::warm_sector_column());
  ASSERT_TRUE(sounding.ok());
  const auto& s = sounding.value();
  const TableData d = gather_table_data(s.profile, s.parameters, s.ecape);
  ASSERT_EQ(d.parcels.size(), 3u);
  EXPECT_EQ(d.parcels[1].label, "Mixed-Layer");
  EXPECT_DOUBLE_EQ(d.parcels[0].ecape, s.ecape[0].ecape);
  EXPECT_DOUBLE_EQ(d.parcels[0].lcl, s.parameters.sfc_parcel.lcl_hght_agl);
  ASSERT_EQ(d.shear_rows.size(), 8u);
  EXPECT_EQ(d.shear_rows[2].label, "Eff Inflow");
  EXPECT_GT(d.shear_rows[3].srh, 50.0);
  ASSERT_EQ(d.lapse_rates.size(), 6u);
  EXPECT_EQ(d.lapse_rates[4].label, "850-500 mb");
  EXPECT_DOUBLE_EQ(d.lapse_rates[4].value, *s.parameters.lapse_rate_850_500);
  EXPECT_DOUBLE_EQ(d.lapse_rates[5].value, *s.parameters.lapse_rate_700_500);
  EXPECT_EQ(d.storm_motions[3].label, "Corfidi Up");
  EXPECT_TRUE(std::isnan(d.tehi) && std::isnan(d.tts) && std::isnan(d.sig_svr) && std::isnan(d.lhp));
  // Potential temperature 3 km up, not a difference.
  EXPECT_GT(d.theta_3km, 300.0);
  EXPECT_LT(d.theta_3km, 330.0);

  // Without the entraining-CAPE summaries the sondrix parcels fill the rows.
  const bridge::EcapeParcelSummary none = bridge::EcapeParcelSummary::missing();
  const TableData plain = gather_table_data(s.profile, s.parameters, {none, none, none});
  EXPECT_TRUE(std::isnan(plain.parcels[0].ecape) && std::isnan(plain.parcels[0].ncape));
  EXPECT_DOUBLE_EQ(plain.parcels[0].cape, s.parameters.sfc_parcel.cape);
  EXPECT_DOUBLE_EQ(plain.parcels[2].cinh, s.parameters.mu_parcel.cin);
}

// A parcel without an LFC has no EL in its row, nor in the summary that
// reads the surface row; its MPL cannot be left at its LCL either. Under the
// elevated sounding's cold layer the surface-based and mixed-layer parcels
// never convect freely (the mixed one is warmer than the cold air at first,
// but its buoyancy ends before it saturates); the winter sounding has no
// buoyant parcel at all. The parcels above the elevated cold layer do.
TEST(SheetValues, ParcelRowsWithoutAnLfcHaveNoEl) {
  namespace st = sondrix::testing;
  struct Case {
    const char* name;
    const std::vector<st::KeyLevel>& keys;
    bool free_convection[3];  // surface, mixed layer, most unstable
  };
  const Case cases[] = {{"elevated", st::elevated_convection(), {false, false, true}},
                        {"winter", st::winter_inversion(), {false, false, false}}};
  for (const Case& c : cases) {
    const auto column = testing::column_of_profile(st::make_profile(c.keys, 10.0, st::supercell_winds()));
    const auto sounding = bridge::NativeSounding::from_column(column);
    ASSERT_TRUE(sounding.ok());
    const auto& s = sounding.value();
    const TableData d = gather_table_data(s.profile, s.parameters, s.ecape);
    for (std::size_t i = 0; i < 3; ++i) {
      const ParcelRow& row = d.parcels[i];
      SCOPED_TRACE(std::string(c.name) + " " + row.label);
      EXPECT_TRUE(std::isfinite(row.lcl));
      if (c.free_convection[i]) {
        EXPECT_LT(row.lcl, row.lfc + 1e-9);
        EXPECT_LT(row.lfc, row.el);
        EXPECT_GT(row.cape, 500.0);
        continue;
      }
      EXPECT_TRUE(std::isnan(row.lfc)) << row.lfc;
      EXPECT_TRUE(std::isnan(row.el)) << row.el << " m, the LCL at " << row.lcl << " m";
    }
    // The most unstable parcel's MPL lies above its EL, or is missing.
    EXPECT_FALSE(d.mu_mpl <= d.parcels[2].el) << d.mu_mpl;
  }
}

TEST(SheetValues, MissingEffectiveLayerGivesAMissingRow) {
  const auto sounding = bridge::NativeSounding::from_column(testing::warm_sector_column());
  ASSERT_TRUE(sounding.ok());
  auto params = sounding.value().parameters;
  params.eff_inflow_bottom = params.eff_inflow_top = kNaN;
  const TableData d = gather_table_data(sounding.value().profile, params, sounding.value().ecape);
  const auto& r = d.shear_rows[2];
  for (double v : {r.ehi, r.srh, r.shear, r.mean_wind, r.srw_dir, r.srw_speed}) EXPECT_TRUE(std::isnan(v));
}

Canvas blank_sheet() { return Canvas::filled(2400, 1800, Rgba{1, 2, 3, 255}); }

// Any pixel inside the box (both ends inclusive) of that colour laid over the
// background at more than half coverage: text is anti-aliased, and thin
// strokes such as "--" never reach full coverage.
bool has_color(const Canvas& c, Rgba color, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
               Rgba background = palette::kPanel) {
  const int fg[3] = {color.r, color.g, color.b}, bg[3] = {background.r, background.g, background.b};
  int widest = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::abs(fg[k] - bg[k]) > std::abs(fg[widest] - bg[widest])) widest = k;
  }
  for (std::uint32_t y = y0; y <= y1; ++y) {
    for (std::uint32_t x = x0; x <= x1; ++x) {
      const Rgba p = c.get(x, y);
      const int px[3] = {p.r, p.g, p.b};
      const double alpha = double(px[widest] - bg[widest]) / double(fg[widest] - bg[widest]);
      if (alpha <= 0.5 || alpha > 1.01) continue;
      bool on_line = true;
      for (int k = 0; k < 3; ++k) on_line = on_line && std::abs(px[k] - (bg[k] + alpha * (fg[k] - bg[k]))) <= 3.0;
      if (on_line) return true;
    }
  }
  return false;
}

TEST(SheetTable, PanelsLinesAndClassColouredValues) {
  Canvas c = blank_sheet();
  TableData d{};
  d.parcels = {{"Surface", kNaN, kNaN, 4200, 100, 200, -75, 800, 1200, 11000}};
  d.lapse_rates = {{"Sfc-3km", 6.5}, {"3km-6km", kNaN}};
  d.tehi = d.tts = d.sig_svr = d.lhp = kNaN;
  draw_table(c, d);
  EXPECT_TRUE(same(c.get(5, 1164), palette::kBorder));
  EXPECT_TRUE(same(c.get(5, 1170), palette::kDeep));
  EXPECT_TRUE(same(c.get(12, 1176), palette::kPanel));
  EXPECT_TRUE(same(c.get(1119, 1178), palette::kRule));
  EXPECT_TRUE(same(c.get(1739, 1785), palette::kRule));
  EXPECT_TRUE(same(c.get(1740, 1786), palette::kDeep));
  EXPECT_TRUE(same(c.get(2389, 1789), palette::kPanel));
  EXPECT_TRUE(same(c.get(2390, 1789), palette::kDeep));
  EXPECT_TRUE(same(c.get(1080, 1218), palette::kBorder));
  EXPECT_TRUE(same(c.get(1050, 1262), palette::kRule));
  // CAPE 4200 in red left of x 374; CINH -75 in orange left of 650; the lapse rate 6.5 in yellow.
  const std::uint32_t row = 1274, glyph_h = 24;
  const std::uint32_t cape_w = ombrix_render::text::measure_text("4200", 3, false, 1.0f);
  EXPECT_TRUE(has_color(c, palette::kAlertRed, 374 - cape_w, row, 374, row + glyph_h));
  EXPECT_TRUE(has_color(c, palette::kAlertOrange, 560, row, 650, row + glyph_h));
  EXPECT_TRUE(has_color(c, palette::kAlertYellow, 560, 1440, 710, 1440 + glyph_h));
  // The missing lapse rate and TEHI are muted; nothing is red in the lapse column.
  EXPECT_TRUE(has_color(c, palette::kMuted, 560, 1480, 710, 1480 + glyph_h));
  EXPECT_FALSE(has_color(c, palette::kAlertRed, 450, 1440, 710, 1700));
  EXPECT_TRUE(has_color(c, palette::kMuted, 2200, 1226 + 34 * 7 - 2, 2349, 1226 + 34 * 7 + glyph_h));
}

TEST(SheetTable, KeyColumnsOfUnequalLength) {
  Canvas c = blank_sheet();
  draw_key_columns(c, 1226, {{"A", "1", palette::kInk}, {"B", "2", palette::kAlertRed}}, {{"C", "3", palette::kInk}});
  EXPECT_TRUE(has_color(c, palette::kAlertRed, 1900, 1226 + 34 - 2, 2009, 1226 + 34 + 22));
  EXPECT_FALSE(has_color(c, palette::kHeading, 2074, 1226 + 34, 2349, 1226 + 34 + 22));
}

TEST(SheetTitle, TitleTexts) {
  EXPECT_EQ(sheet_title("", ""), "ombrix Sounding Analysis");
  EXPECT_EQ(sheet_title("", "  12Z "), "ombrix Sounding Analysis - 12Z");
  EXPECT_EQ(sheet_title("OUN", "12Z"), "ombrix Sounding Analysis - OUN - 12Z");
  Canvas c = blank_sheet();
  draw_title_bar(c, "", "");
  EXPECT_TRUE(same(c.get(0, 0), palette::kTitleBackground));
  EXPECT_TRUE(same(c.get(2399, 43), palette::kBorder));
  const std::uint32_t w = ombrix_render::text::measure_text("ombrix Sounding Analysis", 2, true, 1.0f);
  const std::uint32_t x0 = (2400 - w) / 2;
  EXPECT_TRUE(has_color(c, palette::kInk, x0, 8, x0 + w, 40, palette::kTitleBackground));
  EXPECT_FALSE(has_color(c, palette::kInk, 0, 0, x0 - 2, 42, palette::kTitleBackground));
  EXPECT_FALSE(has_color(c, palette::kInk, x0 + w + 2, 0, 2399, 42, palette::kTitleBackground));
}

}  // namespace
}  // namespace ombrix_sounding::native_table
