// Cell-wise maximum and sum over a list of grids, each grid checked before it is folded in.
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/windowed.hpp"

#include <limits>

namespace ombrix_calc::windowed {

namespace {

template <class Fold>
error::Result<std::vector<double>> reduce(std::size_t nx, std::size_t ny, std::span<const Slice> fields,
                                          const char* operation, double start, Fold fold) {
  if (fields.empty()) return error::CalcError(error::EmptyWindowInputs{operation});
  const std::size_t n = nx * ny;
  std::vector<double> out(n, start);
  for (const Slice& field : fields) {
    if (auto e = checks::LengthChecks().expect("window_field", n, field.size()).first_error()) return *e;
    for (std::size_t k = 0; k < n; ++k) out[k] = fold(out[k], field[k]);
  }
  return out;
}

}  // namespace

error::Result<std::vector<double>> max_window_fields(std::size_t nx, std::size_t ny, std::span<const Slice> fields) {
  // A NaN never replaces a number: the comparison is false for it.
  return reduce(nx, ny, fields, "max", -std::numeric_limits<double>::infinity(),
                [](double acc, double v) { return v > acc ? v : acc; });
}

error::Result<std::vector<double>> sum_window_fields(std::size_t nx, std::size_t ny, std::span<const Slice> fields) {
  return reduce(nx, ny, fields, "sum", 0.0, [](double acc, double v) { return acc + v; });
}

}  // namespace ombrix_calc::windowed
