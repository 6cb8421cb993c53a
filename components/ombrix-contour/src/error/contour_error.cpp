/*
 * Turns a structured error detail into the text its exception carries. The constructor renders
 * that text once, taking the format string by the variant's index and the arguments by its type,
 * so table order, variant order and argument lists must agree. Doubles go through plain_decimal
 * first, which keeps fmt's own float formatting out of the messages.
 */
#include "ombrix_contour/error.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace ombrix_contour::error {
namespace {

// Every message of the library, one per variant in declared order.
constexpr std::array<const char*, std::variant_size_v<ContourErrorDetail>> kTexts = {
    "grid shape must be at least 2x2, got {}x{}",
    "{} axis must contain at least 2 values, got {}",
    "{} axis must be strictly monotonic; values at {} and {} were {} and {}",
    "{} axis value at {} was not finite: {}",
    "projected grid point count mismatch: expected {}, got {}",
    "projected grid point at {} was not finite: ({}, {})",
    "field value count mismatch: expected {}, got {}",
    "at least one contour level is required",
    "at least two thresholds are required to form bins",
    "level at index {} was not finite: {}",
    "levels must be strictly ascending; values at {} and {} were {} and {}",
};

template <class... Args>
std::string render(const ContourErrorDetail& detail, const Args&... args) {
  // A run-time format string gets no compile-time check: a placeholder without an argument makes
  // fmt throw here.
  return fmt::format(fmt::runtime(kTexts[detail.index()]), args...);
}

std::string display(const ContourErrorDetail& detail) {
  const auto d = [](double v) { return plain_decimal(v); };
  // Pair errors store only the first index and print index + 1 as the second, so index 2 reads
  // "values at 2 and 3". An alternative without a branch of its own reaches the last else and is
  // rendered without arguments.
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, GridTooSmall>) return render(detail, e.nx, e.ny);
        else if constexpr (std::is_same_v<E, AxisTooShort>) return render(detail, e.axis, e.count);
        else if constexpr (std::is_same_v<E, AxisNotMonotonic>)
          return render(detail, e.axis, e.index, e.index + 1, d(e.first), d(e.second));
        else if constexpr (std::is_same_v<E, NonFiniteAxisValue>) return render(detail, e.axis, e.index, d(e.value));
        else if constexpr (std::is_same_v<E, PointCountMismatch>) return render(detail, e.expected, e.actual);
        else if constexpr (std::is_same_v<E, NonFinitePoint>) return render(detail, e.index, d(e.x), d(e.y));
        else if constexpr (std::is_same_v<E, ValueCountMismatch>) return render(detail, e.expected, e.actual);
        else if constexpr (std::is_same_v<E, NonFiniteLevel>) return render(detail, e.index, d(e.value));
        else if constexpr (std::is_same_v<E, LevelsNotAscending>)
          return render(detail, e.index, e.index + 1, d(e.first), d(e.second));
        else return render(detail);
      },
      detail);
}

}  // namespace

// The parameter is moved from by the time the text is built, so display reads detail_, which is
// declared before text_ and therefore initialised first.
ContourError::ContourError(ContourErrorDetail detail) : detail_(std::move(detail)), text_(display(detail_)) {}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in fixed notation; a double needs at most ~330 characters.
  std::array<char, 400> buffer{};
  // No exponent appears even for large values: 1e21 becomes a 1 and 21 zeros. to_chars writes no
  // terminator, so result.ptr marks the end.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace ombrix_contour::error
