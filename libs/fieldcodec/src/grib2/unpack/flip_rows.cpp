// Reversing the row order of a row-major grid (south-to-north files become north to south).
#include <algorithm>

#include "fieldcodec/grib2/unpack.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

template <class T>
void flip(std::span<T> values, std::uint32_t nx, std::uint32_t ny) {
  if (nx == 0 || ny <= 1 || values.size() != std::uint64_t{nx} * ny) return;
  for (std::uint32_t r = 0; r < ny / 2; ++r) {
    auto top = values.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * nx);
    auto bottom = values.begin() + static_cast<std::ptrdiff_t>(std::size_t{ny - 1 - r} * nx);
    std::swap_ranges(top, top + nx, bottom);
  }
}

}  // namespace

void flip_rows(std::span<double> values, std::uint32_t nx, std::uint32_t ny) { flip(values, nx, ny); }
void flip_rows(std::span<float> values, std::uint32_t nx, std::uint32_t ny) { flip(values, nx, ny); }

}  // namespace fieldcodec::grib2::unpack
