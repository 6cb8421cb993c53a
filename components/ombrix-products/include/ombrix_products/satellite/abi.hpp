#pragma once
// One GOES-R ABI file as a scene: the fixed-grid scan angles, the
// geostationary projection numbers and what the file name says, plus one data
// variable unpacked to single precision (whole, or a row/column window).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_products/satellite/geostationary.hpp"
#include "ombrix_products/satellite/goes.hpp"
#include "ombrix_products/satellite/netcdf.hpp"

namespace ombrix_products::satellite::abi {

using goes::GoesSatellite;
using goes::UtcMillis;

class AbiSector {
 public:
  enum class Kind : std::uint8_t { FullDisk, Conus, Mesoscale1, Mesoscale2, Mesoscale, Other };

  AbiSector() = default;
  AbiSector(Kind kind, std::string other = {}) : kind_(kind), other_(std::move(other)) {}
  Kind kind() const { return kind_; }
  // The product text an Other sector carries.
  const std::string& other() const { return other_; }
  bool operator==(const AbiSector&) const = default;

 private:
  Kind kind_ = Kind::Other;
  std::string other_;
};

// "...C" Conus, "...F" FullDisk, "...M1"/"...M2"/"...M" the mesoscales (ASCII
// case ignored); anything else Other with the text as given. Never fails.
AbiSector sector_from_product(std::string_view product);

struct GoesAbiScene {
  std::filesystem::path path;
  std::string product;
  AbiSector sector;
  GoesSatellite satellite;
  std::optional<std::uint8_t> channel;
  UtcMillis start{};
  UtcMillis end{};
  std::vector<double> x;  // east-west scan angles, radians, one per column
  std::vector<double> y;  // north-south scan angles, radians, one per row
  std::size_t nx = 0;
  std::size_t ny = 0;
  double perspective_point_height = 0;
  double semi_major_axis = 0;
  double semi_minor_axis = 0;
  double longitude_of_projection_origin = 0;
  geostationary::SweepAngleAxis sweep_angle_axis = geostationary::SweepAngleAxis::X;

  // Latitudes and longitudes of every pixel, row-major, NaN off the earth;
  // computed on the process-wide pool. Never fails.
  std::pair<std::vector<float>, std::vector<float>> lat_lon_mesh() const;
};

struct GoesAbiField {
  GoesAbiScene scene;
  std::string variable;
  std::vector<float> values;  // ny rows of nx values, NaN where missing
  std::optional<std::string> units;
  // The part of the file's grid read; absent for a whole read. For a window
  // the scene's x and y are the window's own.
  std::optional<netcdf::GridWindow> window;
};

// Throws GoesParseError, varcask::Error, stratafile::error::Error or ProductsError.
GoesAbiScene read_goes_abi_scene(const std::filesystem::path& path);
GoesAbiField read_goes_abi_field(const std::filesystem::path& path, std::string_view variable);
// Rows [row0, row0 + rows) and columns [col0, col0 + cols) of the variable,
// read through only the chunks that hold them.
GoesAbiField read_goes_abi_field_window(const std::filesystem::path& path, std::string_view variable,
                                        const netcdf::GridWindow& window);

// A numeric attribute; "missing numeric projection attribute: {}" otherwise.
double required_attr_f64(const varcask::Variable& variable, std::string_view name);
// Throws ProductsError when the variable does not fit the scene's grid.
void validate_field_shape(const GoesAbiScene& scene, const netcdf::ScaledVariable& variable);

}  // namespace ombrix_products::satellite::abi
