/*
 * Exercises two model queries that return JSON text: the list of known models, and the download
 * URLs for one model run. Results are parsed to check values, and the raw text is searched where
 * layout matters. The failure helper turns a refused URL request into a pair of error kind and
 * message, which shows which of several bad arguments is reported first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ombrix_python/model_queries.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

using nlohmann::json;

TEST(ListModelsJson, RegistryInOrderWithMemberOrderKept) {
  // The raw text is kept beside the parsed form because parsing sorts object members by key, and
  // their written order can then be seen only in the text. In the check below, rfind with position
  // 0 can match only at the very start.
  const std::string text = list_models_json_impl();
  const json models = json::parse(text);
  ASSERT_EQ(models.size(), 5u);
  const char* ids[] = {"Hrrr", "Gfs", "EcmwfOpenData", "RrfsA", "WrfGdex"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(models[i]["id"], ids[i]);
  EXPECT_EQ(models[0]["sources"][3]["id"], "Azure");
  EXPECT_EQ(models[2]["sources"][0]["max_age_hours"], nullptr);
  EXPECT_EQ(models[4]["max_forecast_hour"], 0);
  // Pretty-printed, members in record order.
  EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"Hrrr\",\n    \"description\": \"HRRR 3 km CONUS rapid-refresh forecast\",\n    "
            "\"default_product\": \"sfc\",\n    \"cycle_hours_utc\": [\n      0,\n      1,", 0),
            0u);
  EXPECT_NE(text.find("\"sources\": [\n      {\n        \"id\": \"Nomads\",\n        \"idx_available\": true,\n"
                      "        \"priority\": 1,\n        \"max_age_hours\": 48,\n        \"notes\": \"Operational "
                      "NOMADS feed\"\n      },"),
            std::string::npos);
}

TEST(ResolveUrlsJson, ListsSourcesInPriorityOrder) {
  // The model name is matched without regard to case. Hour 6 and forecast hour 3 are padded to two
  // digits, giving "t06z" and "f03" in the file name.
  const json urls = json::parse(resolve_urls_json_impl("HRRR", "20240601", 6, 3, std::nullopt));
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0]["source"], "Nomads");
  EXPECT_EQ(urls[3]["source"], "Azure");
  // A source without an index file still has the member, set to null; where there is one, its URL
  // is the GRIB URL with ".idx" added.
  EXPECT_EQ(urls[3]["idx_url"], nullptr);
  EXPECT_EQ(urls[1]["grib_url"].get<std::string>() + ".idx", urls[1]["idx_url"]);
  const std::string tail = "hrrr.20240601/conus/hrrr.t06z.wrfsfcf03.grib2";
  for (const auto& u : urls) {
    const std::string grib = u["grib_url"];
    EXPECT_EQ(grib.substr(grib.size() - tail.size()), tail);
  }
}

// Returns the kind and message of the error raised by a URL request, so that both can be compared
// in a table.
std::pair<PythonError::Kind, std::string> failure(std::string_view model, std::string_view date, std::uint8_t hour,
                                                  std::uint16_t fh, std::optional<std::string_view> product) {
  try {
    resolve_urls_json_impl(model, date, hour, fh, product);
  } catch (const PythonError& e) {
    return {e.kind(), e.message()};
  }
  // Reached only when nothing was thrown. No row expects TypeError, so an unexpected success fails
  // on both kind and message.
  return {PythonError::Kind::TypeError, "no error"};
}

TEST(ResolveUrlsJson, ErrorsInTheirOrder) {
  using K = PythonError::Kind;
  // Most rows carry several faults to show which check wins: model, then date, then cycle hour,
  // then forecast hour, and only then the product. With "20240230", hour 30 and forecast hour 1000
  // together, the date is reported. Malformed arguments give ValueError, while limits of a
  // particular model give RuntimeError: step 150 is past the 144 hours of a 06z run. The calls run
  // while this table is being built.
  const std::pair<std::pair<K, std::string>, std::pair<K, std::string>> cases[] = {
      {failure("nam", "20240230", 30, 1000, "x"), {K::ValueError, "unknown model 'nam'"}},
      {failure("hrrr", "20240230", 30, 1000, "x"), {K::ValueError, "invalid cycle date '20240230', expected YYYYMMDD"}},
      {failure("hrrr", "2024-06-01", 0, 0, std::nullopt),
       {K::ValueError, "invalid cycle date '2024-06-01', expected YYYYMMDD"}},
      {failure("hrrr", "20240601", 24, 1000, "x"), {K::ValueError, "invalid cycle hour 24, expected 0..23"}},
      {failure("hrrr", "20240601", 0, 1000, "x"), {K::ValueError, "invalid forecast hour 1000"}},
      {failure("rrfs-a", "20240601", 0, 1, "bogus"), {K::RuntimeError, "unsupported product 'bogus' for model 'rrfs-a'"}},
      {failure("ecmwf", "20240601", 6, 150, std::nullopt),
       {K::RuntimeError,
        "unsupported forecast hour '150' for model 'ecmwf-open-data' cycle '06z': 06/18z open-data runs expose "
        "3-hourly steps to 144h only"}},
  };
  for (const auto& [got, expected] : cases) {
    EXPECT_EQ(got.second, expected.second);
    EXPECT_EQ(got.first, expected.first) << got.second;
  }
  // 999 is the highest forecast hour the call accepts; HRRR prints it in full.
  const json urls = json::parse(resolve_urls_json_impl("hrrr", "20240601", 0, 999, std::nullopt));
  ASSERT_EQ(urls.size(), 4u);
  // Two digits are a minimum width, not a cut-off: 3 is written as f03 above, and 999 as f999
  // here.
  const std::string tail = "hrrr.20240601/conus/hrrr.t00z.wrfsfcf999.grib2";
  for (const auto& u : urls) {
    const std::string grib = u["grib_url"];
    // Taking the smaller length keeps the unsigned subtraction from wrapping, so a URL shorter
    // than the tail compares unequal instead of making substr throw.
    EXPECT_EQ(grib.substr(grib.size() - std::min(grib.size(), tail.size())), tail);
  }
}

}  // namespace
}  // namespace ombrix_python
