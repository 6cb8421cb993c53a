/*
 * Converts attribute values to doubles or text by the kind the variant holds; a kind that does not
 * fit gives an empty optional, not an exception.
 */
#include <string>
#include <type_traits>

#include "varcask/varcask.hpp"

namespace varcask {

std::optional<std::vector<double>> AttributeValue::as_f64_vec() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::vector<double>> {
        using T = std::decay_t<decltype(v)>;
        // Without this branch a text would turn into its character codes, and a list of strings
        // would not compile.
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          return std::vector<double>(v.begin(), v.end());
        }
      },
      value);
}

std::optional<double> AttributeValue::as_f64() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          // front() on an empty vector is undefined; as_f64_vec returns an empty vector for the
          // same value.
          if (v.empty()) return std::nullopt;
          return static_cast<double>(v.front());
        }
      },
      value);
}

std::optional<std::string> Attribute::as_string() const {
  if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
  // A list of none or several has no single text to give.
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value.value); texts && texts->size() == 1) {
    return texts->front();
  }
  return std::nullopt;
}

DataArray DataArray::from_ndarray(varfile::NdArray<double> array) {
  // The reader's arrays are always row-major already.
  return DataArray{std::move(array.shape), std::move(array.values)};
}

}  // namespace varcask
