/*
 * Pins the JSON forms of identifiers, cycles, run requests and resolved URLs, both written and
 * read. Written forms are compared as exact text, which works because ordered_json keeps members
 * in insertion order. The readers take values parsed by the json module and report faults with a
 * line and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrix_core/json_forms.hpp"

namespace ombrix_core {
namespace {

// Parsing happens inside the try, so a syntax error would be returned as text too. A reader that
// accepts the input yields "no error", which then shows up in the failed comparison.
template <typename Read>
std::string read_error(std::string_view text, Read read) {
  try {
    read(json::parse(text));
  } catch (const json::ReadError& e) {
    return e.display();
  }
  return "no error";
}

TEST(JsonForms, IdentifiersAreWrittenAsVariantNames) {
  nlohmann::ordered_json j;
  j["model"] = ModelId(ModelId::EcmwfOpenData);
  j["model_enum"] = ModelId::RrfsA;  // the bare enumerator writes the same form
  j["source"] = SourceId(SourceId::Nomads);
  j["none"] = std::optional<SourceId>();
  EXPECT_EQ(j.dump(), R"({"model":"EcmwfOpenData","model_enum":"RrfsA","source":"Nomads","none":null})");
}

TEST(JsonForms, IdentifierReaders) {
  EXPECT_EQ(read_model_id(json::parse("\"WrfGdex\"")), ModelId::WrfGdex);
  // A variant may also be given as an object with one member, its name, holding null.
  EXPECT_EQ(read_source_id(json::parse(R"({"Nomads": null})")), SourceId::Nomads);
  EXPECT_EQ(read_optional_source_id(json::parse("null")), std::nullopt);
  // The reader wants the variant name exactly: the slug "hrrr", which ModelId::from_str accepts,
  // is refused here.
  EXPECT_EQ(read_error("\"hrrr\"", read_model_id),
            "unknown variant `hrrr`, expected one of `Hrrr`, `Gfs`, `EcmwfOpenData`, `RrfsA`, `WrfGdex` at line 1 "
            "column 6");
  EXPECT_EQ(read_error("1", read_source_id), "invalid type: integer `1`, expected enum SourceId at line 1 column 1");
}

TEST(JsonForms, ModelRunRequestRoundTrips) {
  const ModelRunRequest request{ModelId::Hrrr, CycleSpec{"20240601", 6}, 3, "sfc"};
  const nlohmann::ordered_json j = request;
  EXPECT_EQ(j.dump(),
            R"({"model":"Hrrr","cycle":{"date_yyyymmdd":"20240601","hour_utc":6},"forecast_hour":3,"product":"sfc"})");
  EXPECT_EQ(read_model_run_request(json::parse(j.dump())), request);
  // The array form gives the members by position, and the nested cycle may take it as well.
  EXPECT_EQ(read_model_run_request(json::parse(R"(["Hrrr", ["20240601", 6], 3, "sfc"])")), request);
}

TEST(JsonForms, CycleReaderTakesValuesAsTheyStand) {
  // No calendar check is made here, unlike in new_cycle: "notadate" and hour 99 pass, and the
  // unknown member x is ignored. Only the type's range applies, so 256 fails as a u8.
  const CycleSpec cycle = read_cycle_spec(json::parse(R"({"date_yyyymmdd": "notadate", "hour_utc": 99, "x": 1})"));
  EXPECT_EQ(cycle.date_yyyymmdd, "notadate");
  EXPECT_EQ(cycle.hour_utc, 99);
  // Column 48 is the closing quote of the repeated name, so the fault is placed at the second key,
  // not at its value.
  EXPECT_EQ(read_error(R"({"date_yyyymmdd": "a", "hour_utc": 1, "hour_utc": 2})", read_cycle_spec),
            "duplicate field `hour_utc` at line 1 column 48");
  EXPECT_EQ(read_error(R"({"date_yyyymmdd": "a", "hour_utc": 256})", read_cycle_spec),
            "invalid value: integer `256`, expected u8 at line 1 column 38");
  EXPECT_EQ(read_error(R"({"hour_utc": 1})", read_cycle_spec), "missing field `date_yyyymmdd` at line 1 column 15");
}

TEST(JsonForms, ResolvedUrlWritesNullIndex) {
  const nlohmann::ordered_json j = ResolvedUrl{SourceId::Azure, "https://x/y.grib2", std::nullopt};
  // A missing index URL is written as null and not left out.
  EXPECT_EQ(j.dump(), R"({"source":"Azure","grib_url":"https://x/y.grib2","idx_url":null})");
}

}  // namespace
}  // namespace ombrix_core
