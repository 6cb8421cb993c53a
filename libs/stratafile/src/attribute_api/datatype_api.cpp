/*
 * Gives the byte size of one element of a datatype, recursing through enum and array bases, and
 * builds the errors thrown when a type or a byte count does not fit.
 */
#include "stratafile/datatype_api.hpp"

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"

namespace stratafile::datatype_api {

std::size_t dtype_element_size(const Datatype& datatype) {
  using namespace messages::datatype;
  return std::visit(
      [](const auto& t) -> std::size_t {
        using V = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<V, String>) {
          return t.size.variable ? 16 : t.size.fixed;
        } else if constexpr (std::is_same_v<V, VarLen>) {
          return 16;
        } else if constexpr (std::is_same_v<V, Enum>) {
          // An enum is as wide as its base type; base is dereferenced here and for arrays, so it
          // must be set.
          return dtype_element_size(*t.base);
        } else if constexpr (std::is_same_v<V, Array>) {
          // A 4-byte base with dims 2 and 3 gives 4 * 2 * 3 = 24; no dims leave the base size and
          // a zero dim gives 0.
          std::size_t n = dtype_element_size(*t.base);
          for (auto d : t.dims) n *= static_cast<std::size_t>(d);
          return n;
        } else {
          return t.size;
        }
      },
      datatype.value);
}

void throw_type_mismatch(const char* type_name, const Datatype& datatype, bool same_class) {
  using namespace messages::datatype;
  std::string actual;
  // When the class already agrees, the size is what tells the types apart, so the short form names
  // it.
  if (!same_class) {
    actual = to_debug_string(datatype);
  } else if (const auto* f = datatype.get_if<FixedPoint>()) {
    actual = fmt::format("FixedPoint(size={})", f->size);
  } else if (const auto* g = datatype.get_if<FloatingPoint>()) {
    actual = fmt::format("FloatingPoint(size={})", g->size);
  } else {
    actual = to_debug_string(datatype);
  }
  throw Error::type_mismatch(type_name, actual);
}

void throw_too_few_bytes(std::size_t width, std::size_t given) {
  throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kExpectedBytes), width, given));
}

}  // namespace stratafile::datatype_api
