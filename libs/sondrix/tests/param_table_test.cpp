// The parameter table image: glyphs, field fitting, threshold colours, and
// the values the sheet puts into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sheet_fixture.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/render/param_table.hpp"

namespace {

using namespace sondrix::render::param_table;
namespace compositor = sondrix::render::compositor;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Word rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16 | 0xff000000u; }
constexpr Word kWhite = rgb(255, 255, 255), kYellow = rgb(255, 255, 0), kBlack = rgb(0, 0, 0);

// True when the 12 x 20 cell at (x, y) shows exactly `byte` in `color` on black.
bool cell_is(const PixelBuf& b, int x, int y, unsigned char byte, Word color) {
  const auto g = table_glyph(byte);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 12; ++c) {
      const bool on = c < 12 && (g[r / 2] & (0x80 >> (c / 2))) != 0;
      if (b.get(std::uint32_t(x + c), std::uint32_t(y + r)) != (on ? color : kBlack)) return false;
    }
  }
  return true;
}

bool text_is(const PixelBuf& b, int x, int y, std::string_view s, Word color) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!cell_is(b, x + 12 * int(i), y, static_cast<unsigned char>(s[i]), color)) return false;
  }
  return true;
}

ParamTableData empty_data() {
  ParamTableData d{};
  double* first = &d.pw_in;
  for (int i = 0; i < 36; ++i) first[i] = kNaN;
  for (auto& m : d.storm_motions) m = {kNaN, kNaN};
  return d;
}

ParcelRow parcel(double cape, double cinh, double ncape = kNaN) {
  return {"SFC", kNaN, ncape, cape, kNaN, kNaN, cinh, kNaN, kNaN, kNaN};
}

TEST(ParamTable, GlyphSamples) {
  using G = std::array<std::uint8_t, 10>;
  EXPECT_EQ(table_glyph('0'), (G{0x00, 0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00, 0x00}));
  EXPECT_EQ(table_glyph('1'), (G{0x00, 0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00, 0x00}));
  EXPECT_EQ(table_glyph('A'), (G{0x00, 0x10, 0x28, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x00, 0x00}));
  EXPECT_EQ(table_glyph('M'), (G{0x00, 0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00, 0x00}));
  EXPECT_EQ(table_glyph('@'), (G{0x10, 0x28, 0x10, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(table_glyph(0xB0), table_glyph('@'));
  G box;
  box.fill(0x7C);
  for (unsigned char b : {'!', '"', '$', '\'', ';', '?', '`', '{', '}', '\\', '\x01', '\x7f', '\xaf', '\xb1', '\xc2'}) {
    EXPECT_EQ(table_glyph(b), box) << int(b);
  }
  for (int b = 0; b < 256; ++b) {
    const auto g = table_glyph(static_cast<unsigned char>(b));
    for (auto row : g) EXPECT_EQ(row & 0x03, 0) << b;  // the two right bits are never drawn
    if (g != box) {
      EXPECT_EQ(g[9], 0) << b;
    }
    if (b == 'g' || b == 'j' || b == 'p' || b == 'q' || b == 'y' || b == ',') {
      EXPECT_NE(g[8], 0) << b;
    }
  }
}

TEST(ParamTable, DrawStringAndLines) {
  PixelBuf b(60, 30);
  EXPECT_EQ(b.draw_str("", 5, 0, kWhite), 5);
  EXPECT_EQ(b.draw_str("\xc2\xb0", 0, 0, kWhite), 24);  // UTF-8 degree: a box, then the ring
  EXPECT_TRUE(cell_is(b, 0, 0, 0xC2, kWhite));
  EXPECT_TRUE(cell_is(b, 12, 0, 0xB0, kWhite));
  b.draw_str("AB", 50, 25, kWhite);  // mostly off the buffer: skipped pixel by pixel
  b.hline_thick(70, 40, 28, kYellow);
  EXPECT_EQ(b.get(40, 28), kYellow);
  EXPECT_EQ(b.get(59, 29), kYellow);
  b.hline_thick(60, 80, 0, kYellow);  // starts beyond the right edge
  EXPECT_EQ(b.get(59, 0), kBlack);
  const PixelBuf none = render_sized(empty_data(), 0, 636);
  EXPECT_TRUE(none.data.empty());
}

TEST(ParamTable, FieldsAreFittedAndColoured) {
  auto d = empty_data();
  d.parcels = {parcel(123456, -15, 1234.56), parcel(12, kNaN), parcel(-9999, kNaN), parcel(kNaN, kNaN),
               parcel(4000, kNaN)};
  d.stp_cin = kNaN;
  d.stp_fixed = -9999;
  d.ship = kNaN;
  const PixelBuf b = render_sized(d, 2400, 636);
  // CAPE field: 5 characters ending at x 316.
  EXPECT_TRUE(text_is(b, 256, 85, "12345", rgb(255, 80, 80)));  // cut, and red (>= 4000)
  EXPECT_TRUE(text_is(b, 256, 109, "   12", kWhite));
  EXPECT_TRUE(text_is(b, 256, 133, "    M", kWhite));  // the sentinel
  EXPECT_TRUE(text_is(b, 256, 157, "    M", kWhite));  // NaN is white
  EXPECT_TRUE(text_is(b, 256, 181, " 4000", rgb(255, 80, 80)));
  EXPECT_TRUE(text_is(b, 472, 85, "  -15", kWhite));   // CINH, right edge 532
  EXPECT_TRUE(text_is(b, 184, 85, "1234.", kWhite));   // NCAPE "1234.6" cut to five
  EXPECT_TRUE(text_is(b, 16, 85, "SFC    ", kWhite));  // label padded on the right
  // Composites: STP(cin) NaN shows a yellow M; STP(fix) sentinel a white M.
  const int c3 = 1584;
  EXPECT_TRUE(text_is(b, c3 + 228 - 84, 382, "      M", kYellow));
  EXPECT_TRUE(text_is(b, c3 + 228 - 84, 406, "      M", kWhite));
  EXPECT_TRUE(text_is(b, c3 + 228 - 84, 430, "      M", kWhite));  // SHIP NaN
  // With five parcel rows the storm motions start at y0 = 205.
  EXPECT_TRUE(text_is(b, 16, 205 + 8, "STORM MOTIONS", rgb(0, 255, 255)));
  // With no shear rows the lapse rates start at y1 = 85.
  EXPECT_TRUE(text_is(b, 792, 85 + 8, "LAPSE RATES (C/km)", rgb(0, 255, 255)));
  // Divider columns on every row.
  for (std::uint32_t y : {0u, 300u, 635u}) {
    EXPECT_EQ(b.get(782, y), rgb(80, 80, 80));
    EXPECT_EQ(b.get(1574, y), rgb(80, 80, 80));
  }
}

TEST(ParamTable, LabelsAreCutToTheirField) {
  auto d = empty_data();
  d.shear_rows = {{"Eff Inflow", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
                  {"ABCDEFGHIJKLMN", kNaN, kNaN, kNaN, kNaN, 120, 15}};
  const PixelBuf b = render_sized(d, 2400, 636);
  EXPECT_TRUE(text_is(b, 792, 85, "Eff Inflow   ", kWhite));
  EXPECT_TRUE(text_is(b, 792, 109, "ABCDEFGHIJKLM", kWhite));
  EXPECT_TRUE(text_is(b, 792 + 540 - 84, 85, "      M", kWhite));
  EXPECT_TRUE(text_is(b, 792 + 540 - 84, 109, " 120/15", kWhite));
}

// build_param_table on the supercell sounding, with chosen inputs replaced.
class SheetTable : public ::testing::Test {
 protected:
  sondrix::profile::Profile profile = sondrix::testing::supercell_profile();
  compositor::ComputedParams params = compositor::compute_all_params(profile);
};

TEST_F(SheetTable, ParcelRowsCopyTheParcels) {
  const auto d = compositor::build_param_table(profile, params);
  ASSERT_EQ(d.parcels.size(), 3u);
  EXPECT_EQ(d.parcels[0].label, "SFC");
  EXPECT_EQ(d.parcels[2].label, "MU");
  for (const auto& row : d.parcels) {
    EXPECT_TRUE(std::isnan(row.ecape));
    EXPECT_TRUE(std::isnan(row.ncape));
  }
  EXPECT_EQ(d.parcels[1].cape, params.ml_parcel.cape);
  EXPECT_EQ(d.parcels[1].cinh, params.ml_parcel.cin);
  EXPECT_EQ(d.parcels[2].el, params.mu_parcel.el_hght_agl);
  EXPECT_GT(d.parcels[0].cape, 1000.0);
  ASSERT_EQ(d.shear_rows.size(), 8u);
  EXPECT_EQ(d.shear_rows[2].label, "Eff Inflow");
  ASSERT_EQ(d.lapse_rates.size(), 6u);
  EXPECT_EQ(d.theta_3km, d.tei);
  EXPECT_TRUE(std::isnan(d.tehi) && std::isnan(d.brn_shear));
  // A replacement summary takes the parcel's place where it is finite.
  params.ml_ecape.cape = 1234.0;
  EXPECT_EQ(compositor::build_param_table(profile, params).parcels[1].cape, 1234.0);
}

// DownT is read at the surface end of the descent, whichever end of the
// trace that is; the source end is the coldest point of the descent.
TEST_F(SheetTable, DownTIsWhereTheDowndraftReachesTheSurface) {
  ASSERT_GE(params.dcape.trace_pres.size(), 2u);
  const double downt = compositor::build_param_table(profile, params).dwn_t;
  const auto& t = params.dcape.trace_tmpc;
  EXPECT_EQ(downt, *std::max_element(t.begin(), t.end()));
  std::reverse(params.dcape.trace_pres.begin(), params.dcape.trace_pres.end());
  std::reverse(params.dcape.trace_tmpc.begin(), params.dcape.trace_tmpc.end());
  EXPECT_EQ(compositor::build_param_table(profile, params).dwn_t, downt);
  params.dcape = {};
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).dwn_t));
}

TEST_F(SheetTable, StormMotionDirections) {
  const struct {
    double u, v, dir, speed;
  } cases[] = {{0, 0, 0, 0}, {0, -10, 0, 10}, {10, 0, 270, 10}, {0, 10, 180, 10}};
  for (const auto& c : cases) {
    params.bunkers_right = {c.u, c.v};
    const auto [dir, speed] = compositor::build_param_table(profile, params).storm_motions[0];
    EXPECT_NEAR(dir, c.dir, 1e-9) << c.u << "," << c.v;
    EXPECT_NEAR(speed, c.speed, 1e-9);
  }
  params.corfidi_upshear = {kNaN, 3.0};
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).storm_motions[3].first));
}

TEST_F(SheetTable, CompositeThresholds) {
  params.lapse_rate_0_3km = 8.0;
  params.ml_parcel.cape_0_3km = 100.0;
  params.ml_parcel.cin = 0.0;
  params.ml_parcel.cape = 249.0;
  EXPECT_EQ(compositor::build_param_table(profile, params).esp, 0.0);
  params.ml_parcel.cape = 250.0;
  EXPECT_DOUBLE_EQ(compositor::build_param_table(profile, params).esp, 100.0 / 50.0 * 1.0);
  params.ml_parcel.cape = -9999.0;
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).esp));
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).wndg));

  // WNDG's CIN factor: 0 at -80 (counts as -50), 1.25 at 0; LR03 below 7 gives 0.
  params.ml_parcel.cape = 2000.0;
  params.lapse_rate_0_3km = 9.0;
  const double w0 = compositor::build_param_table(profile, params).wndg;
  params.ml_parcel.cin = -80.0;
  EXPECT_EQ(compositor::build_param_table(profile, params).wndg, 0.0);
  params.ml_parcel.cin = -10.0;
  EXPECT_NEAR(compositor::build_param_table(profile, params).wndg, w0 * (40.0 / 40.0) / 1.25, 1e-12);
  params.lapse_rate_0_3km = 6.9;
  EXPECT_EQ(compositor::build_param_table(profile, params).wndg, 0.0);

  // MMP: 0 below 100 J/kg of MUCAPE, logistic from 100.
  params.mu_parcel.cape = 99.0;
  EXPECT_EQ(compositor::build_param_table(profile, params).mmp, 0.0);
  params.mu_parcel.cape = 100.0;
  const double mmp = compositor::build_param_table(profile, params).mmp;
  EXPECT_GT(mmp, 0.0);
  EXPECT_LT(mmp, 1.0);

  // DCP with the sentinel DCAPE.
  params.dcape.dcape_value = -9999.0;
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).dcp));
}

TEST_F(SheetTable, SurfaceToLclLapseRateNeedsAnLclAboveOneMetre) {
  params.sfc_parcel.lcl_hght_agl = 1.0;
  EXPECT_TRUE(std::isnan(compositor::build_param_table(profile, params).lapse_rates[0].value));
  params.sfc_parcel.lcl_hght_agl = 1000.0;
  EXPECT_NEAR(compositor::build_param_table(profile, params).lapse_rates[0].value,
              compositor::lapse_rate_agl(profile, 0.0, 1000.0), 1e-12);
}

TEST(SheetTableShallow, NoWindAboveSixKilometresGivesNoMmp) {
  const auto pr = sondrix::testing::make_profile(sondrix::testing::plains_capped(), 10.0,
                                                 sondrix::testing::supercell_winds());
  // Drop the winds above 5 km: no level between 6 and 10 km has a wind.
  auto u = pr.u, v = pr.v;
  for (std::size_t i = 0; i < pr.size(); ++i) {
    if (pr.hght[i] - pr.hght[pr.sfc] > 5000.0) u[i] = v[i] = -9999.0;
  }
  auto shallow =
      sondrix::profile::Profile::from_uv(pr.pres, pr.hght, pr.tmpc, pr.dwpc, u, v, pr.omeg, pr.station).value();
  const auto cp = compositor::compute_all_params(shallow);
  EXPECT_TRUE(std::isnan(compositor::build_param_table(shallow, cp).mmp));
}

}  // namespace
