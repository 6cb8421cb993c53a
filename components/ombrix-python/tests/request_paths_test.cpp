// Paths a caller gives that hold a NUL, refused by each request's reader with the member named,
// and the sounding's output path refused before its folder is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ombrix_core/json_read.hpp"
#include "ombrix_python/lightning.hpp"
#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/render_maps.hpp"
#include "ombrix_python/satellite.hpp"
#include "ombrix_python/sounding.hpp"
#include "ombrix_python/wrf_render/cross_section_spec.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python {
namespace {

namespace json = ombrix_core::json;
using Reader = std::function<void(const json::Value&)>;

// Drops the record that a reader returns. Readers of unrelated request types thereby share one
// signature and can sit in one table.
template <auto Read>
void read_with(const json::Value& value) {
  (void)Read(value);
}

// The ValueError text of reading the request, or "read".
std::string refusal(const Reader& read, const std::string& text) {
  // The text is parsed directly, without read_request, so the expected messages carry neither a
  // prefix nor a line and column. An exception other than PythonError leaves the helper and fails
  // the test.
  try {
    read(json::parse(text));
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError) << e.message();
    return e.message();
  }
  return "read";
}

const Reader kMaps = read_with<&read_render_maps_request>;
const Reader kLightning = read_with<&read_render_glm_lightning_request>;
const Reader kSatellite = read_with<&read_render_goes_satellite_request>;
const Reader kPointSeries = read_with<&read_sample_point_timeseries_request>;
const Reader kPointStore = read_with<&read_warm_point_timeseries_store_request>;
const Reader kMapSpec = read_with<&wrf_render::spec::read_render_spec>;
const Reader kCrossSection = read_with<&wrf_render::spec::read_cross_section_request_spec>;

// The members a map spec needs besides its output path. They must stay valid, or a case would be
// refused for them and not for the path.
constexpr const char* kMapSpecMembers =
    R"("product_key": "k", "field_units": "u", "projection": {"map_proj": 6},
       "scale": {"kind": "palette", "palette": "cape", "levels": [0, 1000]})";
constexpr const char* kCrossSectionMembers =
    R"("path": {"start": {"lat": 35, "lon": -100}, "end": {"lat": 40, "lon": -90}}, "field": {"product_key": "t"})";

// The path is pasted in as JSON source and is not escaped. A caller therefore passes the six
// characters of a JSON unicode escape, written in C++ with a doubled backslash, and the JSON
// parser turns them into the actual character.
std::string map_spec(const std::string& output_path) {
  return std::string(R"({"output_path": ")") + output_path + "\", " + kMapSpecMembers + "}";
}

// Here the path lies one level down, inside `render`, which is why its refusal names
// render.output_path.
std::string cross_section(const std::string& output_path) {
  return std::string("{") + kCrossSectionMembers + R"(, "render": {"output_path": ")" + output_path + "\"}}";
}

TEST(CallerPaths, EveryReaderRefusesAPathHoldingANul) {
  struct Case {
    // Refers to one of the readers at namespace scope, which outlive the table, so no
    // std::function is copied for a case.
    const Reader& read;
    std::string text;
    std::string member;
  };
  // The NUL is tried at the start, in the middle, at the end and alone. `member` is the main name
  // even when the request used another: "out" is reported as out_dir. The requests leave out other
  // members, a date for instance, so the path must be refused while reading, before a plan could
  // miss them.
  const Case cases[] = {
      {kMaps, R"({"out_dir": "maps\u0000.png"})", "out_dir"},
      {kMaps, R"({"out": "maps\u0000"})", "out_dir"},
      {kMaps, R"({"date": "20240610", "cache_dir": "\u0000"})", "cache_dir"},
      {kLightning, R"({"data_dir": "glm\u0000x"})", "data_dir"},
      {kLightning, R"({"out_dir": "out\u0000x", "width": 800})", "out_dir"},
      {kSatellite, R"({"out": "\u0000out"})", "out_dir"},
      {kSatellite, R"({"cache_dir": "cache/\u0000"})", "cache_dir"},
      // the array form of the request, members in order
      {kSatellite, R"([null, null, null, null, null, "out\u0000x"])", "out_dir"},
      {kPointSeries, R"({"cache_dir": "c\u0000c"})", "cache_dir"},
      {kPointStore, R"({"cache_dir": "c\u0000c"})", "cache_dir"},
      {kMapSpec, map_spec("out/evil\\u0000.png"), "output_path"},
      {kCrossSection, cross_section("xs\\u0000.png"), "render.output_path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.read, c.text), c.member + " must not contain a NUL character") << c.text;
  }
}

TEST(CallerPaths, OtherCharactersAreTheCallersToChoose) {
  // Only the NUL cuts a path short; control characters, blanks and non-ASCII text name the file
  // they spell, and reach the request unchanged.
  const std::string unusual = "a b\\n\\u0001\\u00e9";
  // Both path members carry the odd text at once; "read" comes back only if neither is refused.
  EXPECT_EQ(refusal(kMaps, R"({"out_dir": ")" + unusual + R"(", "cache_dir": ")" + unusual + "\"}"), "read");
  EXPECT_EQ(refusal(kLightning, R"({"data_dir": ")" + unusual + R"(", "out_dir": ")" + unusual + "\"}"), "read");
  EXPECT_EQ(refusal(kSatellite, R"({"out_dir": ")" + unusual + R"(", "cache_dir": ")" + unusual + "\"}"), "read");
  EXPECT_EQ(refusal(kPointSeries, R"({"cache_dir": ")" + unusual + "\"}"), "read");
  EXPECT_EQ(refusal(kMapSpec, map_spec(unusual)), "read");
  EXPECT_EQ(refusal(kCrossSection, cross_section(unusual)), "read");
  const auto read = read_render_maps_request(json::parse(R"({"out_dir": ")" + unusual + "\"}"));
  // The escapes arrive decoded: a newline, the control byte 01, and e-acute as its two UTF-8 bytes
  // c3 a9.
  EXPECT_EQ(read.out_dir, std::string("a b\n\x01\xc3\xa9"));
}

TEST(CallerPaths, SoundingOutputPathIsRefusedBeforeItsFolderIsMade) {
  const std::filesystem::path folder = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / "request_paths_sounding";
  // A folder left by an earlier run would make the final check fail, so it is removed first.
  std::filesystem::remove_all(folder);
  const std::string column = "[[1000, 500], [100, 5500], [20, -10], [10, -30], [0, 10], [0, 10]]";
  // Cut at the NUL, the path would name a file in a new folder "sheets".
  const std::string path = (folder / "sheets" / "s.png").string() + std::string(1, '\0') + "x";
  try {
    // The path travels as a std::string, which keeps its full length, so the NUL and the "x"
    // behind it reach the check. Read as a C string it would end at "s.png" and look ordinary.
    render_sounding_column_json(column, path);
    ADD_FAILURE() << "rendered";
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError);
    EXPECT_EQ(e.message(), "output_path must not contain a NUL character");
  }
  // Not even the outer folder may exist, which shows that the refusal came before any directory
  // was made.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace ombrix_python
