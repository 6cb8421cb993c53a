/*
 * Checks how a projection is picked for a lat/lon grid, what each projector computes for a point,
 * and when FrameStore reuses a fitted frame. Most tests build coordinates by hand, pass a
 * ProjectionSpec or options through resolved_projector, and compare the resulting constants or
 * points with worked values or with a pyproj reference. The FrameStore tests sit one level higher:
 * they compare stored frames with a direct build, and use shares() to tell a reused frame from a
 * new fit. Order matters there, because later lookups are judged against the frame the first one
 * stored.
 */
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <cmath>
#include <cstring>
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

// Spaces n values evenly with both ends included, so 10 to 70 with n = 7 steps by 10. n must be at
// least 2: with n = 1 the division is 0 / 0 and the value is NaN.
std::vector<float> column(float from, float to, int n) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(from + (to - from) * float(i) / float(n - 1));
  return v;
}

// A grid whose latitudes run from lat0 to lat1 and longitudes from lon0 to lon1.
std::pair<std::vector<float>, std::vector<float>> grid(float lat0, float lat1, float lon0, float lon1) {
  std::vector<float> lat, lon;
  // Longitude varies fastest, giving 7 rows of 9 points, 63 in all, in two parallel lists.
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
  // With enough latitude span the parallels sit a sixth of it inside each edge: 10 to 70 gives 20
  // and 60, 20 to 50 gives 25 and 45. The 3 degree band collapses to its middle, 31.5. The last
  // three cases expect a single parallel kept off the equator, where the cone constant sin(lat)
  // would be 0.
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
    // An assertion rather than an expectation, because l is dereferenced next. It ends the whole
    // test, so the remaining cases do not run.
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR(l->truelat1, c.t1, 1e-4);
    EXPECT_NEAR(l->truelat2, c.t2, 1e-4);
  }
}

TEST(ProjectionInference, DateLineCentreAndEmptyGrid) {
  // The plain mean of 170 and -170 is 0, the wrong side of the globe. The centre has to come out
  // as the date line, and abs accepts it as either 180 or -180.
  const std::vector<float> lat = {10, 10, 20, 20};
  const std::vector<float> lon = {170, -170, 170, -170};
  const auto spec = Spec::infer_from_latlon_grid(lat, lon);
  const auto* l = spec.as<Spec::LambertConformal>();
  ASSERT_NE(l, nullptr);
  EXPECT_NEAR(std::abs(l->central_lon), 180.0, 1e-9);

  // With no finite latitude there is nothing to fit, so inference hands back Infer itself, and
  // resolving the same grid has to throw.
  const std::vector<float> nan(4, std::nanf(""));
  EXPECT_NE(Spec::infer_from_latlon_grid(nan, lon).as<Spec::Infer>(), nullptr);
  projected_map::ProjectedMapOptions opts;
  try {
    resolved_projector(nan, lon, opts);
    FAIL() << "expected an error";
  } catch (const ProjectionError& e) {
    EXPECT_STREQ(e.what(), "projected map builder requires at least one finite lat/lon point");
  }
  // The grid is now a good one, so the refusal can only come from the projection.
  opts.projection = Spec::unsupported(50);
  EXPECT_THROW(
      {
        try {
          resolved_projector(lat, lon, opts);
        } catch (const ProjectionError& e) {
          EXPECT_STREQ(e.what(), "projection template is not supported by ombrix-render");
          // Rethrown after the text is checked, so that EXPECT_THROW still sees the exception and
          // its type.
          throw;
        }
      },
      ProjectionError);
}

TEST(LambertCone, TangentAndSecantConstants) {
  const auto tangent = LambertConformal::create(25, 25, -95, 25);
  // Equal parallels need their own branch: the secant formula below would be 0 / 0, and its limit
  // is the sine of the latitude.
  EXPECT_DOUBLE_EQ(tangent.n, std::sin(25.0 * std::numbers::pi / 180.0));
  const auto secant = LambertConformal::create(33, 45, -97, 39);
  const double p1 = 33 * std::numbers::pi / 180, p2 = 45 * std::numbers::pi / 180;
  // About 0.6305 here, between sin 33 = 0.545 and sin 45 = 0.707 as a secant cone requires.
  const double expected = (std::log(std::cos(p1)) - std::log(std::cos(p2))) /
                          (std::log(std::tan(std::numbers::pi / 4 + p2 / 2)) -
                           std::log(std::tan(std::numbers::pi / 4 + p1 / 2)));
  EXPECT_DOUBLE_EQ(secant.n, expected);
}

TEST(GeographicProjector, ClampsPoleAndWrapsLongitude) {
  const ResolvedProjector p{GeographicProjector{0.0}};
  // Longitude is taken relative to the centre and wrapped, so 190 becomes 190 - 360 = -170. The
  // output stays in degrees.
  const auto [x, y] = p.project(190.0, 90.0);
  EXPECT_DOUBLE_EQ(x, -170.0);
  EXPECT_DOUBLE_EQ(y, 89.999);
  // A NaN longitude must come out as NaN and not be wrapped into some real position.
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
  // Each projector must describe the same map as its PROJ string. The polar k0 is (1 +
  // sin(lat_ts)) / 2, about 0.933 for 60 degrees; the southern case uses the sine of +71 and
  // leaves the hemisphere to the flag. The Mercator scale is cos(lat_ts), about 0.940 for 20
  // degrees.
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
    // The enclosing block closes the stream, which flushes the file before the script is started.
    std::ofstream out(dir / "cases.txt");
    // Seventeen significant digits bring a double back unchanged, so both sides project the same
    // points.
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
  // The reference file holds bare x y pairs without keys, so these loops must run in the same
  // order as the ones that wrote the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proj);
    for (const auto& [lon, lat] : points) {
      double rx = 0, ry = 0;
      // Read before the skip below, so that a refused point still uses up its pair and later
      // points stay aligned.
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
  // With no reference latitude given, the middle of the grid's 30 to 40 is used.
  EXPECT_DOUBLE_EQ(l.reference_lat, 35.0);
  o.reference_lat = 0.5;
  // A reference latitude too near the equator is raised to 10.
  EXPECT_DOUBLE_EQ(std::get<LambertConformal>(resolved_projector(lat, lon, o).value).reference_lat, 10.0);

  o.projection = Spec::polar_stereographic(false, 60, -105);
  const auto ps = std::get<PolarStereographicProjector>(resolved_projector(lat, lon, o).value);
  EXPECT_DOUBLE_EQ(ps.k0, (std::sin(60 * std::numbers::pi / 180) + 1) / 2);

  // The true latitude is limited to 85: cos 89.9 is about 0.0017 and would shrink the map to
  // almost nothing, while cos 85 is about 0.087.
  o.projection = Spec::mercator(89.9, 0);
  EXPECT_DOUBLE_EQ(std::get<MercatorProjector>(resolved_projector(lat, lon, o).value).scale,
                   std::cos(85 * std::numbers::pi / 180));

  o.projection = Spec::geographic();
  // West is greater than east, so the box crosses the date line and is 20 degrees wide, centred on
  // 180 and not on 0.
  o.bounds = projected_map::Bounds{170, -170, 0, 10};
  EXPECT_DOUBLE_EQ(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, 180.0);
  // Both edges are the same meridian, yet the box must count as the full circle centred on 0, not
  // as a sliver at 180.
  o.bounds = projected_map::Bounds{-180, 180, -90, 90};
  EXPECT_DOUBLE_EQ(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, 0.0);
  // Without bounds the centre comes from the grid's own longitudes, midway between -100 and -90.
  o.bounds.reset();
  EXPECT_NEAR(std::get<GeographicProjector>(resolved_projector(lat, lon, o).value).central_lon, -95.0, 1e-9);
}


// Bit for bit, points and extent.
void expect_same_frame(const projected_map::ProjectedMap& a, const projected_map::ProjectedMap& b) {
  // Stops before memcmp could read past a shorter x buffer. It leaves only this helper, not the
  // test that called it.
  ASSERT_EQ(a.x.size(), b.x.size());
  // Comparing bytes tells -0 from 0 and lets identical NaNs match, neither of which == would do.
  EXPECT_EQ(std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(double)), 0);
  EXPECT_EQ(a.x_min, b.x_min);
  EXPECT_EQ(a.x_max, b.x_max);
  EXPECT_EQ(a.y_min, b.y_min);
  EXPECT_EQ(a.y_max, b.y_max);
}

// Projection and bounds are fixed, so two calls differ only in the aspect passed in.
projected_map::ProjectedMapOptions frame_options(double aspect) {
  projected_map::ProjectedMapOptions o;
  o.projection = Spec::lambert(38.5, 38.5, -97.5);
  o.bounds = projected_map::Bounds{-110, -90, 30, 45};
  o.target_aspect = aspect;
  o.basemap.reset();
  return o;
}

TEST(FrameStore, OneFitPerGridAndOptions) {
  const auto [lat, lon] = grid(25, 50, -120, -75);
  projected_map::FrameStore store;
  const auto first = store.get_or_build(lat, lon, frame_options(1.4));
  expect_same_frame(first, projected_map::build_projected_map_with_options(lat, lon, frame_options(1.4)));

  // The same coordinates held elsewhere are the same grid.
  const std::vector<float> lat_copy = lat, lon_copy = lon;
  // The copies live at other addresses, so a shared buffer shows that the lookup goes by
  // coordinate values and not by pointers.
  EXPECT_TRUE(store.get_or_build(lat_copy, lon_copy, frame_options(1.4)).x.shares(first.x));

  // Anything that changes the frame is fitted afresh: another aspect or projection, a point
  // moved, or a longitude of -0 where the grid had 0.
  struct Case {
    const char* what;
    std::vector<float> lat, lon;
    projected_map::ProjectedMapOptions options;
  };
  auto moved = lon;
  // Large enough to survive rounding: near -91.9 neighbouring floats are about 7.6e-6 apart.
  moved[5] += 1e-3f;
  auto signed_zero = lon;
  signed_zero[0] = 0.0f;
  std::vector<Case> cases = {{"aspect", lat, lon, frame_options(1.8)},
                             {"projection", lat, lon, frame_options(1.4)},
                             {"moved point", lat, moved, frame_options(1.4)},
                             {"zero", lat, signed_zero, frame_options(1.4)},
                             {"negative zero", lat, signed_zero, frame_options(1.4)}};
  // Until this line the case equals the first request and would share its frame.
  cases[1].options.projection = Spec::geographic();
  // 0.0f == -0.0f holds, so only a comparison of bits can keep this case apart from the one before
  // it.
  cases[4].lon[0] = -0.0f;
  for (const auto& c : cases) {
    const auto got = store.get_or_build(c.lat, c.lon, c.options);
    EXPECT_FALSE(got.x.shares(first.x)) << c.what;
    expect_same_frame(got, projected_map::build_projected_map_with_options(c.lat, c.lon, c.options));
  }
  // The loop compared each case with the first frame only; this compares the two zeros with each
  // other.
  const auto zero = store.get_or_build(cases[3].lat, cases[3].lon, cases[3].options);
  EXPECT_FALSE(zero.x.shares(store.get_or_build(cases[4].lat, cases[4].lon, cases[4].options).x));
}

// Callers on the pool's own threads ask for one frame whose fit runs on the pool in blocks.
TEST(FrameStore, PoolCallersShareOneFitAndAFailedFitLeavesNothing) {
  // 90,000 points, from 25 to about 48.9 north and from -120 to about -75.2.
  std::vector<float> lat, lon;
  for (int j = 0; j < 300; ++j) {
    for (int i = 0; i < 300; ++i) {
      lat.push_back(25.0f + 0.08f * static_cast<float>(j));
      lon.push_back(-120.0f + 0.15f * static_cast<float>(i));
    }
  }
  projected_map::FrameStore store;
  std::vector<projected_map::ProjectedMap> got(64);
  // While a TBB thread waits for its inner blocks it may pick up another outer iteration and enter
  // get_or_build again, so a plain lock held across the fit could deadlock here. Each iteration
  // writes its own slot, so got needs no lock.
  oneapi::tbb::parallel_for(std::size_t{0}, got.size(),
                            [&](std::size_t i) { got[i] = store.get_or_build(lat, lon, frame_options(1.4)); });
  for (const auto& frame : got) EXPECT_TRUE(frame.x.shares(got.front().x));
  expect_same_frame(got.front(), projected_map::build_projected_map_with_options(lat, lon, frame_options(1.4)));

  const std::vector<float> nowhere(lat.size(), std::nanf(""));
  // The second attempt shows that the first failure left no entry behind for a later caller to
  // receive or wait on.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(store.get_or_build(nowhere, nowhere, frame_options(1.4)), ProjectionError);
  }
  // The failures must not have displaced the good frame either.
  EXPECT_TRUE(store.get_or_build(lat, lon, frame_options(1.4)).x.shares(got.front().x));
}

}  // namespace
}  // namespace ombrix_render::projection
