// Every message the calculation entry points can give, in one table.
#include "ombrix_calc/error.hpp"

#include <fmt/format.h>

namespace ombrix_calc::error {

namespace {

// Visitor with one overload for each error kind. std::visit needs a match for whichever kind the
// variant holds, so a new kind without an overload here stops the build.
struct Display {
  std::string operator()(const LengthMismatch& e) const {
    return fmt::format("length mismatch for {}: expected {}, got {}", e.field, e.expected, e.actual);
  }
  std::string operator()(const EmptyWindowInputs& e) const {
    return fmt::format("{} requires at least one input field", e.operation);
  }
  std::string operator()(const InvalidStormMotionPair&) const {
    return "storm_u and storm_v must either both be provided or both be omitted";
  }
  std::string operator()(const Calcora& e) const { return fmt::format("calcora error: {}", e.message); }
};

}  // namespace

// Message text is built anew on each call, from the fields stored with the error.
std::string CalcError::to_string() const { return std::visit(Display{}, detail_); }

}  // namespace ombrix_calc::error
