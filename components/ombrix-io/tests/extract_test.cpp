/*
 * Runs field extraction on GRIB files from the test binary directory and compares grids, values
 * and units with known numbers. An extraction test reads a file into memory, passes it on with a
 * model and a list of selectors, and looks at the returned fields and missing lists or at the
 * thrown IoError. The expected values come from the formulas the files were written with or from a
 * JSON listing by ecCodes. The last test needs no file and checks level matching directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include "ombrix_io/error.hpp"
#include "ombrix_io/extract.hpp"

namespace {

using ombrix_core::CanonicalField;
using ombrix_core::FieldSelector;
using ombrix_core::VerticalSelector;
using ombrix_io::IoError;
using ombrix_io::extract_fields_partial_from_model_bytes;
namespace gp = ombrix_core::grid_projection;

const std::string kDir = std::string(OMBRIX_TEST_BINARY_DIR) + "/extraction_files/";
const FieldSelector kT2m{CanonicalField::Temperature, VerticalSelector::height_above_ground_m(2)};
const FieldSelector kZ500{CanonicalField::GeopotentialHeight, VerticalSelector::isobaric_hpa(500)};
const FieldSelector kZ850{CanonicalField::GeopotentialHeight, VerticalSelector::isobaric_hpa(850)};
const FieldSelector kGust{CanonicalField::WindGust, VerticalSelector::height_above_ground_m(10)};

// A file that can't be opened marks the test failed and yields an empty vector. EXPECT is used
// because a fatal ASSERT needs a function that returns void.
std::vector<std::uint8_t> read_file(const std::string& name) {
  std::ifstream in(kDir + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << kDir + name;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parsed on the first call and shared afterwards, so the returned reference stays valid. A missing
// or malformed file makes the parse throw. Entries are looked up by GRIB file name, then by
// position.
const nlohmann::json& expected() {
  static const nlohmann::json doc = [] {
    std::ifstream in(kDir + "expected.json");
    return nlohmann::json::parse(in);
  }();
  return doc;
}

// Returns the thrown IoError so that a test can check its kind and text; an exception of another
// type passes through. If nothing is thrown, the failure is recorded first, and the final return
// just lets the caller go on.
IoError extraction_error(ombrix_core::ModelId model, const std::vector<std::uint8_t>& bytes,
                         const std::vector<FieldSelector>& selectors) {
  try {
    extract_fields_partial_from_model_bytes(model, bytes, selectors);
  } catch (const IoError& e) {
    return e;
  }
  ADD_FAILURE() << "extraction succeeded";
  return IoError::grib("none");
}

TEST(Extraction, GlobalGridComesOutNorthToSouthFromTheDateLine) {
  const auto out = extract_fields_partial_from_model_bytes(ombrix_core::ModelId::Gfs, read_file("global_sn.grib2"),
                                                           std::vector{kT2m, kZ500, kZ850, kGust, kT2m});
  // Five selectors give four fields and one miss. Found fields keep the order of the request with
  // the miss left out, so the gust, asked for fourth, is at index 2.
  ASSERT_EQ(out.fields.size(), 4u);
  ASSERT_EQ(out.missing.size(), 1u);
  EXPECT_EQ(out.missing[0], kZ850);  // stored at 850.3 hPa: too far from 850
  EXPECT_EQ(out.fields[1].selector, kZ500);  // stored at 500.1 hPa: close enough
  EXPECT_EQ(out.fields[1].values[0], 5500.0f);
  EXPECT_EQ(out.fields[2].values[0], 12.5f);  // a surface gust serves the 10 m gust
  EXPECT_EQ(out.fields[2].units, "m/s");

  const auto& t = out.fields[0];
  EXPECT_EQ(out.fields[3].values, t.values);  // the same message serves a repeated selector
  EXPECT_EQ(t.units, "K");
  ASSERT_EQ(t.grid.nx, 1440u);
  ASSERT_EQ(t.grid.ny, 9u);
  ASSERT_TRUE(t.projection.has_value());
  EXPECT_TRUE(std::holds_alternative<gp::LatitudeLongitude>(*t.projection));
  for (std::size_t j = 0; j < t.grid.ny; ++j) {
    // Nine rows step down from 1.0 to -1.0. Quarter degrees are exact in a float, so the
    // comparisons below need no tolerance.
    const float lat = 1.0f - 0.25f * static_cast<float>(j);
    EXPECT_EQ(t.grid.lon_deg[j * 1440], -179.75f) << "row " << j;
    EXPECT_EQ(t.grid.lon_deg[j * 1440 + 1439], 180.0f) << "row " << j;
    for (std::size_t i = 0; i < t.grid.nx; ++i) {
      const std::size_t k = j * t.grid.nx + i;
      ASSERT_EQ(t.grid.lat_deg[k], lat);
      if (i > 0) ASSERT_LT(t.grid.lon_deg[k - 1], t.grid.lon_deg[k]);
      // Each value was written as lat * 1000 + longitude as stored (0..359.75).
      const float stored_lon = t.grid.lon_deg[k] < 0 ? t.grid.lon_deg[k] + 360.0f : t.grid.lon_deg[k];
      // At row 1, column 0 the latitude is 0.75 and the longitude -179.75, stored as 180.25, so
      // the value must be 930.25. A value that moved without its coordinates fails here.
      ASSERT_EQ(t.values[k], lat * 1000.0f + stored_lon) << "row " << j << " column " << i;
    }
  }
}

TEST(Extraction, LambertGridMatchesEccodesAfterTheRowFlip) {
  const auto out = extract_fields_partial_from_model_bytes(ombrix_core::ModelId::Hrrr, read_file("lambert.grib2"),
                                                           std::vector{kT2m});
  ASSERT_EQ(out.fields.size(), 1u);
  const auto& f = out.fields[0];
  ASSERT_TRUE(f.projection.has_value());
  const auto* lcc = std::get_if<gp::LambertConformal>(&*f.projection);
  ASSERT_NE(lcc, nullptr);
  EXPECT_DOUBLE_EQ(lcc->latin1, 38.5);
  EXPECT_DOUBLE_EQ(lcc->latin2, 38.5);
  EXPECT_DOUBLE_EQ(lcc->lov, -97.5);

  // ecCodes lists the rows south to north; the extracted grid runs north to south.
  const auto& want = expected()["lambert.grib2"][0];
  const std::size_t nx = 12, ny = 9;
  ASSERT_EQ(f.grid.nx, nx);
  ASSERT_EQ(f.grid.ny, ny);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      // With nine rows of twelve points, row 0 here is row 8 in the listing, so index 0 pairs with
      // index 96. Columns keep their order.
      const std::size_t ours = j * nx + i, theirs = (ny - 1 - j) * nx + i;
      double lon = want["longitudes"][theirs].get<double>();
      // The listing may count longitudes up to 360, so 262.5 there is -97.5 in the extracted grid.
      if (lon > 180.0) lon -= 360.0;
      EXPECT_NEAR(f.grid.lat_deg[ours], want["latitudes"][theirs].get<double>(), 2e-3);
      EXPECT_NEAR(f.grid.lon_deg[ours], lon, 2e-3);
      EXPECT_EQ(f.values[ours], static_cast<float>(want["values"][theirs].get<double>()));
    }
  }
}

TEST(Extraction, MissingFieldsAreNotErrors) {
  // This file decodes but lacks the field, so the selector comes back in missing and nothing is
  // thrown, unlike the unsupported selectors in the Errors test.
  const auto out = extract_fields_partial_from_model_bytes(ombrix_core::ModelId::Gfs, read_file("no_wanted.grib2"),
                                                           std::vector{kT2m});
  EXPECT_TRUE(out.fields.empty());
  EXPECT_EQ(out.missing, std::vector{kT2m});
}

// ECMWF's own encodings (written by ecCodes from ECMWF's parameter ids) serve the selectors, in
// the selectors' units: precipitation from metres of water to kg/m^2, cloud cover from a fraction
// to percent. Value k of each file (file order: rows from 90 N, columns from 180 E every 45
// degrees) was written as a + b * k.
TEST(Extraction, EcmwfEncodingsInTheSelectorsUnits) {
  struct Case {
    const char* file;
    FieldSelector selector;
    const char* units;
    double a, b;
  };
  // Cloud cover is read from two files with the same expected numbers, so the conversion can't
  // depend on the selector alone. Precipitation at k = 4 must be 2 kg/m^2, which is 0.002 m of
  // water.
  const Case cases[] = {
      {"ecmwf.grib2", {CanonicalField::PressureReducedToMeanSeaLevel, VerticalSelector::mean_sea_level()}, "Pa",
       100000.0, 10.0},
      {"ecmwf.grib2", {CanonicalField::PrecipitableWater, VerticalSelector::entire_atmosphere()}, "kg/m^2", 0.0, 1.5},
      {"ecmwf.grib2", {CanonicalField::TotalPrecipitation, VerticalSelector::surface()}, "kg/m^2", 0.0, 0.5},
      {"ecmwf.grib2", {CanonicalField::TotalCloudCover, VerticalSelector::entire_atmosphere()}, "%", 0.0, 2.5},
      {"ecmwf_tcc_percent.grib2", {CanonicalField::TotalCloudCover, VerticalSelector::entire_atmosphere()}, "%", 0.0,
       2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.selector.display());
    const auto out = extract_fields_partial_from_model_bytes(ombrix_core::ModelId::EcmwfOpenData, read_file(c.file),
                                                             std::vector{c.selector});
    ASSERT_EQ(out.fields.size(), 1u);
    const auto& f = out.fields[0];
    EXPECT_EQ(f.units, c.units);
    ASSERT_EQ(f.values.size(), 40u);
    for (std::size_t p = 0; p < f.values.size(); ++p) {
      const double row = (90.0 - f.grid.lat_deg[p]) / 45.0;
      // Extracted longitudes are signed: 180 becomes 360, which fmod turns into column 0, and -135
      // gives column 1. At 45 N and -135, k is 1 * 8 + 1 = 9, so cloud cover must be 22.5 %.
      const double column = std::fmod(f.grid.lon_deg[p] + 180.0, 360.0) / 45.0;  // from 180 E
      const double k = row * 8.0 + column;
      EXPECT_NEAR(f.values[p], c.a + c.b * k, 1e-3 * (1.0 + std::fabs(c.a))) << "point " << p;
    }
  }
  // ECMWF's precipitation number is NCEP's categorical freezing rain: not taken for it.
  const FieldSelector freezing_rain{CanonicalField::CategoricalFreezingRain, VerticalSelector::surface()};
  const auto out = extract_fields_partial_from_model_bytes(ombrix_core::ModelId::EcmwfOpenData,
                                                           read_file("ecmwf.grib2"), std::vector{freezing_rain});
  EXPECT_EQ(out.missing, std::vector{freezing_rain});
}

TEST(Extraction, Errors) {
  const auto bytes = read_file("global_sn.grib2");
  const FieldSelector vorticity{CanonicalField::RelativeVorticity, VerticalSelector::isobaric_hpa(500)};
  // One unsupported selector fails the whole call, even beside a temperature this file can serve,
  // and the message names that selector.
  const auto unsupported = extraction_error(ombrix_core::ModelId::Gfs, bytes, {kT2m, vorticity});
  EXPECT_EQ(unsupported.kind(), IoError::Kind::UnsupportedStructuredSelector);
  EXPECT_EQ(unsupported.display(),
            "selector '" + vorticity.display() + "' is not supported by structured GRIB extraction");

  const FieldSelector t_at_3m{CanonicalField::Temperature, VerticalSelector::height_above_ground_m(3)};
  EXPECT_EQ(extraction_error(ombrix_core::ModelId::Gfs, bytes, {t_at_3m}).kind(),
            IoError::Kind::UnsupportedStructuredSelector);

  const auto wrf = extraction_error(ombrix_core::ModelId::WrfGdex, bytes, {kT2m});
  EXPECT_EQ(wrf.kind(), IoError::Kind::Wrf);
  // rfind with position 0 tests for a prefix, which leaves the detail after it open.
  EXPECT_EQ(wrf.display().rfind("wrf error: ", 0), 0u) << wrf.display();

  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + 200);
  const auto grib = extraction_error(ombrix_core::ModelId::Gfs, truncated, {kT2m});
  EXPECT_EQ(grib.kind(), IoError::Kind::Grib);
  EXPECT_EQ(grib.display().rfind("grib error: ", 0), 0u) << grib.display();
}

TEST(StructuredLevel, Tolerances) {
  using L = ombrix_io::StructuredLevel;
  // The level is held in hPa but compared with a message value in Pa: 50010 is 0.1 hPa off and
  // passes, 50030 is 0.3 hPa off and fails. NaN fails, and so does another surface type with a
  // fitting value.
  const L p500{L::Kind::Isobaric, 500};
  EXPECT_TRUE(p500.matches(100, 50000));
  EXPECT_TRUE(p500.matches(100, 50010));
  EXPECT_FALSE(p500.matches(100, 50030));
  EXPECT_FALSE(p500.matches(100, NAN));
  EXPECT_FALSE(p500.matches(103, 50000));
  // A surface message passes with value 0 although the level says 10. For a height the value
  // counts, so 10.2 passes and 2 fails.
  const L gust{L::Kind::SurfaceOrHeightAboveGround, 10};
  EXPECT_TRUE(gust.matches(1, 0));
  EXPECT_TRUE(gust.matches(103, 10.2));
  EXPECT_TRUE(gust.matches(118, 10));
  EXPECT_FALSE(gust.matches(103, 2));
  const L entire{L::Kind::EntireAtmosphere, 0};
  EXPECT_TRUE(entire.matches(10, 0));
  EXPECT_TRUE(entire.matches(200, 0));
}

}  // namespace
