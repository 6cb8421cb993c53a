// Arbitrary text through the JSON reader and the record readers built on it:
// every input must end in a value or a ReadError, never a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ombrix_core/json_forms.hpp"
#include "ombrix_core/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto value = ombrix_core::json::parse(text);
    try {
      (void)ombrix_core::read_model_run_request(value);
    } catch (const ombrix_core::json::ReadError&) {
    }
    try {
      (void)ombrix_core::read_geo_point(value);
    } catch (const ombrix_core::json::ReadError&) {
    }
  } catch (const ombrix_core::json::ReadError&) {
  }
  return 0;
}
