// Wind analysis: shear, mean winds, critical angle, storm motions, helicity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sondrix/profile/profile.hpp"
#include "sondrix/winds/winds.hpp"

namespace sp = sondrix::profile;
namespace sw = sondrix::winds;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Levels every 1 hPa from 1000 to 200 hPa, 20 m apart (700 hPa at 6 km),
// with the wind components given as functions of pressure.
template <typename U, typename V>
sp::Profile one_hpa_profile(U u_of, V v_of) {
  std::vector<double> p, z, t, td, u, v;
  for (int i = 0; i <= 800; ++i) {
    const double pres = 1000.0 - i;
    p.push_back(pres);
    z.push_back(20.0 * i);
    t.push_back(20.0 - 0.0065 * 20.0 * i);
    td.push_back(t.back() - 5.0);
    u.push_back(u_of(pres));
    v.push_back(v_of(pres));
  }
  auto r = sp::Profile::from_uv(p, z, t, td, u, v, {}, {"", "", kNaN, kNaN, kNaN});
  return std::move(r).value();
}

std::string text(const sw::WindError& e) { return sw::display(e); }

TEST(Winds, NoWindIsReportedBeforeAnyParameter) {
  const sp::Profile p = one_hpa_profile([](double) { return kNaN; }, [](double) { return 5.0; });
  const std::string expected = "insufficient data: wind";
  EXPECT_EQ(text(sw::wind_shear(p, -9999, 500).error()), expected);
  EXPECT_EQ(text(sw::mean_wind(p, -9999, 500, -1, 0, 0).error()), expected);
  EXPECT_EQ(text(sw::mean_wind_npw(p, 900, 700, -1, 0, 0).error()), expected);
  EXPECT_EQ(text(sw::critical_angle(p, -9999, 0).error()), expected);
  EXPECT_EQ(text(sw::corfidi_mcs_motion(p).error()), expected);
  EXPECT_EQ(text(sw::non_parcel_bunkers_motion(p).error()), expected);
  EXPECT_EQ(text(sw::helicity(p, false, 0, 1000, 0, 0, -1).error()), expected);
}

TEST(Winds, ParametersAreValidatedInOrder) {
  const sp::Profile p = one_hpa_profile([](double) { return 10.0; }, [](double) { return 5.0; });
  struct Case {
    std::string expected;
    sondrix::Result<sw::Vector, sw::WindError> result;
  };
  const Case cases[] = {
      {"invalid input: pbot is missing or invalid", sw::wind_shear(p, -9999, 500)},
      {"invalid input: pbot is missing or invalid", sw::wind_shear(p, -9999 + 1e-11, kNaN)},
      {"invalid input: ptop is missing or invalid", sw::mean_wind(p, 900, kNaN, -1, 0, 0)},
      {"invalid input: dp is missing or invalid", sw::mean_wind(p, 900, 700, 0, 0, 0)},
      {"invalid input: dp is missing or invalid", sw::mean_wind_npw(p, 900, 700, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.expected;
    EXPECT_EQ(text(c.result.error()), c.expected);
  }
  EXPECT_EQ(text(sw::critical_angle(p, 5, -9999).error()), "invalid input: stv is missing or invalid");
  EXPECT_EQ(text(sw::helicity(p, false, 0, kNaN, 0, 0, -1).error()), "invalid input: upper is missing or invalid");
  // Farther than 1e-10 from the sentinel is a number like any other (here
  // below the data: no wind there).
  EXPECT_EQ(text(sw::wind_shear(p, -9999 + 1e-6, 900).error()), "insufficient data: wind");
}

TEST(Winds, LayerMeansSampleOneStepBeyondTheTop) {
  // u equal to the pressure: the plain mean is the mean of the samples.
  const sp::Profile p = one_hpa_profile([](double pres) { return pres; }, [](double) { return 0.0; });
  // 850-250 hPa: the 602 samples 850, 849, ..., 249.
  const auto m = sw::mean_wind_npw(p, 850, 250, -1, 0, 0);
  ASSERT_TRUE(m.ok());
  EXPECT_NEAR(m.value().first, (850.0 + 249.0) / 2.0, 1e-9);
  // A positive step is the same step.
  EXPECT_EQ(sw::mean_wind_npw(p, 850, 250, 1, 0, 0).value().first, m.value().first);
  // Pressure-weighted: sum p^2 / sum p over the same samples.
  double num = 0, den = 0;
  for (double s = 850; s >= 249; s -= 1) {
    num += s * s;
    den += s;
  }
  EXPECT_NEAR(sw::mean_wind(p, 850, 250, -1, 0, 0).value().first, num / den, 1e-9);
  // The storm motion is subtracted.
  EXPECT_NEAR(sw::mean_wind(p, 850, 250, -1, 100, 3).value().second, -3.0, 1e-12);
  // A layer entirely outside the data has no samples.
  EXPECT_EQ(text(sw::mean_wind(p, 150, 100, -1, 0, 0).error()), "insufficient data: wind");
}

TEST(Winds, BunkersMotionOfAKnownShearAndMean) {
  // v = 10 everywhere; u = 0 at the surface, 20 at 6 km (700 hPa), 10 at
  // every other sample: 0-6 km mean (10, 10), shear (20, 0).
  const sp::Profile p =
      one_hpa_profile([](double pres) { return pres == 1000 ? 0.0 : pres == 700 ? 20.0 : 10.0; },
                      [](double) { return 10.0; });
  const auto b = sw::non_parcel_bunkers_motion(p);
  ASSERT_TRUE(b.ok());
  EXPECT_NEAR(b.value().first.first, 10.0, 1e-9);
  EXPECT_NEAR(b.value().first.second, -4.578833675, 1e-9);
  EXPECT_NEAR(b.value().second.first, 10.0, 1e-9);
  EXPECT_NEAR(b.value().second.second, 24.578833675, 1e-9);
}

TEST(Winds, DegenerateVectors) {
  const sp::Profile uniform = one_hpa_profile([](double) { return 10.0; }, [](double) { return 5.0; });
  EXPECT_EQ(text(sw::non_parcel_bunkers_motion(uniform).error()),
            "invalid input: near-zero 0-6 km shear; Bunkers motion undefined");
  const sp::Profile sheared = one_hpa_profile([](double pres) { return (1000 - pres) / 10; }, [](double) { return 5.0; });
  EXPECT_EQ(text(sw::critical_angle(sheared, 0.0, 5.0).error()),
            "invalid input: zero-length vector in critical angle calculation");
  // Storm motion at right angles to the shear, from the surface wind: 90 degrees.
  EXPECT_NEAR(sw::critical_angle(sheared, 0.0, 15.0).value(), 90.0, 1e-9);
  // Beyond the data there is no 6 km pressure for Bunkers.
  std::vector<double> p = {1000, 900}, z = {0, 1000}, t = {20, 12}, td = {10, 5}, u = {0, 5}, v = {0, 5};
  const auto shallow = sp::Profile::from_uv(p, z, t, td, u, v, {}, {"", "", kNaN, kNaN, kNaN}).value();
  EXPECT_EQ(text(sw::non_parcel_bunkers_motion(shallow).error()), "insufficient data: pressure at 6 km");
  EXPECT_EQ(text(sw::corfidi_mcs_motion(shallow).error()), "insufficient data: wind");
}

TEST(Winds, Helicity) {
  // A straight hodograph through the storm motion: no helicity.
  const sp::Profile straight =
      one_hpa_profile([](double pres) { return (1000 - pres) / 10; }, [](double pres) { return (1000 - pres) / 10; });
  const auto h0 = sw::helicity(straight, false, 0, 3000, 5, 5, -1);
  ASSERT_TRUE(h0.ok());
  EXPECT_NEAR(h0.value().total, 0.0, 1e-9);
  EXPECT_NEAR(h0.value().positive, 0.0, 1e-9);
  EXPECT_NEAR(h0.value().negative, 0.0, 1e-9);
  // Winds turning clockwise with height around a storm at the circle's
  // centre: positive helicity, each segment positive.
  auto angle = [](double pres) { return (1000.0 - pres) / 150.0 * 3.14159265358979; };
  const sp::Profile veering = one_hpa_profile([&](double pres) { return -20.0 * std::cos(angle(pres)); },
                                              [&](double pres) { return 20.0 * std::sin(angle(pres)); });
  const auto h = sw::helicity(veering, false, 0, 3000, 0, 0, -1);
  ASSERT_TRUE(h.ok());
  EXPECT_GT(h.value().total, 0.0);
  EXPECT_EQ(h.value().negative, 0.0);
  const auto exact = sw::helicity(veering, true, 0, 3000, 0, 0, -1);
  ASSERT_TRUE(exact.ok());
  EXPECT_NEAR(exact.value().total, h.value().total, 0.02 * h.value().total);
  // Equal bounds answer zero without looking at the heights.
  std::vector<double> p = {1000, 900}, z = {kNaN, kNaN}, t = {20, 12}, td = {10, 5}, u = {0, 5}, v = {0, 5};
  const auto noheights = sp::Profile::from_uv(p, z, t, td, u, v, {}, {"", "", kNaN, kNaN, kNaN}).value();
  const auto zero = sw::helicity(noheights, false, 500, 500, 0, 0, -1);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().total, 0.0);
  EXPECT_EQ(text(sw::helicity(noheights, false, 0, 500, 0, 0, -1).error()), "insufficient data: pressure");
}

}  // namespace
