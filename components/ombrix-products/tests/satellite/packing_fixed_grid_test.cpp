// The unpack rule of packed variables and the fixed-grid navigation, on
// numbers small enough to check by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_products/satellite/netcdf.hpp"

namespace {

namespace goes = ombrix_products::satellite::goes;
namespace netcdf = ombrix_products::satellite::netcdf;
namespace geostationary = ombrix_products::satellite::geostationary;
namespace sabi = ombrix_products::satellite::abi;
using netcdf::PackingAttributes;
using netcdf::PackingRule;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to itself, so an expected NaN needs its own branch; EXPECT_EQ would fail
// even on a correct result. Other values, infinity included, must match exactly, with no
// tolerance.
void expect_same(float got, float want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

TEST(Packing, FillRangeScaleAndOffset) {
  PackingAttributes a;
  a.scale_factor = 0.5;
  a.add_offset = 100;
  a.fill_value = 255;
  a.valid_range = std::vector<double>{0, 200};
  // The 16 is the bit width of the stored signed integer. With no unsigned flag set it changes
  // nothing here, so -1 stays -1 and falls below the range.
  const auto rule = netcdf::packing_rule(a, 16);
  // The mask is decided on the raw value, before scaling: 10 gives 10 * 0.5 + 100 = 105, while 201
  // is masked although it would unpack to 200.5. Both ends of the range are valid, so 0 and 200
  // survive.
  const std::pair<double, float> cases[] = {
      {10, 105.0f}, {255, NAN}, {201, NAN}, {-1, NAN}, {200, 200.0f}, {0, 100.0f}, {kNaN, NAN}, {INFINITY, NAN}};
  for (const auto& [raw, want] : cases) expect_same(rule.unpack_f32(raw), want, std::to_string(raw));
}

TEST(Packing, FillWithinHalfAndDefaults) {
  PackingAttributes fill;
  fill.fill_value = 255;
  const auto rule = netcdf::packing_rule(fill, 0);
  // The fill matches within half a count: 254.6 is 0.4 away from 255 and is masked, 254.4 is 0.6
  // away and is kept.
  expect_same(rule.unpack_f32(254.6), NAN, "254.6 is the fill");
  expect_same(rule.unpack_f32(254.4), 254.4f, "254.4 is not");

  const auto plain = netcdf::packing_rule({}, 0);
  expect_same(plain.unpack_f32(3.25), 3.25f, "no packing");
  // The finiteness check applies to the raw double, not to the result. 1e300 is finite, so it
  // passes and becomes infinity when narrowed to float, whereas a raw infinity becomes NaN.
  expect_same(plain.unpack_f32(1e300), INFINITY, "overflows single precision");
  expect_same(plain.unpack_f32(-INFINITY), NAN, "raw infinity");

  PackingAttributes one_bound;
  // If the lone 5 were taken as a lower bound, -7 would be masked; a range needs two values to
  // count.
  one_bound.valid_range = std::vector<double>{5};
  expect_same(netcdf::packing_rule(one_bound, 0).unpack_f32(-7), -7.0f, "one value is no range");

  PackingAttributes nan_bounds;
  nan_bounds.fill_value = kNaN;
  nan_bounds.valid_range = std::vector<double>{kNaN, kNaN};
  expect_same(netcdf::packing_rule(nan_bounds, 0).unpack_f32(4), 4.0f, "NaN bounds mask nothing");
}

// GOES-R stores unsigned counts in signed types: with "_Unsigned" the raw
// values, the fill and the range are all read as unsigned of the same width.
TEST(Packing, UnsignedReinterpretsRawFillAndRange) {
  PackingAttributes a;
  a.scale_factor = 0.25;
  a.fill_value = -1;                               // 65535
  // Read as signed, this range would run from 0 down to -2 and admit nothing, so the bounds must
  // be reinterpreted along with the data.
  a.valid_range = std::vector<double>{0, -2};      // [0, 65534]
  a.unsigned_flag = "true";
  const auto rule = netcdf::packing_rule(a, 16);
  EXPECT_EQ(rule.unsigned_bits, 16u);
  // Adding 65536 to the negative values gives 65535, 65534 and 32768; 4095 and 0 are unchanged.
  // The scaled results, such as 65534 * 0.25 = 16383.5, are exact in float, so exact comparison
  // works.
  const std::int16_t raw[] = {-1, -2, -32768, 4095, 0};
  float out[5];
  rule.unpack_into<std::int16_t>(raw, out);
  expect_same(out[0], NAN, "fill 65535");
  expect_same(out[1], 65534 * 0.25f, "top of the range");
  expect_same(out[2], 32768 * 0.25f, "32768");
  expect_same(out[3], 4095 * 0.25f, "4095");
  expect_same(out[4], 0.0f, "0");
  // Doubles from a reader that widened the signed values follow the same rule.
  expect_same(rule.unpack_f32(-2), 65534 * 0.25f, "widened -2");

  // Only "true" (any case) on a signed integer type turns it on.
  a.unsigned_flag = "false";
  EXPECT_EQ(netcdf::packing_rule(a, 16).unsigned_bits, 0u);
  a.unsigned_flag = "True";
  // A width of 0 stands for a type that is not a signed integer, so the flag is ignored even when
  // it reads true.
  EXPECT_EQ(netcdf::packing_rule(a, 0).unsigned_bits, 0u);
  EXPECT_EQ(netcdf::packing_rule(a, 8).unsigned_bits, 8u);
}

// Builds a sphere of radius 1 with the viewer 1 above the surface, hence 2 from the centre. The
// scan angles x and y are in radians, lon0 in degrees.
sabi::GoesAbiScene sphere_scene(double lon0, std::vector<double> x, std::vector<double> y) {
  sabi::GoesAbiScene s;
  s.perspective_point_height = 1;
  s.semi_major_axis = 1;
  s.semi_minor_axis = 1;
  s.longitude_of_projection_origin = lon0;
  // The sizes must be taken before the vectors are moved into the scene below, as a moved-from
  // vector no longer reliably has its length.
  s.nx = x.size();
  s.ny = y.size();
  s.x = std::move(x);
  s.y = std::move(y);
  return s;
}

// Reads the first grid point as latitude, then longitude. The mesh must not be empty, or at()
// throws.
std::pair<float, float> point(const sabi::GoesAbiScene& scene) {
  const auto [lat, lon] = scene.lat_lon_mesh();
  return {lat.at(0), lon.at(0)};
}

TEST(FixedGrid, UnitSphereSeenFromTwiceItsRadius) {
  struct Case {
    double lon0, x, y;
    float lat, lon;
  };
  // For x = 0.3 the ray meets the sphere at asin(2 * sin 0.3) - 0.3 = 0.3323 rad, or 19.042
  // degrees. From lon0 = 170 that is 189.042, which wraps to -170.958. Longitude -180 is reported
  // as 180.
  const Case cases[] = {
      {0, 0.3, 0, 0.0f, 19.042141f},      {0, 0, 0.3, 19.042141f, 0.0f},
      {0, 0.1, 0.1, 5.818437f, 5.878141f}, {0, 0.6, 0, NAN, NAN},  // past the limb at asin(1/2)
      {170, 0.3, 0, 0.0f, -170.957855f},   {-137, 0, 0, 0.0f, -137.0f},
      {180, 0, 0, 0.0f, 180.0f},           {-180, 0, 0, 0.0f, 180.0f},
  };
  for (const auto& c : cases) {
    const auto [lat, lon] = point(sphere_scene(c.lon0, {c.x}, {c.y}));
    const auto what = "x=" + std::to_string(c.x) + " y=" + std::to_string(c.y) + " lon0=" + std::to_string(c.lon0);
    if (std::isnan(c.lat)) {
      EXPECT_TRUE(std::isnan(lat) && std::isnan(lon)) << what;
    } else {
      // Near 171 degrees adjacent floats are about 1.5e-5 apart, so this tolerance leaves room for
      // roughly one rounding step.
      EXPECT_NEAR(lat, c.lat, 2e-5) << what;
      EXPECT_NEAR(lon, c.lon, 2e-5) << what;
    }
  }
}

TEST(FixedGrid, BadProjectionNumbersAndAnglesGiveNaN) {
  const auto all_nan = [](const sabi::GoesAbiScene& s) {
    const auto [lat, lon] = s.lat_lon_mesh();
    // Starting from the size check keeps an unexpectedly empty mesh from passing as all NaN.
    bool nan = lat.size() == s.nx * s.ny && lon.size() == lat.size();
    for (std::size_t k = 0; k < lat.size(); ++k) nan = nan && std::isnan(lat[k]) && std::isnan(lon[k]);
    return nan;
  };
  auto s = sphere_scene(0, {0.0, 0.1}, {0.0});
  s.semi_minor_axis = kNaN;
  EXPECT_TRUE(all_nan(s));
  // The scene is rebuilt before each case so that a single bad number is tested at a time.
  s = sphere_scene(0, {0.0, 0.1}, {0.0});
  s.semi_major_axis = 0;
  EXPECT_TRUE(all_nan(s));
  s = sphere_scene(0, {0.0, 0.1}, {0.0});
  s.perspective_point_height = -1;  // H = 0
  EXPECT_TRUE(all_nan(s));
  s = sphere_scene(INFINITY, {0.0}, {0.0});
  EXPECT_TRUE(all_nan(s));

  // A NaN x blanks its column, a NaN y its row; point 4 is row 1, column 0.
  const auto grid = sphere_scene(0, {0.0, kNaN, 0.1, 0.2}, {0.0, 0.1, kNaN});
  const auto [lat, lon] = grid.lat_lon_mesh();
  ASSERT_EQ(lat.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    // Points are stored row by row, four to a row: k % 4 is the column and k / 4 the row. Column 1
    // has the NaN x, row 2 the NaN y.
    const bool blank = k % 4 == 1 || k / 4 == 2;
    EXPECT_EQ(std::isnan(lat[k]), blank) << k;
    EXPECT_EQ(std::isnan(lon[k]), blank) << k;
  }
  // asin(2 * sin 0.1) - 0.1 = 0.1010 rad, or about 5.788 degrees.
  EXPECT_NEAR(lat[4], 5.788f, 0.01f);  // the second row's first column: due north of the sub-satellite point
  EXPECT_EQ(lon[4], 0.0f);
  // An axis without points yields an empty mesh rather than an error.
  EXPECT_TRUE(sphere_scene(0, {}, {0.0}).lat_lon_mesh().first.empty());
}

// Sweep "y": the north-south angle is the outer one. An x-only angle still
// moves east (not north, as exchanging the angles would).
TEST(FixedGrid, SweepYKeepsTheGeometry) {
  auto s = sphere_scene(0, {0.3}, {0.0});
  s.sweep_angle_axis = geostationary::SweepAngleAxis::Y;
  auto [lat, lon] = point(s);
  EXPECT_NEAR(lat, 0.0f, 1e-6);
  EXPECT_NEAR(lon, 19.042141f, 2e-5);
  // Off the axes the two sweeps differ.
  auto x_sweep = sphere_scene(0, {0.2}, {0.2});
  // Copying the scene leaves the sweep axis as the sole difference between the two results.
  auto y_sweep = x_sweep;
  y_sweep.sweep_angle_axis = geostationary::SweepAngleAxis::Y;
  const auto [lat_x, lon_x] = point(x_sweep);
  const auto [lat_y, lon_y] = point(y_sweep);
  EXPECT_GT(std::fabs(lat_x - lat_y) + std::fabs(lon_x - lon_y), 0.1f);

  // Surrounding blanks and letter case are ignored. Text that is not recognised, such as an empty
  // string or "yy", falls back to X instead of failing.
  EXPECT_EQ(geostationary::parse_sweep_angle_axis(" Y "), geostationary::SweepAngleAxis::Y);
  EXPECT_EQ(geostationary::parse_sweep_angle_axis("y"), geostationary::SweepAngleAxis::Y);
  EXPECT_EQ(geostationary::parse_sweep_angle_axis("x"), geostationary::SweepAngleAxis::X);
  EXPECT_EQ(geostationary::parse_sweep_angle_axis(""), geostationary::SweepAngleAxis::X);
  EXPECT_EQ(geostationary::parse_sweep_angle_axis("yy"), geostationary::SweepAngleAxis::X);
}

TEST(FieldShape, LengthAndShapeAgainstTheGrid) {
  sabi::GoesAbiScene scene;
  scene.nx = 4;
  scene.ny = 3;
  // Returns the exception text, or an empty string when the field is accepted. Shape and value
  // count are passed separately, and the exact wording of the messages is part of what is tested.
  const auto check = [&](std::vector<std::size_t> shape, std::size_t count) -> std::string {
    netcdf::ScaledVariable v{"CMI", std::move(shape), std::vector<float>(count), std::nullopt};
    try {
      sabi::validate_field_shape(scene, v);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // Shapes list rows first, so [3, 4] fits nx = 4, ny = 3, while the message prints the grid as nx
  // by ny. A flat field of 12 values is also accepted.
  EXPECT_EQ(check({3, 4}, 12), "");
  EXPECT_EQ(check({12}, 12), "");
  // The count of 12 is right, but the axes are swapped; accepting it would scramble the rows.
  EXPECT_EQ(check({4, 3}, 12), "GOES ABI variable CMI shape [4, 3] does not match grid 4x3");
  EXPECT_EQ(check({11}, 11), "GOES ABI variable CMI length 11 does not match grid 4x3");
  // A leading dimension of 1 is not squeezed away, even though the 12 values would fill the grid.
  EXPECT_EQ(check({1, 3, 4}, 12), "GOES ABI variable CMI shape [1, 3, 4] does not match grid 4x3");
}

}  // namespace
