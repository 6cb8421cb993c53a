// Second-order finite differences: centred inside, one-sided second-order at
// the edges, a plain difference on lines of two points.
#include "aero_math/dynamics.hpp"
#include "aero_math/error.hpp"
#include "aero_math/parallel.hpp"

namespace aero_math::dynamics {

namespace {

// Computes gradients on a grid stored row by row, with value (i, j) at j * nx + i. Both gradient
// functions turn the spacing into reciprocals once, present one row or column as a callable line,
// and let line_derivative pick the stencil. Output rows run in parallel, each writing its own
// stretch of the result. advection then combines both gradients point by point.
struct Spacing {
  double inverse;         // 1 / d
  double half_inverse;    // 1 / (2 d)
};

// Derivative at point k of a line of n values read through f(k).
template <class Line>
double line_derivative(const Line& f, std::size_t n, std::size_t k, Spacing s) {
  // The short lines must be handled before the edge tests: the edge stencils read three points, so
  // with n == 2 the k == 0 case would read f(2), past the end.
  if (n == 1) return 0.0;
  if (n == 2) return (f(1) - f(0)) * s.inverse;
  // Exact for a parabola: values 0, 1, 4 at d = 1 give (0 + 4 - 4) / 2 = 0 here and (12 - 4 + 0) /
  // 2 = 4 at the other end.
  if (k == 0) return (-3.0 * f(0) + 4.0 * f(1) - f(2)) * s.half_inverse;
  if (k == n - 1) return (3.0 * f(n - 1) - 4.0 * f(n - 2) + f(n - 3)) * s.half_inverse;
  return (f(k + 1) - f(k - 1)) * s.half_inverse;
}

Spacing spacing_of(double d) { return {1.0 / d, 1.0 / (2.0 * d)}; }

}  // namespace

std::vector<double> gradient_x(Grid f, std::size_t nx, std::size_t ny, double dx) {
  checks::length("gradient_x", "grid", f, checks::grid_size("gradient_x", nx, ny));
  std::vector<double> out(nx * ny);
  const Spacing s = spacing_of(dx);
  parallel::for_each_index(ny, [&](std::size_t j) {
    const double* row = f.data() + j * nx;
    const auto line = [row](std::size_t k) { return row[k]; };
    for (std::size_t i = 0; i < nx; ++i) out[j * nx + i] = line_derivative(line, nx, i, s);
  });
  return out;
}

std::vector<double> gradient_y(Grid f, std::size_t nx, std::size_t ny, double dy) {
  checks::length("gradient_y", "grid", f, checks::grid_size("gradient_y", nx, ny));
  std::vector<double> out(nx * ny);
  const Spacing s = spacing_of(dy);
  parallel::for_each_index(ny, [&](std::size_t j) {
    for (std::size_t i = 0; i < nx; ++i) {
      // Stepping k moves a whole row, so this line reads rows other than j; that is fine in
      // parallel because f is only read.
      const auto line = [&f, nx, i](std::size_t k) { return f[k * nx + i]; };
      out[j * nx + i] = line_derivative(line, ny, j, s);
    }
  });
  return out;
}

std::vector<double> advection(Grid scalar, Grid u, Grid v, std::size_t nx, std::size_t ny, double dx,
                              double dy) {
  const std::size_t n = checks::grid_size("advection", nx, ny);
  checks::length("advection", "u", u, n);
  checks::length("advection", "v", v, n);
  const std::vector<double> gx = gradient_x(scalar, nx, ny, dx);
  const std::vector<double> gy = gradient_y(scalar, nx, ny, dy);
  std::vector<double> out(nx * ny);
  // The minus signs make the result positive where the flow comes from higher values: u = 2, gx =
  // -3, v = 0 gives 6.
  parallel::for_each_index(nx * ny, [&](std::size_t k) { out[k] = -(u[k] * gx[k]) - (v[k] * gy[k]); });
  return out;
}

}  // namespace aero_math::dynamics
