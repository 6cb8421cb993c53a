#pragma once
// Reading one HDF5 dataset's values through the typed roads of the HDF5
// reader and unpacking them; shared by the NetCDF-4 view and the HDF5 fallback.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/satellite/netcdf.hpp"
#include "stratafile/dataset.hpp"

namespace ombrix_products::satellite::netcdf {

// The product of the declared lengths; throws ProductsError beyond kMaxGoesGridPoints.
std::uint64_t declared_count(std::string_view name, std::span<const std::uint64_t> dims);
// Throws ProductsError unless the window is non-empty and inside two-axis `dims`.
void check_window(std::string_view name, std::span<const std::uint64_t> dims, const GridWindow& window);
// The window's kept values out of a whole row-major grid `width` values wide
// (the window checked to lie inside it).
template <class T>
std::vector<T> kept_values(std::span<const T> whole, std::size_t width, const GridWindow& w) {
  std::vector<T> out;
  out.reserve(w.kept_rows() * w.kept_cols());
  for (std::size_t r = 0; r < w.rows; r += w.row_step) {
    const T* row = whole.data() + (w.row0 + r) * width + w.col0;
    if (w.col_step == 1) {
      out.insert(out.end(), row, row + w.cols);
    } else {
      for (std::size_t c = 0; c < w.cols; c += w.col_step) out.push_back(row[c]);
    }
  }
  return out;
}

// Bits of a signed integer datatype, 0 for every other.
unsigned signed_bits_of(const stratafile::messages::Datatype& datatype);
// The unpacked values (the window's when given); nothing when the datatype is
// not a 1/2/4/8-byte integer or a 4/8-byte float. Throws the HDF5 reader's
// errors and ProductsError (ceiling, window).
std::optional<std::vector<float>> unpack_dataset(const stratafile::dataset::Dataset& dataset, const PackingRule& rule,
                                                 const std::optional<GridWindow>& window);
// "unsupported HDF5 numeric dataset type for {}: {}".
std::string unsupported_type_text(const stratafile::dataset::Dataset& dataset);

}  // namespace ombrix_products::satellite::netcdf
