// Files written by ecCodes, decoded here and compared with ecCodes' own decode of the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"

namespace {

using fieldcodec::GribError;
using fieldcodec::grib2::grid::grid_latlon;
using fieldcodec::grib2::parser::Grib2File;
using fieldcodec::grib2::unpack::flip_rows;
using fieldcodec::grib2::unpack::unpack_message;

std::string fixture_dir() {
  const char* dir = std::getenv("FIELDCODEC_FIXTURES");
  return dir ? dir : "";
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<double> read_doubles(const std::string& path) {
  const auto bytes = read_bytes(path);
  std::vector<double> out(bytes.size() / 8);
  std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

struct Case {
  nlohmann::json info;
  std::string name() const { return info["name"]; }
  std::string path(const std::string& suffix) const { return fixture_dir() + "/" + name() + "." + suffix; }
};

std::vector<Case> cases() {
  std::ifstream in(fixture_dir() + "/manifest.json");
  if (!in) return {};
  std::vector<Case> out;
  const nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& c : manifest["cases"]) out.push_back({c});
  return out;
}

class EccodesFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    all_ = cases();
    ASSERT_FALSE(all_.empty()) << "no fixtures in '" << fixture_dir() << "' (run fieldcodec_make_fixtures)";
  }
  std::vector<Case> all_;
};

// Values must agree with ecCodes' decode (missing points too, whether a bitmap marks them or
// substitute codes among the values do): bit for bit where the packing is lossless, else to a
// tiny fraction of the packing's quantum (the two decoders only differ in how they round the
// scale factors); both must stay within a quantum of what was encoded.
TEST_F(EccodesFixtures, ValuesAndMissingPointsMatchEccodes) {
  for (const Case& c : all_) {
    SCOPED_TRACE(c.name());
    const auto file = Grib2File::from_bytes(read_bytes(c.path("grib2")));
    ASSERT_EQ(file.messages.size(), 1u);
    const auto& message = file.messages[0];
    EXPECT_EQ(message.data_representation.template_number, c.info["data_template"].get<int>());
    EXPECT_EQ(message.grid.template_number, c.info["grid_template"].get<int>());
    EXPECT_EQ(message.product.parameter_category, c.info["category"].get<int>());
    EXPECT_EQ(message.product.parameter_number, c.info["number"].get<int>());
    const std::vector<double> ours = unpack_message(message);
    const std::vector<double> theirs = read_doubles(c.path("values"));
    const std::vector<double> input = read_doubles(c.path("input"));
    ASSERT_EQ(ours.size(), theirs.size());
    const double quantum = std::ldexp(1.0, c.info["binary_scale"].get<int>()) *
                           std::pow(10.0, -c.info["decimal_scale"].get<double>());
    std::size_t missing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(std::isnan(ours[i]), std::isnan(theirs[i])) << "point " << i;
      if (std::isnan(theirs[i])) {
        ++missing;
        continue;
      }
      if (c.info["lossless"].get<bool>()) {
        ASSERT_EQ(ours[i], theirs[i]) << "point " << i;
        ASSERT_EQ(ours[i], input[i]) << "point " << i;
      } else if (c.info["packing"] == "log") {
        ASSERT_NEAR(ours[i], theirs[i], 1e-9 * (1.0 + std::abs(theirs[i]))) << "point " << i;
      } else {
        ASSERT_NEAR(ours[i], theirs[i], 1e-6 * quantum + 1e-12 * std::abs(theirs[i])) << "point " << i;
        ASSERT_NEAR(ours[i], input[i], quantum + 1e-9 * std::abs(input[i])) << "point " << i;
      }
    }
    EXPECT_EQ(missing > 0, c.info["bitmap"].get<bool>() || c.info["managed"].get<bool>());
  }
}

double longitude_difference(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Coordinates on the earth each grid declares: ecCodes' for spheres, PROJ's (through pyproj) for
// spheroids, which ecCodes does not project. Points off a space view's disc are NaN here; ecCodes
// reports (0, 0) for them.
TEST_F(EccodesFixtures, CoordinatesMatchEccodesAndProj) {
  for (const Case& c : all_) {
    SCOPED_TRACE(c.name());
    const auto file = Grib2File::from_bytes(read_bytes(c.path("grib2")));
    ASSERT_EQ(file.messages.size(), 1u);
    const auto coordinates = grid_latlon(file.messages[0].grid);
    const auto lats = read_doubles(c.path("lats"));
    const auto lons = read_doubles(c.path("lons"));
    ASSERT_EQ(coordinates.latitudes.size(), lats.size());
    ASSERT_EQ(coordinates.longitudes.size(), lons.size());
    const bool space_view = c.info["grid_template"] == 90;
    const bool proj = c.info["coordinates"] == "pyproj";
    // ecCodes rotates latitude/longitude grids in a form that rounds differently by a few
    // millionths of a degree
    const double tolerance = c.info["grid_template"] == 1 ? 1e-5 : 1e-6;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < lats.size(); ++i) {
      if (space_view && (std::isnan(coordinates.latitudes[i]) || std::isnan(lats[i]))) {
        if (proj)
          EXPECT_TRUE(std::isnan(coordinates.latitudes[i]) && std::isnan(lats[i])) << "point " << i;
        else
          EXPECT_EQ(lats[i], 0.0) << "point " << i;
        continue;
      }
      ASSERT_NEAR(coordinates.latitudes[i], lats[i], tolerance) << "point " << i;
      if (std::abs(lats[i]) > 90.0 - 1e-9) continue;  // every longitude names the pole
      ASSERT_LT(longitude_difference(coordinates.longitudes[i], lons[i]), tolerance)
          << "point " << i << ": " << coordinates.longitudes[i] << " vs " << lons[i];
      ++compared;
    }
    EXPECT_GT(compared, lats.size() / 2);
  }
}

// A file whose rows run south to north comes out north to south after flip_rows, with values and
// coordinates turned together.
TEST_F(EccodesFixtures, SouthToNorthRowsFlipNorthToSouth) {
  std::size_t seen = 0;
  for (const Case& c : all_) {
    if (!c.info["south_to_north"].get<bool>()) continue;
    SCOPED_TRACE(c.name());
    ++seen;
    const auto file = Grib2File::from_bytes(read_bytes(c.path("grib2")));
    const auto& grid = file.messages[0].grid;
    ASSERT_TRUE(grid.scanning_mode & 0x40);
    std::vector<double> values = unpack_message(file.messages[0]);
    auto coordinates = grid_latlon(grid);
    flip_rows(values, grid.nx, grid.ny);
    flip_rows(coordinates.latitudes, grid.nx, grid.ny);
    std::vector<double> theirs = read_doubles(c.path("values"));
    std::vector<double> lats = read_doubles(c.path("lats"));
    for (std::uint32_t j = 0; j < grid.ny; ++j)
      for (std::uint32_t i = 0; i < grid.nx; ++i) {
        const std::size_t flipped = std::size_t{j} * grid.nx + i;
        const std::size_t stored = std::size_t{grid.ny - 1 - j} * grid.nx + i;
        ASSERT_EQ(std::isnan(values[flipped]), std::isnan(theirs[stored]));
        if (!std::isnan(theirs[stored])) {
          ASSERT_NEAR(values[flipped], theirs[stored], 1e-6);
        }
        ASSERT_NEAR(coordinates.latitudes[flipped], lats[stored], 1e-9);
      }
    EXPECT_GT(coordinates.latitudes.front(), coordinates.latitudes.back());
  }
  EXPECT_GT(seen, 0u);
}

// Damaged copies of every fixture: each truncation and a few hundred byte changes either decode
// or fail with a GribError; nothing else may escape (and ASan watches the reads). A cut file never
// passes for the whole one, and whatever decodes stays within its grid's size.
TEST_F(EccodesFixtures, DamagedFilesFailCleanly) {
  std::mt19937 random(7);
  for (const Case& c : all_) {
    SCOPED_TRACE(c.name());
    const auto original = read_bytes(c.path("grib2"));
    const std::size_t whole = Grib2File::from_bytes(original).messages.size();
    ASSERT_GT(whole, 0u);
    // The messages parsed, or nothing when the parse failed (always as a parse error).
    auto attempt = [](const std::vector<std::uint8_t>& bytes) -> std::optional<std::size_t> {
      try {
        const auto file = Grib2File::from_bytes(bytes);
        for (const auto& message : file.messages) {
          const auto& g = message.grid;
          if (std::uint64_t{g.nx} * g.ny > 4'000'000 || g.num_data_points > 4'000'000) continue;
          try {
            const auto values = unpack_message(message);
            if (g.num_data_points >= 1) EXPECT_LE(values.size(), g.num_data_points);
          } catch (const GribError& e) {
            EXPECT_NE(e.kind(), GribError::Kind::Parse) << e.what();
          }
          const auto coordinates = grid_latlon(g);
          EXPECT_EQ(coordinates.latitudes.size(), coordinates.longitudes.size());
        }
        return file.messages.size();
      } catch (const GribError& e) {
        EXPECT_EQ(e.kind(), GribError::Kind::Parse) << e.what();
        return std::nullopt;
      }
    };
    for (std::size_t length = 0; length < original.size(); length += 1 + length / 64) {
      const auto parsed =
          attempt(std::vector<std::uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)));
      if (parsed) EXPECT_LT(*parsed, whole) << "cut to " << length << " bytes";
    }
    for (int round = 0; round < 150; ++round) {
      auto damaged = original;
      for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
      attempt(damaged);
    }
  }
}

}  // namespace

namespace {

// CCSDS streams from libaec's encoder (every option identifier, zero blocks, second extension,
// signed and unsigned, with and without preprocessing, padded RSIs) decode to the exact samples.
TEST(LibaecStreams, DecodeToTheEncodedSamples) {
  std::ifstream in(fixture_dir() + "/manifest.json");
  ASSERT_TRUE(in) << "no fixtures (run fieldcodec_make_fixtures)";
  const nlohmann::json manifest = nlohmann::json::parse(in);
  ASSERT_FALSE(manifest["aec_cases"].empty());
  for (const auto& c : manifest["aec_cases"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    fieldcodec::grib2::parser::Grib2Message m;
    m.data = read_bytes(fixture_dir() + "/aec/" + name + ".aec");
    auto& dr = m.data_representation;
    dr.template_number = 42;
    dr.num_values = c["count"];
    dr.bits_per_value = c["bits"];
    dr.ccsds_block_size = c["block"];
    dr.ccsds_rsi = c["rsi"];
    dr.ccsds_flags = c["flags"];
    m.grid.num_data_points = dr.num_values;
    const auto raw = read_bytes(fixture_dir() + "/aec/" + name + ".raw");
    const std::size_t width = c["width"];
    ASSERT_GE(raw.size(), width * dr.num_values);  // libaec pads its output to a whole block
    std::vector<double> values;
    try {
      values = unpack_message(m);
    } catch (const GribError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_EQ(values.size(), dr.num_values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint64_t expected = 0;
      for (std::size_t b = 0; b < width; ++b) expected |= std::uint64_t{raw[i * width + b]} << (8 * b);
      if (values[i] != static_cast<double>(expected)) {
        ADD_FAILURE() << "sample " << i << ": " << values[i] << " instead of " << expected;
        break;
      }
    }
  }
}

}  // namespace

namespace {

fieldcodec::grib2::parser::Grib2Message image_field(std::uint16_t templ, std::uint8_t bits, const std::string& file,
                                                   std::uint32_t points) {
  fieldcodec::grib2::parser::Grib2Message m;
  m.data = read_bytes(fixture_dir() + "/images/" + file);
  m.data_representation.template_number = templ;
  m.data_representation.bits_per_value = bits;
  m.grid.num_data_points = points;
  return m;
}

// Pillow-written images: only the first component of a colour JPEG 2000 image is read, and a PNG's
// samples are grouped by the field's bit width, not the image's.
TEST(PillowImages, FirstComponentAndSampleWidths) {
  ASSERT_FALSE(cases().empty()) << "no fixtures (run fieldcodec_make_fixtures)";
  const std::uint32_t pixels = 9 * 13;
  EXPECT_EQ(unpack_message(image_field(40, 8, "rgb.j2k", pixels)), read_doubles(fixture_dir() + "/images/rgb.first"));
  const std::vector<double> grey = read_doubles(fixture_dir() + "/images/grey16.samples");
  EXPECT_EQ(unpack_message(image_field(41, 16, "grey16.png", pixels)), grey);
  // an image holding more samples than the field has points is refused before it is decoded
  try {
    unpack_message(image_field(41, 16, "grey16.png", pixels / 2));
    ADD_FAILURE() << "an image larger than its field was decoded";
  } catch (const GribError& e) {
    EXPECT_STREQ(e.what(), "Unpack error: PNG decode error: image of 117 samples exceeds the field's 58 points");
  }
  const std::vector<double> bytes = unpack_message(image_field(41, 8, "grey16.png", 2 * pixels));
  ASSERT_EQ(bytes.size(), 2u * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    ASSERT_EQ(bytes[2 * i], std::floor(grey[i] / 256)) << i;
    ASSERT_EQ(bytes[2 * i + 1], std::fmod(grey[i], 256)) << i;
  }
}

}  // namespace
