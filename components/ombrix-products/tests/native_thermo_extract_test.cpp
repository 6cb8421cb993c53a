// Native fields read from GRIB2 files that ecCodes wrote at test time (tests/fixtures/
// make_native_thermo.py).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ombrix_products/thermo_native/native_thermo.hpp"

namespace {

using ombrix_core::ModelId;
using ombrix_products::thermo_native::extract_native_thermo_field;
using ombrix_products::thermo_native::NativeThermoKind;
using ombrix_products::thermo_native::NativeThermoSemantics;

std::vector<std::uint8_t> fixture(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(OMBRIX_NATIVE_THERMO_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 1-degree global field stored 0..359 east comes out with every row running -179..180, the
// values moved along with their points, whichever way the rows were stored.
TEST(NativeThermoExtract, GlobalGridComesOutNorthToSouthFromMinus179To180) {
  for (const char* name : {"gfs_global.grib2", "gfs_global_s2n.grib2"}) {
    SCOPED_TRACE(name);
    const auto bytes = fixture(name);
    const auto field = extract_native_thermo_field(ModelId::Gfs, NativeThermoKind::SurfaceCape, bytes);
    ASSERT_TRUE(field.has_value());
    ASSERT_EQ(field->grid.nx, 360u);
    ASSERT_EQ(field->grid.ny, 181u);
    EXPECT_EQ(field->units, "J/kg");
    EXPECT_EQ(field->label, "surface CAPE");
    EXPECT_EQ(field->fetch_product, "pgrb2.0p25");
    for (std::size_t j = 0; j < 181; ++j) {
      for (std::size_t c = 0; c < 360; ++c) {
        const std::size_t k = j * 360 + c;
        const std::size_t source_column = (181 + c) % 360;
        ASSERT_FLOAT_EQ(field->grid.lat_deg[k], 90.0f - static_cast<float>(j)) << k;
        ASSERT_FLOAT_EQ(field->grid.lon_deg[k], -179.0f + static_cast<float>(c)) << k;
        ASSERT_DOUBLE_EQ(field->values[k], 1000.0 * static_cast<double>(j) + static_cast<double>(source_column)) << k;
      }
    }
  }
}

TEST(NativeThermoExtract, ColumnsStoredEastToWestAreRefusedNotMirrored) {
  const auto bytes = fixture("gfs_east_to_west.grib2");
  try {
    (void)extract_native_thermo_field(ModelId::Gfs, NativeThermoKind::SurfaceCape, bytes);
    FAIL() << "an east-to-west grid was read";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("scanning mode 0x80"), std::string::npos) << e.what();
  }
}

TEST(NativeThermoExtract, LayerLevelMatchesWithinAQuarterPascal) {
  const auto bytes = fixture("hrrr_layers.grib2");
  const auto ml = extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::MixedLayerCape, bytes);
  ASSERT_TRUE(ml.has_value());
  // 9000.3 is passed over, 9000.2 taken.
  EXPECT_EQ(ml->values, std::vector<double>(12, 222.0));
  EXPECT_NEAR(ml->level_value, 9000.2, 1e-9);
  EXPECT_EQ(ml->label, "90-0 mb CAPE");
  EXPECT_EQ(ml->semantics, NativeThermoSemantics::ProxyEquivalent);
  const auto mu = extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::MostUnstableCape, bytes);
  ASSERT_TRUE(mu.has_value());
  EXPECT_EQ(mu->values, std::vector<double>(12, 333.0));
  EXPECT_EQ(mu->grid.nx, 4u);
  EXPECT_FLOAT_EQ(mu->grid.lon_deg[0], -100.0f);
  EXPECT_FLOAT_EQ(mu->grid.lat_deg[0], 40.0f);
  // No 90-0 mb CIN in the file; no LCL candidate for GFS at all.
  EXPECT_FALSE(extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::MixedLayerCin, bytes).has_value());
  EXPECT_FALSE(extract_native_thermo_field(ModelId::Gfs, NativeThermoKind::SurfaceLcl, bytes).has_value());
}

// The LCL message is a geopotential height above sea level: with the file's terrain it comes out
// above ground and exact, without it above sea level and labelled a proxy.
TEST(NativeThermoExtract, LclHeightIsMeasuredFromTheGround) {
  const auto with_terrain =
      extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::SurfaceLcl, fixture("hrrr_lcl.grib2"));
  ASSERT_TRUE(with_terrain.has_value());
  EXPECT_EQ(with_terrain->units, "m");
  EXPECT_EQ(with_terrain->semantics, NativeThermoSemantics::ExactEquivalent);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(with_terrain->values[i], 1500.0 + i - 100.0 * i) << i;

  const auto without =
      extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::SurfaceLcl, fixture("hrrr_lcl_no_terrain.grib2"));
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->units, "gpm");
  EXPECT_EQ(without->semantics, NativeThermoSemantics::ProxyEquivalent);
  EXPECT_DOUBLE_EQ(without->values[5], 1505.0);
}

TEST(NativeThermoExtract, BadBytesAreErrors) {
  const std::string text = "not a GRIB file at all";
  const std::vector<std::uint8_t> not_grib(text.begin(), text.end());
  EXPECT_ANY_THROW((void)extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::SurfaceCape, not_grib));
  // Nothing at all: no message, so no field.
  EXPECT_FALSE(extract_native_thermo_field(ModelId::Hrrr, NativeThermoKind::SurfaceCape, {}).has_value());
  // 12 values for a 5 x 3 grid; a grid without rows.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"shape_mismatch.grib2",
       "native surface CAPE message (grid template 0) gives 15 coordinates and 12 values for a 5x3 grid"},
      {"unstructured.grib2", "invalid grid shape: nx=0, ny=0"},
  };
  for (const auto& c : cases) {
    try {
      (void)extract_native_thermo_field(ModelId::Gfs, NativeThermoKind::SurfaceCape, fixture(c.file));
      ADD_FAILURE() << c.file << " was read";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.file;
    }
  }
}

}  // namespace
