#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/projection.hpp"
#include "test_support.hpp"

namespace ombrix_render::projection {
namespace {

using Spec = ProjectionSpec;

std::vector<float> column(float from, float to, int n) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(from + (to - from) * float(i) / float(n - 1));
  return v;
}

// A grid whose latitudes run from lat0 to lat1 and longitudes from lon0 to lon1.
std::pair<std::vector<float>, std::vector<float>> grid(float lat0, float lat1, float lon0, float lon1) {
  std::vector<float> lat, lon;
  for (float la : column(lat0, lat1, 7)) {
    for (float lo : column(lon0, lon1, 9)) {
      lat.push_back(la);
      lon.push_back(lo);
    }
  }
  return {lat, lon};
}

TEST(ProjectionInference, ChoosesGeographicOrFittedCone) {
  struct Case {
    const char* name;
    float lat0, lat1, lon0, lon1;
    bool geographic;
    double t1, t2;
  };
  const Case cases[] = {
      {"global", -90, 90, 0, 359.75f, true, 0, 0},
      {"wide continent", 10, 70, -150, -30, false, 20, 60},
      {"mid latitudes", 20, 50, -110, -80, false, 25, 45},
      {"narrow band", 30, 33, -100, -90, false, 31.5, 31.5},
      {"north dominated equator", -10, 40, -100, -60, false, 30, 30},
      {"south dominated equator", -40, 20, 10, 40, false, -5, -5},
      {"near equator", 0.2f, 0.6f, 10, 11, false, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [lat, lon] = grid(c.lat0, c.lat1, c.lon0, c.lon1);
    const auto spec = Spec::infer_from_latlon_grid(lat, lon);
    if (c.geographic) {
      EXPECT_NE(spec.as<Spec::Geographic>(), nullptr);
      continue;
    }
    const auto* l = spec.as<Spec::LambertConformal>();
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR(l->truelat1, c.t1, 1e-4);
    EXPECT_NEAR(l->truelat2, c.t2, 1e-4);
  }
}

TEST(ProjectionInference, DateLineCentreAndEmptyGrid) {
  const std::vector<float> lat = {10, 10, 20, 20};
  const std::vector<float> lon = {170, -170, 170, -170};
  const auto spec = Spec::infer_from_latlon_grid(lat, lon);
  const auto* l = spec.as<Spec::LambertConformal>();
  ASSERT_NE(l, nullptr);
  EXPECT_NEAR(std::abs(l->central_lon), 180.0, 1e-9);

  const std::vector<float> nan(4, std::nanf(""));
  EXPECT_NE(Spec::infer_from_latlon_grid(nan, lon).as<Spec::Infer>(), nullptr);
  projected_map::ProjectedMapOptions opts;
  try {
    resolved_projector(nan, lon, opts);
    FAIL() << "expected an error";
  } catch (const ProjectionError& e) {
    EXPECT_STREQ(e.what(), "projected map builder requires at least one finite lat/lon point");
  }
  opts.projection = Spec::unsupported(50);
  EXPECT_THROW(
      {
        try {
          resolved_projector(lat, lon, opts);
        } catch (const ProjectionError& e) {
          EXPECT_STREQ(e.what(), "projection template is not supported by ombrix-render");
          throw;
        }
      },
      ProjectionError);
}

TEST(LambertCone, TangentAndSecantConstants) {
  const auto tangent = LambertConformal::create(25, 25, -95, 25);
  EXPECT_DOUBLE_EQ(tangent.n, std::sin(25.0 * std::numbers::pi / 180.0));
  const auto secant = LambertConformal::create(33, 45, -97, 39);
  const double p1 = 33 * std::numbers::pi / 180, p2 = 45 * std::numbers::pi / 180;
  const double expected = (std::log(std::cos(p1)) - std::log(std::cos(p2))) /
                          (std::log(std::tan(std::numbers::pi / 4 + p2 / 2)) -
                           std::log(std::tan(std::numbers::pi / 4 + p1 / 2)));
  EXPECT_DOUBLE_EQ(secant.n, expected);
}

TEST(GeographicProjector, ClampsPoleAndWrapsLongitude) {
  const ResolvedProjector p{GeographicProjector{0.0}};
  const auto [x, y] = p.project(190.0, 90.0);
  EXPECT_DOUBLE_EQ(x, -170.0);
  EXPECT_DOUBLE_EQ(y, 89.999);
  const auto [nx, ny] = p.project(std::nan(""), 10.0);
  EXPECT_TRUE(std::isnan(nx));
}

// Each projector against pyproj on the 6,370,000 m sphere, to 1e-3 m.
TEST(ProjectorAgainstPyproj, MatchesToAMillimetre) {
  struct Case {
    ResolvedProjector projector;
    std::string proj;
    double central_lon;
  };
  const auto lcc = LambertConformal::create(33, 45, -97, 39);
  const auto tangent = LambertConformal::create(25, 25, -95, 25);
  const std::vector<Case> cases = {
      {{lcc}, "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-97 +R=6370000", -97},
      {{tangent}, "+proj=lcc +lat_1=25 +lat_2=25 +lat_0=25 +lon_0=-95 +R=6370000", -95},
      {{PolarStereographicProjector{-105, (std::sin(60 * std::numbers::pi / 180) + 1) / 2, false}},
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +R=6370000", -105},
      {{PolarStereographicProjector{0, (std::sin(71 * std::numbers::pi / 180) + 1) / 2, true}},
       "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +R=6370000", 0},
      {{MercatorProjector{-60, std::cos(20 * std::numbers::pi / 180)}},
       "+proj=merc +lat_ts=20 +lon_0=-60 +R=6370000", -60},
      {{GeographicProjector{30}}, "+proj=longlat +R=6370000", 30},
  };
  const auto dir = testing::scratch_dir("projection");
  std::vector<std::pair<double, double>> points;
  for (double lat : {-70.0, -35.5, -5.0, 0.0, 12.25, 38.0, 55.0, 72.5}) {
    for (double lon : {-179.0, -120.0, -97.0, -40.0, 0.0, 33.3, 101.0, 178.0}) points.emplace_back(lon, lat);
  }
  {
    std::ofstream out(dir / "cases.txt");
    out.precision(17);
    for (const auto& c : cases) {
      for (const auto& [lon, lat] : points) {
        // Stay on the hemisphere each azimuthal/conic projection draws.
        out << c.proj << '|' << lon << '|' << lat << '|' << c.central_lon << '\n';
      }
    }
  }
  ASSERT_EQ(testing::run_fixture("proj_reference.py", (dir / "cases.txt").string() + " " + (dir / "ref.txt").string()),
            0);
  std::ifstream ref(dir / "ref.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proj);
    for (const auto& [lon, lat] : points) {
      double rx = 0, ry = 0;
      ASSERT_TRUE(ref >> rx >> ry);
      const auto [x, y] = c.projector.project(lon, lat);
      if (!std::isfinite(rx) || std::abs(rx) > 1e15) continue;  // pyproj refuses the far side
      EXPECT_NEAR(x, rx, 1e-3) << "lon " << lon << " lat " << lat;
      EXPECT_NEAR(y, ry, 1e-3) << "lon " << lon << " lat " << lat;
    }
  }
}

TEST(ResolvedProjector, ResolvesEachChoice) {
  const std::vector<float> lat = {30, 30, 40, 40};
  const std::vector<float> lon = {-100, -90, -100, -90};
  projected_map::ProjectedMapOptions o;
  o.projection = Spec::lambert(33, 45, -97);
  const auto l = std::get<LambertConformal>(resolved_projector(lat, lon, o).value);
  EXPECT_DOUBLE_EQ(l.reference_lat, 35.0);
  o.reference_lat = 0.5;
  EXPECT_DOUBLE_EQ(std::get<LambertConformal>(resolved_projector(lat, lon, o).value).reference_lat, 10.0);

  o.projection = Spec::polar_stereographic(false, 60, -105);
  const auto ps = std::get<PolarStereographicProjector>(resolved_projector(lat, lon, o).value);
  EXPECT_DOUBLE_EQ(ps.k0, (std::sin(60 * std::numbers::pi / 180) + 1) / 2);

  o.projection = Spec::mercator(89.9, 0);
  EXPECT_DOUBLE_EQ(std::get<MercatorProjector>(resolved_projector(lat, lon, o).value).scale,
                   std::cos(85 * std::numbers::pi / 180));

  o.projection = Spec::geographic();
  o.bounds = projected_map::Bounds{170, -170, 0, 10};
  EXPECT_DOUBLE_EQ(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, 180.0);
  o.bounds = projected_map::Bounds{-180, 180, -90, 90};
  EXPECT_DOUBLE_EQ(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, 0.0);
  o.bounds.reset();
  EXPECT_NEAR(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, -95.0, 1e-9);
}

}  // namespace
}  // namespace ombrix_render::projection
