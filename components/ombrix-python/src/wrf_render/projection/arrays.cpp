// Grid arrays handed in by Python, copied once into owned row-major buffers.
#include <bit>
#include <cmath>
#include <limits>
#include <cstring>

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/projection.hpp"

namespace ombrix_python::wrf_render::projection {

namespace {

// Copies strided views of 8-byte floats into row-major vectors of doubles, so the results no
// longer depend on the source's strides or byte order. extract_array visits the elements and
// load_element reads each one through memcpy, which needs no alignment, swapping the bytes where
// the view asks for it. The pair and render extractors build on that copy and take the lat shape
// as their reference, while to_f32 narrows a finished copy.
double load_element(const std::byte* at, bool swap_bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, at, sizeof bits);
  if (swap_bytes) bits = __builtin_bswap64(bits);
  return std::bit_cast<double>(bits);
}

}  // namespace

std::vector<float> Array2Data::to_f32() const {
  // Beyond the largest float plus half its spacing a value rounds to infinity;
  // the conversion itself is only defined inside the float range.
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // NaN fails the magnitude test, so it has its own clause; without it the sign test would turn
    // NaN into minus infinity.
    out[i] = std::abs(v) < limit || std::isnan(v) ? static_cast<float>(v) : (v > 0 ? kInfinity : -kInfinity);
  }
  return out;
}

Array2Data extract_array(std::string_view name, const StridedArrayView& view) {
  // Later code such as prepare_projected_surface finds the grid corners with ny - 1 and nx - 1,
  // which would wrap around for an unsigned zero.
  if (view.ny == 0 || view.nx == 0) {
    throw PythonError::value_error(fmt::format("{} must be a non-empty 2-D array", name));
  }
  Array2Data out;
  out.ny = view.ny;
  out.nx = view.nx;
  out.values.resize(view.ny * view.nx);
  double* target = out.values.data();
  for (std::size_t row = 0; row < view.ny; ++row) {
    // Strides count bytes and are signed, so a view may run backwards from first: with a
    // row_stride of -80, row 2 starts 160 bytes before it.
    const std::ptrdiff_t row_offset = static_cast<std::ptrdiff_t>(row) * view.row_stride;
    for (std::size_t column = 0; column < view.nx; ++column) {
      const std::ptrdiff_t offset = row_offset + static_cast<std::ptrdiff_t>(column) * view.column_stride;
      *target++ = load_element(view.first + offset, view.swap_bytes);
    }
  }
  return out;
}

// Compares each axis, not the element count: a 2 by 6 array is refused against a 3 by 4 one though
// both hold 12 values.
void ensure_same_shape(const Array2Data& reference, const Array2Data& other, std::string_view name) {
  if (reference.ny == other.ny && reference.nx == other.nx) return;
  throw PythonError::value_error(fmt::format("{} shape mismatch: expected ({}, {}), got ({}, {})", name, reference.ny,
                                             reference.nx, other.ny, other.nx));
}

std::pair<Array2Data, Array2Data> extract_lat_lon_arrays(const StridedArrayView& lat, const StridedArrayView& lon) {
  Array2Data lat_data = extract_array("lat", lat);
  Array2Data lon_data = extract_array("lon", lon);
  // The projection loop walks lon by the size of lat, so equal shapes keep its index in range.
  ensure_same_shape(lat_data, lon_data, "lon");
  return {std::move(lat_data), std::move(lon_data)};
}

ProjectedRenderArrays extract_projected_render_arrays(const RenderArrayViews& views) {
  auto [lat, lon] = extract_lat_lon_arrays(views.lat, views.lon);
  Array2Data field = extract_array("field", views.field);
  ensure_same_shape(lat, field, "field");
  // An absent view stays nullopt, but one that is present and empty still throws under its own
  // name.
  const auto optional = [](std::string_view name, const std::optional<StridedArrayView>& view) {
    return view ? std::optional<Array2Data>(extract_array(name, *view)) : std::nullopt;
  };
  ProjectedRenderArrays arrays{std::move(lat), std::move(lon), std::move(field), {}, {}, {}, {}};
  arrays.contour_field = optional("contour_field", views.contour_field);
  arrays.overlay_field = optional("overlay_field", views.overlay_field);
  arrays.wind_u = optional("wind_u", views.wind_u);
  arrays.wind_v = optional("wind_v", views.wind_v);
  return arrays;
}

}  // namespace ombrix_python::wrf_render::projection
