#pragma once
// The contour library's one error type. Its display texts live in one table in
// src/error/contour_error.cpp.

#include <cstddef>
#include <exception>
#include <string>
#include <variant>

namespace ombrix_contour::error {

struct GridTooSmall { std::size_t nx, ny; };
struct AxisTooShort { std::string axis; std::size_t count; };
struct AxisNotMonotonic { std::string axis; std::size_t index; double first, second; };
struct NonFiniteAxisValue { std::string axis; std::size_t index; double value; };
struct PointCountMismatch { std::size_t expected, actual; };
struct NonFinitePoint { std::size_t index; double x, y; };
struct ValueCountMismatch { std::size_t expected, actual; };
struct NoLevels {};
struct TooFewThresholds {};
struct NonFiniteLevel { std::size_t index; double value; };
struct LevelsNotAscending { std::size_t index; double first, second; };

// Variants in their declared order; index() of the variant is the kind.
using ContourErrorDetail =
    std::variant<GridTooSmall, AxisTooShort, AxisNotMonotonic, NonFiniteAxisValue, PointCountMismatch,
                 NonFinitePoint, ValueCountMismatch, NoLevels, TooFewThresholds, NonFiniteLevel,
                 LevelsNotAscending>;

// Thrown by the constructors that validate grids, fields and level lists.
class ContourError : public std::exception {
 public:
  explicit ContourError(ContourErrorDetail detail);

  const ContourErrorDetail& detail() const noexcept { return detail_; }
  template <class Variant>
  bool is() const noexcept { return std::holds_alternative<Variant>(detail_); }

  // The display text.
  const std::string& message() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ContourErrorDetail detail_;
  std::string text_;
};

// A value in plain decimal notation with the fewest digits that read back to the
// same double; integral values carry no decimal point ("0", "-12", "0.1").
std::string plain_decimal(double value);

}  // namespace ombrix_contour::error

namespace ombrix_contour {
using error::ContourError;
}  // namespace ombrix_contour
