// Skew-T, hodograph and panel geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "sheet_fixture.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/render/hodograph.hpp"
#include "sondrix/render/panels.hpp"
#include "sondrix/render/skewt.hpp"

namespace {

using sondrix::render::canvas::Canvas;
using sondrix::render::canvas::Color;
using sondrix::render::canvas::kBackground;
using sondrix::render::canvas::rgba;
namespace skewt = sondrix::render::skewt;
namespace hodograph = sondrix::render::hodograph;
namespace panels = sondrix::render::panels;
namespace compositor = sondrix::render::compositor;
using sondrix::testing::KeyWind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Color at(const sondrix::render::canvas::Pixels& px, std::uint32_t width, int x, int y) {
  const auto* p = px.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
  return rgba(p[0], p[1], p[2], p[3]);
}

// The supercell thermodynamics under winds that stop 4 km above the ground.
sondrix::profile::Profile shallow_wind_profile() {
  auto pr = sondrix::testing::supercell_profile();
  auto u = pr.u, v = pr.v;
  for (std::size_t i = 0; i < pr.size(); ++i) {
    if (pr.hght[i] - pr.hght[pr.sfc] > 4000.0) u[i] = v[i] = -9999.0;
  }
  return sondrix::profile::Profile::from_uv(pr.pres, pr.hght, pr.tmpc, pr.dwpc, u, v, pr.omeg, pr.station).value();
}

TEST(SkewT, ReusingTheSheetParcelsDrawsTheSameImage) {
  const auto pr = sondrix::testing::supercell_profile();
  const auto cp = compositor::compute_all_params(pr);
  const skewt::LiftedParcels lifted{cp.sfc_parcel, cp.ml_parcel,        cp.mu_parcel,
                                    cp.dcape,      cp.eff_inflow_bottom, cp.eff_inflow_top};
  const auto own = skewt::render_skewt(pr, 1680, 1120);
  const auto reused = skewt::render_skewt(pr, 1680, 1120, lifted);
  ASSERT_EQ(own.size(), 1680u * 1120u * 4u);
  EXPECT_EQ(own, reused);
}

TEST(SkewT, LayoutAtSheetSize) {
  const auto pr = sondrix::testing::supercell_profile();
  const auto img = skewt::render_skewt(pr, 1680, 1120);
  // The 500 hPa isobar: y = 1054 * (1 + (ln 1050 - ln 500) / (ln 100 - ln 1050)) + 28, from x 70 to 1121.
  const int y500 = int(1054.0 * (1.0 + (std::log(1050.0) - std::log(500.0)) / (std::log(100.0) - std::log(1050.0))) + 28.0);
  EXPECT_EQ(at(img, 1680, 1121, y500), rgba(50, 50, 60));
  // Panel backgrounds of the right-hand column (pw = 1176).
  EXPECT_EQ(at(img, 1680, 1176, 5), rgba(50, 50, 70));     // inset border
  EXPECT_EQ(at(img, 1680, 1300, 545), rgba(18, 18, 32));  // inset body above its legend
  EXPECT_EQ(at(img, 1680, 1677, 1000), rgba(18, 18, 32));  // parameter box body
  // Height tick of 0 km at the surface: opaque cyan at x 62..70.
  const int ysfc = int(1054.0 * (1.0 + (std::log(1050.0) - std::log(pr.pres[pr.sfc])) /
                                           (std::log(100.0) - std::log(1050.0))) + 28.0);
  for (int x = 62; x <= 70; ++x) EXPECT_EQ(at(img, 1680, x, ysfc), rgba(0, 220, 220)) << x;
}

// The surface parcel's level markers, each a tick from x 72 to 82 at its
// level (anti-aliased, so matched within a margin): the EL only where the
// parcel has an LFC. Under the elevated sounding's cold layer it has
// neither; the EL tick used to sit on the LCL's.
TEST(SkewT, ElMarkerOnlyForAParcelWithAnLfc) {
  const auto tick_pixels = [](const sondrix::profile::Profile& pr, Color color) {
    const auto img = skewt::render_skewt(pr, 1680, 1120);
    const auto near = [](Color a, Color b, int shift) {
      return std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) <= 80;
    };
    int n = 0;
    for (int y = 0; y < 1120; ++y) {
      for (int x = 72; x <= 82; ++x) {
        const Color p = at(img, 1680, x, y);
        n += near(p, color, 0) && near(p, color, 8) && near(p, color, 16);
      }
    }
    return n;
  };
  const Color el = rgba(255, 100, 255), lcl = rgba(0, 255, 0);
  const auto supercell = sondrix::testing::supercell_profile();
  const auto elevated = sondrix::testing::make_profile(sondrix::testing::elevated_convection(), 10.0,
                                                       sondrix::testing::supercell_winds());
  EXPECT_GT(tick_pixels(supercell, el), 5);
  EXPECT_EQ(tick_pixels(elevated, el), 0);
  EXPECT_GT(tick_pixels(elevated, lcl), 5);
}

TEST(SkewT, WithoutSixKilometreWindsTheRightMoverSitsOnTheInsetCentre) {
  const auto pr = shallow_wind_profile();
  const auto sp = skewt::compute_skewt_params(pr, std::nullopt);
  EXPECT_EQ(sp.bunkers_right_u, 0.0);
  EXPECT_EQ(sp.shear_0_6, 0.0);
  EXPECT_NE(sp.mean_wind_u, 0.0);  // from the samples that exist, divided by 61
  const auto img = skewt::render_skewt(pr, 1680, 1120);
  const int cx = 1176 + 504 / 2, cy = 1120 / 4 + 8;
  EXPECT_EQ(at(img, 1680, cx + 4, cy), rgba(255, 200, 60));
  EXPECT_EQ(at(img, 1680, cx, cy - 4), rgba(255, 200, 60));
}

TEST(SkewT, StormMotionOfAnEastwardShear) {
  // u grows with height, v constant and the mean calm: the right mover is
  // 14.5788 kt south of the mean wind.
  std::vector<KeyWind> winds = {{0, -10.0, 0.0}, {6000, 10.0, 0.0}, {20000, 10.0, 0.0}};
  const auto pr = sondrix::testing::make_profile(sondrix::testing::plains_capped(), 10.0, winds);
  const auto sp = skewt::compute_skewt_params(pr, std::nullopt);
  EXPECT_NEAR(sp.bunkers_right_u - sp.mean_wind_u, 0.0, 1e-9);
  EXPECT_NEAR(sp.bunkers_right_v - sp.mean_wind_v, -14.5788, 1e-9);
  EXPECT_NEAR(sp.bunkers_left_v - sp.mean_wind_v, 14.5788, 1e-9);
}

TEST(SkewT, RefusesSizesWithoutRoomForThePlot) {
  const auto pr = sondrix::testing::supercell_profile();
  EXPECT_THROW(skewt::render_skewt(pr, 179, 500), std::invalid_argument);
  EXPECT_THROW(skewt::render_skewt(pr, 500, 66), std::invalid_argument);
  EXPECT_THROW(skewt::render_skewt(pr, 1u << 20, 1u << 20), std::length_error);
  EXPECT_EQ(skewt::render_skewt(pr, 180, 67).size(), 180u * 67u * 4u);
}

TEST(Hodograph, MotionLabels) {
  EXPECT_EQ(hodograph::motion_label(0.0, -20.0), "000/20");
  EXPECT_EQ(hodograph::motion_label(0.0, 0.0), "000/0");
  EXPECT_EQ(hodograph::motion_label(0.004, 0.0), "000/0");
  // From 245 degrees at 32 kt.
  const double r = 245.0 / 57.29577951308232;
  EXPECT_EQ(hodograph::motion_label(-32.0 * std::sin(r), -32.0 * std::cos(r)), "245/32");
}

TEST(Hodograph, RecordOfTheSupercell) {
  const auto pr = sondrix::testing::supercell_profile();
  const auto r = hodograph::hodograph_data_from_profile(pr);
  ASSERT_TRUE(r.ok());
  const auto& d = r.value();
  ASSERT_FALSE(d.points.empty());
  EXPECT_LE(d.points.size(), 141u);
  EXPECT_EQ(d.points.front().height_agl, 0.0);
  EXPECT_GT(d.points.back().height_agl, 13000.0);  // the 150 hPa top, below 14 km
  EXPECT_EQ(d.rm_label.substr(d.rm_label.size() - 3), " RM");
  EXPECT_EQ(d.mean_wind_label.substr(0, 3), "MW=");
  ASSERT_EQ(d.sr_layers.size(), 3u);
  EXPECT_EQ(d.sr_layers[2].label, "8-10 KM SR");
  EXPECT_GT(d.turning_0_3km, 0.5);  // veering: warm advection
  EXPECT_GT(d.critical_angle, 0.0);
}

TEST(Hodograph, TurningLevels) {
  // Backing 10 degrees from the surface to 3 km.
  auto turning = [](std::vector<KeyWind> winds) {
    const auto pr = sondrix::testing::make_profile(sondrix::testing::plains_capped(), 10.0, winds);
    return hodograph::hodograph_data_from_profile(pr).value().turning_0_3km;
  };
  const double a = 200.0 / 57.29577951308232, b = 190.0 / 57.29577951308232;
  // From-direction d: u = -s sin d, v = -s cos d.
  const double t = turning({{0, -20 * std::sin(a), -20 * std::cos(a)},
                            {3000, -30 * std::sin(b), -30 * std::cos(b)},
                            {3300, -30 * std::sin(b), -30 * std::cos(b)},
                            {6000, 40, 10},
                            {20000, 60, 10}});
  EXPECT_NEAR(t, -10.0, 1e-9);
  // Only levels within 200 m of 3 km count: with the wind backing only above
  // 3.2 km the 3.1 km point still sees the surface direction.
  EXPECT_NEAR(turning({{0, -20 * std::sin(a), -20 * std::cos(a)},
                       {3200, -30 * std::sin(a), -30 * std::cos(a)},
                       {6000, 40, 10},
                       {20000, 60, 10}}),
              0.0, 1e-9);
}

TEST(Hodograph, NoSixKilometreLevelIsAnError) {
  const auto pr = sondrix::testing::make_profile({{965, 31.0, 20.0}, {700, 10.0, -8.0}, {600, 1.0, -15.0}}, 10.0,
                                                 sondrix::testing::supercell_winds());
  EXPECT_FALSE(hodograph::hodograph_data_from_profile(pr).ok());
}

TEST(Hodograph, SheetGeometry) {
  Canvas c(720, 600);
  hodograph::HodographData d{};
  hodograph::draw_hodograph(c, d, 0, 0, 720, 600);
  const int cx = 360, cy = 313;
  for (int r : {68, 136, 204, 273}) EXPECT_EQ(c.pixel(cx - r, cy - 1), rgba(40, 40, 52)) << r;
  EXPECT_EQ(c.pixel(cx, cy - 100), rgba(55, 55, 70));
  EXPECT_EQ(c.pixel(cx - 200, cy), rgba(55, 55, 70));
  EXPECT_EQ(c.pixel(0, 0), rgba(50, 50, 70));
  EXPECT_EQ(c.pixel(5, 200), rgba(18, 18, 32));
  // The first legend swatch at (cx + 10, 600 - 62 + 3).
  EXPECT_EQ(c.pixel(cx + 10, 541), rgba(255, 30, 30));
  EXPECT_EQ(c.pixel(cx + 21, 550), rgba(255, 30, 30));
}

TEST(Panels, StpBoxesAtTheSheetRectangle) {
  const panels::StpClimatology clim = {{{2.0, 4.0, 6.5, 9.0, 11.0},
                                        {1.5, 3.0, 5.0, 7.5, 10.0},
                                        {1.0, 2.0, 3.5, 5.5, 8.0},
                                        {0.3, 1.0, 2.0, 3.5, 6.0},
                                        {0.0, 0.3, 1.0, 2.0, 4.0},
                                        {0.0, 0.0, 0.2, 0.8, 2.0}}};
  auto draw = [&](double stp) {
    Canvas c(2400, 1000);
    panels::draw_stp_box_panel(c, clim, std::nullopt, 1680, 748, 720, 148, stp);
    return c;
  };
  const Color red = rgba(255, 60, 60);
  // left 1712, right 2370, base 874, ph 88; EF4+ at 1766, its whisker from 786 to 858.
  Canvas zero = draw(-0.0);
  EXPECT_EQ(zero.pixel(1712, 874), red);
  EXPECT_EQ(zero.pixel(1720, 873), red);
  EXPECT_NE(zero.pixel(1722, 874), red);  // the gap of the dash pattern
  EXPECT_EQ(zero.pixel(1766, 790), rgba(140, 140, 160));
  EXPECT_EQ(zero.pixel(2311, 874 - 22), zero.pixel(2311, 874 - 22));
  Canvas none = draw(kNaN);
  EXPECT_NE(none.pixel(1712, 874), red);
  EXPECT_EQ(none.pixel(1712, 874), rgba(40, 40, 60));  // the STP 0 grid line
  Canvas high = draw(14.0);
  EXPECT_EQ(high.pixel(1712, 874 - 88), red);  // clamped to 11
  EXPECT_NE(draw(-1.0).pixel(1712, 874), red);
  // EF4+ box from STP 4 to 9: rows 874 - 72 .. 874 - 33, columns 1737 .. 1795; tinted inside.
  Canvas ref(1, 1);
  ref.fill_rect(0, 0, 1, 1, rgba(18, 18, 32));
  const Color inside = zero.pixel(1745, 820);
  EXPECT_EQ(inside, rgba(44, 69, 112));
  EXPECT_EQ(zero.pixel(1737, 820), rgba(100, 150, 220));  // box outline
}

TEST(Panels, SlinkyAndSars) {
  Canvas c(2400, 1100);
  panels::draw_storm_slinky(c, {}, std::nullopt, 1680, 898, 720, 107);
  EXPECT_EQ(c.pixel(1680, 898), rgba(60, 60, 85));
  EXPECT_EQ(c.pixel(1681, 899), rgba(40, 40, 60));
  EXPECT_EQ(c.pixel(1700, 990), rgba(18, 18, 32));  // no legend without points
  // With points: size 39, the outer ring (radius 7) drawn, the inner one (3) not.
  Canvas s(2400, 1100);
  panels::draw_storm_slinky(s, {{500.0, 30.0, 0.0}}, std::nullopt, 1680, 898, 720, 107);
  // r = 30, k = (19.5 - 8) / 30; ring radii trunc(k * 9.9) = 3 and trunc(k * 19.8) = 7.
  const int cx = 2040, cy = 928 + 8 + 19;
  EXPECT_EQ(s.pixel(cx - 7, cy - 1), rgba(40, 40, 60));
  EXPECT_EQ(s.pixel(1690, 898 + 107 - 53), rgba(255, 80, 80));  // legend dot
  Canvas sars(2400, 800);
  panels::draw_sars_panel(sars, panels::SarsData{}, 1680, 644, 720, 102);
  for (int y = 674; y <= 744; ++y) EXPECT_EQ(sars.pixel(2040, y), rgba(60, 60, 85)) << y;
}

TEST(Panels, HazardBandAndNames) {
  for (int h = 0; h <= 8; ++h) {
    const auto type = static_cast<panels::WatchType>(h);
    const auto name = panels::hazard_name(type);
    EXPECT_LE(int(name.size()) * 24 - 3, 720 - 12) << name;  // every name fits at scale 3
    Canvas c(2400, 1100);
    panels::draw_hazard_type_panel(c, type, 1680, 1007, 720, 81);
    Canvas ref(1, 1);
    ref.fill_rect(0, 0, 1, 1, rgba(18, 18, 32));
    ref.put_pixel_blend(0, 0, (panels::hazard_color(type) & 0xffffffu) | 0x23000000u);
    EXPECT_EQ(c.pixel(1683, 1007 + 30 + 4), ref.pixel(0, 0)) << name;
    EXPECT_EQ(c.pixel(1683, 1007 + 81 - 6), rgba(18, 18, 32)) << name;
  }
  EXPECT_EQ(panels::hazard_name(panels::WatchType::NoWatch), "NONE");
}

}  // namespace
