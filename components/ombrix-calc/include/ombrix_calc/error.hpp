#pragma once
// The one error of the calculation entry points, and the result type they return.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace ombrix_calc::error {

struct LengthMismatch {
  const char* field;  // the slice name
  std::uint64_t expected;
  std::uint64_t actual;
};

struct EmptyWindowInputs {
  const char* operation;
};

struct InvalidStormMotionPair {};

// An error text handed up by the calculation library.
struct Calcora {
  std::string message;
};

class CalcError {
 public:
  using Variant = std::variant<LengthMismatch, EmptyWindowInputs, InvalidStormMotionPair, Calcora>;

  CalcError(Variant detail) : detail_(std::move(detail)) {}

  const Variant& detail() const { return detail_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&detail_);
  }
  // The display text.
  std::string to_string() const;

 private:
  Variant detail_;
};

// A value or the CalcError that stopped it.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(CalcError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  // By value, so a loop over the value of a temporary result stays valid.
  T value() && { return std::get<0>(std::move(state_)); }
  const CalcError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CalcError> state_;
};

}  // namespace ombrix_calc::error
