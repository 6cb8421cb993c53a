// libFuzzer target: parse any bytes, then unpack and locate every field found.
#include <cstddef>
#include <cstdint>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"

namespace {

// A few bytes legitimately describe a large grid (a constant field, or many fields sharing one
// grid definition); beyond this size the fuzzer would only measure memset and trigonometry, so
// such fields are parsed but neither unpacked nor located.
constexpr std::uint64_t kFuzzPointLimit = 1u << 16;

bool small_enough(const fieldcodec::grib2::parser::GridDefinition& grid) {
  return std::uint64_t{grid.nx} * grid.ny <= kFuzzPointLimit && grid.num_data_points <= kFuzzPointLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fieldcodec::grib2;
  try {
    const auto file = parser::Grib2File::view_bytes({data, size});
    for (const auto& message : file.messages) {
      if (!small_enough(message.grid)) continue;
      try {
        (void)unpack::unpack_message(message);
      } catch (const fieldcodec::GribError&) {
      }
      (void)grid::grid_latlon(message.grid);
    }
  } catch (const fieldcodec::GribError&) {
  }
  return 0;
}
