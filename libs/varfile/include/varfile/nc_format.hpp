#pragma once

#include <cstdint>

namespace varfile {

// The kind of an opened NetCDF file.
enum class NcFormat : std::uint8_t {
  Classic = 0,     // CDF-1
  Offset64 = 1,    // CDF-2
  Cdf5 = 2,        // CDF-5
  Nc4 = 3,         // NetCDF-4 (an HDF5 file)
  Nc4Classic = 4,  // NetCDF-4 declaring the classic model
};

}  // namespace varfile
