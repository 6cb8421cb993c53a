#pragma once
// The one error the calculation functions raise: arguments that break their
// contract (parallel slices of different lengths, an empty profile, a grid
// slice shorter than its shape, a point outside the grid). Missing data is
// never an error: it is NaN and flows through the results.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>

namespace aero_math {

class InputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

namespace checks {

// Every slice of one profile holds the same number of values (and at least one when non_empty).
void same_lengths(const char* function, std::initializer_list<std::span<const double>> slices,
                  bool non_empty = false);
// nx * ny * nz without overflow.
std::size_t grid_size(const char* function, std::size_t nx, std::size_t ny, std::size_t nz = 1);
// The slice holds exactly `expected` values.
void length(const char* function, const char* name, std::span<const double> slice, std::size_t expected);

}  // namespace checks

}  // namespace aero_math
