// ABI and GLM files written by netCDF4 and h5py (tests/fixtures/make_goes_files.py),
// read back and compared with what netCDF4 and pyproj make of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ombrix_products/error.hpp"
#include "goes_fixtures.hpp"
#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_products/satellite/netcdf.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/error.hpp"
#include "stratafile/file.hpp"

namespace {

namespace goes = ombrix_products::satellite::goes;
namespace netcdf = ombrix_products::satellite::netcdf;
namespace geostationary = ombrix_products::satellite::geostationary;
namespace sabi = ombrix_products::satellite::abi;

using goes_fixtures::failure_of;
using goes_fixtures::manifest;

std::string file(const std::string& key) { return manifest().at(key).get<std::string>(); }

template <class T>
std::vector<T> oracle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// netCDF4 scales and adds in single precision, this reader in double before
// rounding once: the two may part by a unit in the last place of the larger
// of the product and the offset (`offset` bounds the offset's size), never
// more. Masks agree exactly.
void expect_matches_netcdf4(const std::vector<float>& got, const std::vector<float>& want, const std::string& what,
                            float offset, bool has_fill = true) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t mismatched = 0, masked = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (std::isnan(want[k])) {
      ++masked;
      if (!std::isnan(got[k])) ++mismatched;
    } else if (!(std::fabs(got[k] - want[k]) <= (std::fabs(want[k]) + offset) * 1.2e-7f)) {
      ++mismatched;
      if (mismatched < 5) ADD_FAILURE() << what << " at " << k << ": " << got[k] << " vs " << want[k];
    }
  }
  EXPECT_EQ(mismatched, 0u) << what;
  if (has_fill) {
    EXPECT_GT(masked, 0u) << what << ": the fixture has fill pixels";
  }
}

TEST(AbiFiles, SceneAndFieldMatchNetcdf4) {
  for (const char* key : {"conus", "unsigned16", "classic"}) {
    const auto path = file(key);
    const auto field = sabi::read_goes_abi_field(path, "CMI");
    const auto& scene = field.scene;
    const auto x = oracle<float>(path + ".x.f32");
    const auto y = oracle<float>(path + ".y.f32");
    ASSERT_EQ(scene.nx, x.size());
    ASSERT_EQ(scene.ny, y.size());
    expect_matches_netcdf4(std::vector<float>(scene.x.begin(), scene.x.end()), x, "x", 0.16f, false);
    expect_matches_netcdf4(std::vector<float>(scene.y.begin(), scene.y.end()), y, "y", 0.16f, false);
    expect_matches_netcdf4(field.values, oracle<float>(path + ".cmi.f32"), key, 128.0f);
    EXPECT_EQ(scene.sector, sabi::AbiSector(sabi::AbiSector::Kind::Conus));
    EXPECT_EQ(scene.product, "ABI-L2-CMIPC");
    EXPECT_EQ(scene.semi_major_axis, 6378137.0);
    EXPECT_EQ(scene.semi_minor_axis, 6356752.31414);
    EXPECT_EQ(scene.perspective_point_height, 35786023.0);
    EXPECT_EQ(scene.sweep_angle_axis, geostationary::SweepAngleAxis::X);
  }
  const auto conus = sabi::read_goes_abi_field(file("conus"), "CMI");
  EXPECT_EQ(conus.scene.longitude_of_projection_origin, -137.0);
  EXPECT_EQ(conus.scene.satellite.as_str(), "G18");
  EXPECT_EQ(conus.scene.channel, 13);
  EXPECT_EQ(conus.units, "K");
}

// The ABI coordinate variables are dimension scales, which the NetCDF-4 view
// keeps as dimensions only: they come through the HDF5 reader, unpacked alike.
TEST(AbiFiles, HdfOnlyVariablesReadThroughTheFallback) {
  const auto path = file("conus");
  const auto nc = netcdf::open_goes_netcdf_lossy(path);
  EXPECT_FALSE(nc.variable("x"));
  const auto x = netcdf::read_scaled_f32(nc, "x");
  expect_matches_netcdf4(x.values, oracle<float>(path + ".x.f32"), "x", 0.16f, false);
  EXPECT_EQ(x.shape, std::vector<std::size_t>{250});
  EXPECT_EQ(x.units, "rad");

  const auto extras = netcdf::open_goes_netcdf_lossy(file("hdf5_extras"));
  EXPECT_FALSE(extras.variable("half"));
  EXPECT_EQ(failure_of([&] { netcdf::read_scaled_f32(extras, "text"); }),
            "NetCDF read error: type mismatch: expected numeric type, got String");
  for (const char* name : {"half", "int24"}) {
    const auto message = failure_of([&] { netcdf::read_scaled_f32(extras, name); });
    EXPECT_EQ(message.rfind(std::string("unsupported HDF5 numeric dataset type for ") + name + ": ", 0), 0u)
        << message;
  }
  const auto missing = failure_of([&] { netcdf::read_scaled_f32(extras, "nowhere"); });
  EXPECT_NE(missing.find("nowhere"), std::string::npos) << missing;
  EXPECT_THROW(netcdf::read_scaled_f32(extras, "nowhere"), stratafile::error::Error);

  // The packed band: scale 0.5, offset 100, fill 255, valid range [0, 200].
  const auto band = netcdf::read_scaled_f32(extras, "band");
  ASSERT_EQ(band.values.size(), 6u);
  EXPECT_EQ(band.values[0], 105.0f);
  EXPECT_TRUE(std::isnan(band.values[1]));  // fill
  EXPECT_TRUE(std::isnan(band.values[2]));  // 201: above the range
  EXPECT_TRUE(std::isnan(band.values[3]));  // -1: below it
  EXPECT_EQ(band.values[4], 200.0f);
  EXPECT_EQ(band.values[5], 103.5f);
  EXPECT_EQ(band.units, "K");
  EXPECT_EQ(band.shape, (std::vector<std::size_t>{2, 3}));
}

TEST(AbiFiles, Hdf5DatasetValuesAndAttributes) {
  const auto h5 = stratafile::Hdf5File::open_with_options(file("hdf5_extras"));
  const auto band = h5.dataset("band");
  EXPECT_EQ(netcdf::hdf5_dataset_values_f64(band), (std::vector<double>{10, 255, 201, -1, 200, 7}));
  EXPECT_EQ(netcdf::hdf5_attr_f64(band, "scale_factor"), 0.5);
  EXPECT_EQ(netcdf::hdf5_attr_f64(band, "_FillValue"), 255.0);
  EXPECT_FALSE(netcdf::hdf5_attr_f64(band, "units"));  // text
  EXPECT_FALSE(netcdf::hdf5_attr_f64(band, "absent"));
  const auto message = failure_of([&] { netcdf::hdf5_dataset_values_f64(h5.dataset("half")); });
  EXPECT_EQ(message.rfind("unsupported HDF5 numeric dataset type for ", 0), 0u) << message;
}

// Chunks never written read as the fill value, in a window as in a whole read.
TEST(AbiFiles, WindowOverUnwrittenChunks) {
  const auto nc = netcdf::open_goes_netcdf_lossy(file("hdf5_extras"));
  const auto whole = netcdf::read_scaled_f32(nc, "sparse");
  ASSERT_EQ(whole.shape, (std::vector<std::size_t>{10, 12}));
  EXPECT_EQ(whole.values[5], 20000.0f);  // 40000 as an unsigned count
  EXPECT_TRUE(std::isnan(whole.values[4]));
  EXPECT_EQ(whole.values[9 * 12 + 11], 2.0f);
  const netcdf::GridWindow windows[] = {{0, 10, 0, 12}, {2, 7, 3, 8}, {9, 1, 10, 2}, {4, 4, 0, 5}, {1, 9, 0, 12, 4, 5}};
  for (const auto& w : windows) {
    const auto part = netcdf::read_scaled_f32_window(nc, "sparse", w);
    ASSERT_EQ(part.shape, (std::vector<std::size_t>{w.kept_rows(), w.kept_cols()}));
    for (std::size_t r = 0; r < w.kept_rows(); ++r) {
      for (std::size_t c = 0; c < w.kept_cols(); ++c) {
        const float a = part.values[r * w.kept_cols() + c];
        const float b = whole.values[(w.row0 + r * w.row_step) * 12 + w.col0 + c * w.col_step];
        EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << r << "," << c;
      }
    }
  }
  const auto message = failure_of([&] { netcdf::read_scaled_f32_window(nc, "x", {0, 1, 0, 1}); });
  EXPECT_EQ(message, "GOES variable x has shape [8]: a window needs two axes");
}

// A window reads only its chunks and holds exactly the whole read's values there; a
// thinned window exactly the whole read's values at its kept rows and columns, whether
// the steps stay inside a chunk, cross chunks or skip whole chunks (compressed chunked
// and classic contiguous storage alike).
TEST(AbiFiles, WindowEqualsTheWholeReadThere) {
  struct Case {
    const char* file;
    netcdf::GridWindow window;
  };
  const Case cases[] = {
      {"conus", {0, 150, 0, 250}},         {"conus", {37, 70, 101, 90}},       {"conus", {149, 1, 249, 1}},
      {"conus", {64, 64, 0, 64}},          {"conus", {37, 70, 101, 90, 3, 2}}, {"conus", {0, 150, 0, 250, 1, 7}},
      {"conus", {5, 140, 3, 240, 64, 97}}, {"conus", {149, 1, 0, 250, 4, 1}},  {"classic", {0, 40, 0, 60, 2, 3}},
      {"classic", {7, 20, 11, 30}},        {"classic", {7, 20, 11, 30, 6, 29}},
  };
  for (const auto& [key, w] : cases) {
    SCOPED_TRACE(std::string(key) + fmt::format(" {} {} {} {} {} {}", w.row0, w.rows, w.col0, w.cols, w.row_step, w.col_step));
    const auto path = file(key);
    const auto whole = sabi::read_goes_abi_field(path, "CMI");
    const auto [lat, lon] = whole.scene.lat_lon_mesh();
    const auto part = sabi::read_goes_abi_field_window(path, "CMI", w);
    ASSERT_EQ(part.scene.nx, (w.cols - 1) / w.col_step + 1);
    ASSERT_EQ(part.scene.ny, (w.rows - 1) / w.row_step + 1);
    const auto [plat, plon] = part.scene.lat_lon_mesh();
    for (std::size_t r = 0; r < part.scene.ny; ++r) {
      for (std::size_t c = 0; c < part.scene.nx; ++c) {
        const std::size_t k = (w.row0 + r * w.row_step) * whole.scene.nx + w.col0 + c * w.col_step;
        const std::size_t p = r * part.scene.nx + c;
        const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        ASSERT_TRUE(same(part.values[p], whole.values[k])) << r << "," << c;
        ASSERT_TRUE(same(plat[p], lat[k]) && same(plon[p], lon[k])) << r << "," << c;
      }
    }
  }
  const auto path = file("conus");
  for (const auto& w : {netcdf::GridWindow{140, 11, 0, 5}, netcdf::GridWindow{0, 0, 0, 5},
                        netcdf::GridWindow{0, 5, 250, 1}}) {
    EXPECT_NE(failure_of([&] { sabi::read_goes_abi_field_window(path, "CMI", w); }).find("lies outside GOES variable"),
              std::string::npos);
  }
}

// pyproj's inverse geostationary projection of the same single-precision scan angles.
TEST(AbiFiles, MeshMatchesPyproj) {
  for (const char* key : {"conus", "fulldisk", "fulldisk_sweep_y"}) {
    const auto path = file(key);
    const auto scene = sabi::read_goes_abi_scene(path);
    const auto [lat, lon] = scene.lat_lon_mesh();
    const auto want_lat = oracle<double>(path + ".lat.f64");
    const auto want_lon = oracle<double>(path + ".lon.f64");
    ASSERT_EQ(lat.size(), want_lat.size()) << key;
    std::size_t off_disc = 0, worse = 0;
    for (std::size_t k = 0; k < lat.size(); ++k) {
      if (std::isnan(want_lat[k])) {
        ++off_disc;
        EXPECT_TRUE(std::isnan(lat[k]) && std::isnan(lon[k])) << key << " " << k;
        continue;
      }
      double dlon = std::fabs(lon[k] - want_lon[k]);
      dlon = std::min(dlon, 360.0 - dlon);
      if (!(std::fabs(lat[k] - want_lat[k]) <= 1e-4 && dlon <= 1e-4)) {
        if (++worse < 4) {
          ADD_FAILURE() << key << " at " << k << ": " << lat[k] << "," << lon[k] << " vs " << want_lat[k] << ","
                        << want_lon[k];
        }
      }
    }
    EXPECT_EQ(worse, 0u) << key;
    if (std::string(key) != "conus") {
      EXPECT_GT(off_disc, 0u) << key << ": the fixture reaches past the limb";
    }
  }
}

TEST(AbiFiles, BadFiles) {
  EXPECT_EQ(failure_of([&] { sabi::read_goes_abi_scene(file("no_projection")); }),
            "variable not found: goes_imager_projection");
  // The axes are read first: an empty one fails before the projection is looked up.
  EXPECT_EQ(failure_of([&] { sabi::read_goes_abi_scene(file("empty_axes")); }),
            "GOES ABI file has empty fixed grid axes: " + file("empty_axes"));
  EXPECT_EQ(failure_of([&] { sabi::read_goes_abi_scene(file("text_semi_minor")); }),
            "missing numeric projection attribute: semi_minor_axis");
  EXPECT_EQ(failure_of([&] { sabi::read_goes_abi_field(file("conus"), "DQF_missing"); }).find("DQF_missing") !=
                std::string::npos,
            true);
  // The name is read before the file is opened.
  EXPECT_EQ(failure_of([&] { sabi::read_goes_abi_scene("/nonexistent/XX_ABI_G16_s_e_c.nc"); }),
            "GOES filename missing OR product prefix: XX_ABI_G16_s_e_c");
  // 30000 x 30000 declared, nothing written: refused from the lengths, before any allocation.
  const auto over = file("over_ceiling");
  const auto message = failure_of([&] { sabi::read_goes_abi_field(over, "CMI"); });
  EXPECT_EQ(message.rfind("GOES ABI fixed grid 30000x30000 exceeds the 470716416 points", 0), 0u) << message;
  const auto nc = netcdf::open_goes_netcdf_lossy(over);
  const auto direct = failure_of([&] { netcdf::read_scaled_f32(nc, "CMI"); });
  EXPECT_EQ(direct.rfind("GOES variable CMI declares 30000 x 30000 values", 0), 0u) << direct;
}

// GLM flash times are unsigned 16-bit counts stored as int16: the same rule
// reads them as netCDF4 does, offsets past 32767 counts included.
TEST(GlmFiles, PackedOffsetsReadAsNetcdf4Does) {
  const auto path = manifest().at("glm").at(0).get<std::string>();
  const auto nc = netcdf::open_goes_netcdf_lossy(path);
  const auto offsets = netcdf::read_scaled_f32(nc, "flash_time_offset_of_first_event");
  const auto want = oracle<double>(path + ".offset.f64");
  ASSERT_EQ(offsets.values.size(), want.size());
  bool past_signed_range = false;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(offsets.values[k], want[k], 1e-5) << k;
    past_signed_range = past_signed_range || want[k] > (32767 * 0.00038147555 - 5.0);
  }
  EXPECT_TRUE(past_signed_range);
}

}  // namespace
