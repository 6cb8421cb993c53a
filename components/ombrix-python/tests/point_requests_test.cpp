/*
 * Checks how the parts of a point request become a list of forecast hours and a sampling method,
 * with no data read. Each test calls its parser directly, first with input that must be taken,
 * then with input that must raise a PythonError whose exact text is compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

using Hours = std::vector<std::uint16_t>;

TEST(PointRequests, ForecastHoursFromParts) {
  EXPECT_EQ(forecast_hours_from_parts(Hours{6, 3, 6, 0}, 10, 2), (Hours{0, 3, 6}));  // the list wins
  // An empty list counts as no list, so the range applies: start 45 with no end runs to 48, both
  // ends included.
  EXPECT_EQ(forecast_hours_from_parts(Hours{}, 45, std::nullopt), (Hours{45, 46, 47, 48}));
  EXPECT_EQ(forecast_hours_from_parts(std::nullopt, 12, 12), (Hours{12}));
  EXPECT_EQ(forecast_hours_from_parts(std::nullopt, std::nullopt, std::nullopt).size(), 49u);
  // Start and end sit on the largest 16-bit value. A uint16_t counter stepped past it wraps to 0,
  // so a plain `<=` loop would not end here.
  EXPECT_EQ(forecast_hours_from_parts(std::nullopt, 65535, 65535), (Hours{65535}));
  try {
    forecast_hours_from_parts(std::nullopt, 13, 12);
    ADD_FAILURE();
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError);
    EXPECT_EQ(e.message(), "forecast_hour_start must be <= forecast_hour_end");
  }
}

TEST(PointRequests, SampleMethodWords) {
  using ombrix_core::PointSampleMethod;
  const std::pair<std::optional<std::string>, PointSampleMethod> accepted[] = {
      {std::nullopt, PointSampleMethod::Nearest},
      {"Nearest_Cell", PointSampleMethod::Nearest},
      {"IDW", PointSampleMethod::InverseDistance4},
      {"Inverse_Distance_4", PointSampleMethod::InverseDistance4},
      {"inverse-distance", PointSampleMethod::InverseDistance4},
  };
  for (const auto& [word, method] : accepted) EXPECT_EQ(parse_point_sample_method(word), method);
  // The message shows the word as it was compared, lowercased and with hyphens for underscores:
  // Bi_Linear is reported as bi-linear. Blanks are not trimmed, which is why " nearest" is
  // refused.
  const std::pair<std::string, std::string> refused[] = {{" nearest", " nearest"}, {"Bi_Linear", "bi-linear"}, {"", ""}};
  for (const auto& [word, shown] : refused) {
    try {
      parse_point_sample_method(word);
      ADD_FAILURE() << word;
    } catch (const PythonError& e) {
      EXPECT_EQ(e.message(), "unsupported point sample method '" + shown + "'; expected nearest or inverse-distance-4");
    }
  }
}

}  // namespace
}  // namespace ombrix_python
