// Argument checks at the public entry points: a wrong length is refused before
// any value is read, so a caller's mistake cannot read past a slice.
#include "aero_math/error.hpp"

#include <string>

namespace aero_math::checks {

void same_lengths(const char* function, std::initializer_list<std::span<const double>> slices, bool non_empty) {
  const std::size_t n = slices.begin()->size();
  for (const auto& s : slices) {
    if (s.size() != n) {
      throw InputError(std::string(function) + ": profile slices have different lengths (" + std::to_string(n) +
                       " and " + std::to_string(s.size()) + ")");
    }
  }
  if (non_empty && n == 0) throw InputError(std::string(function) + ": the profile is empty");
}

std::size_t grid_size(const char* function, std::size_t nx, std::size_t ny, std::size_t nz) {
  std::size_t plane = 0, volume = 0;
  if (__builtin_mul_overflow(nx, ny, &plane) || __builtin_mul_overflow(plane, nz, &volume)) {
    throw InputError(std::string(function) + ": the grid size overflows");
  }
  return volume;
}

void length(const char* function, const char* name, std::span<const double> slice, std::size_t expected) {
  if (slice.size() != expected) {
    throw InputError(std::string(function) + ": " + name + " holds " + std::to_string(slice.size()) +
                     " values, expected " + std::to_string(expected));
  }
}

}  // namespace aero_math::checks
