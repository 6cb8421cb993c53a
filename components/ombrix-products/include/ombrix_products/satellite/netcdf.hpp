#pragma once
// Packed GOES-R variables: opening a GOES file through the NetCDF convenience
// layer, reading one variable (or a row/column window of it) and unpacking it
// to single precision; a variable the NetCDF view lacks is read straight from
// the HDF5 file. The unpack rule is one helper (PackingRule), shared with the
// GLM reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stratafile/dataset.hpp"
#include "varcask/varcask.hpp"

namespace ombrix_products::satellite::netcdf {

// The full-disk 0.5 km grid, the largest fixed grid GOES-R writes. No GOES
// variable, and no fixed grid, may declare more points: checked from the
// declared lengths before anything of that size is allocated.
inline constexpr std::uint64_t kMaxGoesGridPoints = 21696ull * 21696ull;

// The CF packing of one variable. Raw values are compared with the fill and
// the valid range before scaling; with `_Unsigned` "true" on a signed integer
// variable, the raw values, the fill and the range are all read as the
// unsigned integers of the variable's width (GOES-R stores unsigned counts in
// signed types).
struct PackingRule {
  double scale = 1.0;
  double offset = 0.0;
  std::optional<double> fill;
  std::optional<double> valid_min;
  std::optional<double> valid_max;
  // Width in bits of the signed integer type read as unsigned; 0: as stored.
  unsigned unsigned_bits = 0;

  // A raw value as the packing means it (the `_Unsigned` reinterpretation).
  double raw(double stored) const;
  // NaN for a non-finite, filled or out-of-range raw value; else offset + scale × raw in double.
  double unpack_f64(double stored) const;
  float unpack_f32(double stored) const { return static_cast<float>(unpack_f64(stored)); }
  // One pass over typed raw values (any readable element type) into single precision.
  template <class T>
  void unpack_into(std::span<const T> stored, std::span<float> out) const;
};

// The attributes of a packed variable, as gathered from either view.
struct PackingAttributes {
  std::optional<double> scale_factor;
  std::optional<double> add_offset;
  std::optional<double> fill_value;
  std::optional<std::vector<double>> valid_range;
  std::optional<std::string> unsigned_flag;  // the text of "_Unsigned"
};
// `signed_bits` is the width of the stored type when it is a signed integer, else 0.
PackingRule packing_rule(const PackingAttributes& attributes, unsigned signed_bits);

// Bits of a signed integer kind of the NetCDF view (the `_Unsigned` width), 0 for every other.
unsigned signed_bits_of_kind(varfile::types::NcType::Kind kind);

// The attributes as the convenience layer sees them (the first of each name).
PackingAttributes packing_attributes(const varcask::Variable& variable);

struct ScaledVariable {
  std::string name;
  std::vector<std::size_t> shape;
  std::vector<float> values;
  std::optional<std::string> units;
};

// Rows [row0, row0 + rows) and columns [col0, col0 + cols) of a two-axis variable,
// of which every row_step-th row and col_step-th column from the first is kept:
// a map far coarser than the data reads only the points it draws.
struct GridWindow {
  std::size_t row0 = 0;
  std::size_t rows = 0;
  std::size_t col0 = 0;
  std::size_t cols = 0;
  std::size_t row_step = 1;
  std::size_t col_step = 1;

  std::size_t kept_rows() const { return rows == 0 || row_step == 0 ? 0 : (rows - 1) / row_step + 1; }
  std::size_t kept_cols() const { return cols == 0 || col_step == 0 ? 0 : (cols - 1) / col_step + 1; }
  friend bool operator==(const GridWindow&, const GridWindow&) = default;
};

// Opens with a 64 MiB, 521-slot decoded-chunk cache, the built-in filters and
// lossy NetCDF-4 metadata. Throws varcask::Error.
varcask::File open_goes_netcdf_lossy(const std::string& path);

// One variable read whole and unpacked. Throws varcask::Error (open/read),
// stratafile::error::Error (the HDF5 fallback) or ProductsError.
ScaledVariable read_scaled_f32(const varcask::File& file, std::string_view name);
// Only the window's kept points, read through the chunks that hold them (each
// decoded once); `shape` is {kept rows, kept cols}.
ScaledVariable read_scaled_f32_window(const varcask::File& file, std::string_view name, const GridWindow& window);

// A numeric attribute of an HDF5 dataset (first element); nothing on any failure.
std::optional<double> hdf5_attr_f64(const stratafile::dataset::Dataset& dataset, std::string_view name);
// The whole dataset as doubles in row-major order.
std::vector<double> hdf5_dataset_values_f64(const stratafile::dataset::Dataset& dataset);

}  // namespace ombrix_products::satellite::netcdf
