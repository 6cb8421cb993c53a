// Classic NetCDF header parsing and variable reads over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "varfile/classic/classic_file.hpp"
#include "varfile/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The version byte data[3] is read below.
  if (size < 4) return 0;
  // Any other version byte is parsed as Classic, so such inputs still exercise the parser.
  const varfile::NcFormat format = data[3] == 5   ? varfile::NcFormat::Cdf5
                                   : data[3] == 2 ? varfile::NcFormat::Offset64
                                                  : varfile::NcFormat::Classic;
  try {
    const auto file = varfile::classic::ClassicFile::from_bytes(std::vector<std::uint8_t>(data, data + size), format);
    for (const auto& var : file.root_group().variables) {
      // Caught per variable, so one unreadable variable does not keep the rest from being read.
      // Exceptions of other types escape and are reported as crashes.
      try {
        file.read_variable_as_f64(var.name);
      } catch (const varfile::error::Error&) {
      }
    }
  } catch (const varfile::error::Error&) {
  }
  return 0;
}
