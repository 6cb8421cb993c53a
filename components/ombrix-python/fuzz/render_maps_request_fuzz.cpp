// Arbitrary text as a render-maps request, read and checked up to the plan (nothing runs): every
// input must end in a plan or a refusal (the reader's error or a Python error), never a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/render_maps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto request =
        ombrix_python::read_request(text, "Invalid render-maps request: ", ombrix_python::read_render_maps_request);
    (void)ombrix_python::build_render_maps_plan(request);
  } catch (const ombrix_python::PythonError&) {
  }
  return 0;
}
