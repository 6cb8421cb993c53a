/*
 * Generates a small global GRIB file with a Python script once for the suite, then reads it in
 * three ways. The surface and pressure decoders and the field extraction work on the bytes held in
 * memory, while ecCodes reads the same file by its path. Decoded values are matched to ecCodes by
 * latitude and longitude, because the two sides order their points differently. The extraction is
 * then compared with the surface decode index by index, so it relies on the earlier checks for its
 * meaning.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>

#include "grib_reference.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"

namespace ombrix_products::gridded {
namespace {

namespace fs = std::filesystem;
using testing_reference::eccodes_field;

// 36 columns of 10 degrees cover 0 to 350 without repeating a meridian, and 19 rows include both
// poles. Both must agree with --nx and --ny in the script's command.
constexpr std::size_t kNx = 36, kNy = 19;  // every 10 degrees

// A GFS-like global file stored from 0 to 350 east and from the south pole northwards.
class GlobalDecodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder.
    root_ = new fs::path(fs::path(OMBRIX_TEST_BINARY_DIR) / ("global-" + std::to_string(::getpid())));
    const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                                "/tests/fixtures/make_model_archive.py --root '" + root_->string() +
                                "' --model gfs --hours 6 --nx 36 --ny 19 --levels 1000,500 --south-to-north > /dev/null";
    // root_ is set before this check, so teardown can dereference it even when the script fails.
    // The other two pointers are then still null, and deleting null does nothing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    grib_ = new fs::path(*root_ / "aws/gfs.20240610/18/atmos/gfs.t18z.pgrb2.0p25.f006");
    std::ifstream in(*grib_, std::ios::binary);
    bytes_ = new std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_, delete grib_, delete bytes_;
  }

  static inline fs::path* root_ = nullptr;
  static inline fs::path* grib_ = nullptr;
  static inline std::vector<std::uint8_t>* bytes_ = nullptr;
};

// ecCodes' value at each (latitude, longitude), longitudes in (-180, 180].
std::map<std::pair<long, long>, double> by_point(const testing_reference::ReferenceField& f) {
  std::map<std::pair<long, long>, double> out;
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    // 190 becomes -170, while exactly 180 stays 180, the form the decoders give the date line.
    const double lon = f.longitudes[i] > 180 ? f.longitudes[i] - 360 : f.longitudes[i];
    // Rounding to whole degrees gives exact integer keys, so tiny differences between the
    // coordinates of the two readers cannot make a lookup miss.
    out[{std::lround(f.latitudes[i]), std::lround(lon)}] = f.values[i];
  }
  return out;
}

TEST_F(GlobalDecodeTest, DecodesNorthToSouthWithRowsEndingAtTheDateLine) {
  const SurfaceFields s = load_or_decode_surface({}, *bytes_, {}, false).value;
  ASSERT_EQ(s.nx, kNx);
  ASSERT_EQ(s.ny, kNy);
  EXPECT_EQ(s.projection, (ombrix_core::GridProjection{ombrix_core::grid_projection::LatitudeLongitude{}}));
  for (std::size_t j = 0; j < kNy; ++j) {
    EXPECT_DOUBLE_EQ(s.lat_deg[j * kNx], 90.0 - 10.0 * static_cast<double>(j));
    // 35 steps of 10 degrees lead from -170 to 180, so the date line closes a row and never opens
    // it as -180.
    EXPECT_DOUBLE_EQ(s.lon_deg[j * kNx], -170.0);
    EXPECT_DOUBLE_EQ(s.lon_deg[j * kNx + kNx - 1], 180.0);
    for (std::size_t i = 1; i < kNx; ++i) ASSERT_LT(s.lon_deg[j * kNx + i - 1], s.lon_deg[j * kNx + i]);
  }

  const auto t2 = by_point(eccodes_field(*grib_, 0, 0, 0, 103, 2));
  const auto u10 = by_point(eccodes_field(*grib_, 0, 2, 2, 103, 10));
  const auto t500 = by_point(eccodes_field(*grib_, 0, 0, 0, 100, 50000));
  const PressureFields p = decode_pressure_with_shape(*bytes_).fields;
  ASSERT_EQ(p.pressure_levels_hpa, (std::vector<double>{1000, 500}));
  const std::size_t n = kNx * kNy;
  // A step of 7 shares no factor with the 36 columns, so the 98 sampled points touch every column
  // and every row.
  for (std::size_t i = 0; i < n; i += 7) {
    const std::pair<long, long> point{std::lround(s.lat_deg[i]), std::lround(s.lon_deg[i])};
    EXPECT_NEAR(s.t2_k[i], t2.at(point), 1e-9) << point.first << "," << point.second;
    EXPECT_NEAR(s.u10_ms[i], u10.at(point), 1e-9) << point.first << "," << point.second;
    // The volume is stored level by level, so n + i is point i of the second level, 500 hPa. The
    // decoder gives Celsius where ecCodes gives kelvin.
    EXPECT_NEAR(p.temperature_c_3d[n + i], t500.at(point) - 273.15, 1e-9) << point.first << "," << point.second;
  }

  // The selector extraction orients its fields the same way: value i is point i everywhere.
  const ombrix_core::FieldSelector t2m{ombrix_core::CanonicalField::Temperature,
                                       ombrix_core::VerticalSelector::height_above_ground_m(2)};
  const auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(ombrix_core::ModelId::Gfs, *bytes_, {&t2m, 1});
  ASSERT_EQ(extracted.fields.size(), 1u);
  const auto& field = extracted.fields[0];
  ASSERT_EQ(field.values.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    // Equality is exact: the extraction must hold the decoder's double rounded once to float.
    ASSERT_EQ(field.values[i], static_cast<float>(s.t2_k[i])) << i;
    ASSERT_EQ(field.grid.lon_deg[i], static_cast<float>(s.lon_deg[i])) << i;
    ASSERT_EQ(field.grid.lat_deg[i], static_cast<float>(s.lat_deg[i])) << i;
  }
}

}  // namespace
}  // namespace ombrix_products::gridded
