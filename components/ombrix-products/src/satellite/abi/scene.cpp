// Reading an ABI file: the name, the fixed-grid axes, the projection
// variable, and one data variable tested against the grid.
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/abi.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::abi {
namespace {

using netcdf::GridWindow;

// Every float has an exact double, so the axis values do not change.
std::vector<double> widen(const std::vector<float>& values) { return {values.begin(), values.end()}; }

GoesAbiScene read_scene(const varcask::File& file, const std::filesystem::path& path,
                        const goes::GoesAbiFileName& name) {
  const auto x = netcdf::read_scaled_f32(file, "x");
  const auto y = netcdf::read_scaled_f32(file, "y");
  // Also keeps ny from being zero in the division below.
  if (x.values.empty() || y.values.empty()) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kEmptyAxes), path.string()));
  }
  // Each axis is within the ceiling already; their product decides what a
  // data variable and the mesh would cost, before either is allocated.
  const std::uint64_t nx = x.values.size(), ny = y.values.size();
  // Dividing avoids a product that could overflow, and rounding down does not change the answer.
  // With a limit of 100 and ny = 30 the quotient is 3: nx = 3 passes (90 points), nx = 4 is
  // refused (120).
  if (nx > netcdf::kMaxGoesGridPoints / ny) {
    throw ProductsError::other(
        fmt::format(fmt::runtime(text::kGridTooLarge), nx, ny, netcdf::kMaxGoesGridPoints, path.string()));
  }
  const auto projection = file.variable("goes_imager_projection");
  if (!projection) throw ProductsError::other(text::kNoProjection);

  GoesAbiScene scene;
  // These four attributes are required: a missing one throws, and no partly filled scene is
  // returned.
  scene.perspective_point_height = required_attr_f64(*projection, "perspective_point_height");
  scene.semi_major_axis = required_attr_f64(*projection, "semi_major_axis");
  scene.semi_minor_axis = required_attr_f64(*projection, "semi_minor_axis");
  scene.longitude_of_projection_origin = required_attr_f64(*projection, "longitude_of_projection_origin");
  // The sweep axis is optional, unlike the attributes above: when it is absent or not text, the
  // scene keeps its default.
  if (const auto* sweep = projection->attribute("sweep_angle_axis")) {
    if (const auto text = sweep->as_string()) scene.sweep_angle_axis = geostationary::parse_sweep_angle_axis(*text);
  }
  scene.path = path;
  // Product, satellite, channel and times come from the file name, not from the file's contents.
  scene.product = name.product;
  scene.sector = sector_from_product(name.product);
  scene.satellite = name.satellite;
  scene.channel = name.channel;
  scene.start = name.start;
  scene.end = name.end;
  scene.x = widen(x.values);
  scene.y = widen(y.values);
  scene.nx = scene.x.size();
  scene.ny = scene.y.size();
  return scene;
}

// The scene cut to the window's kept rows and columns.
void keep_window(GoesAbiScene& scene, const GridWindow& w) {
  // count is the span in source cells, not the number kept: first 10, count 5, step 2 keeps cells
  // 10, 12 and 14. The step must be at least 1 for the loop to end, and the indices are not
  // range-checked.
  const auto kept = [](const std::vector<double>& axis, std::size_t first, std::size_t count, std::size_t step) {
    std::vector<double> out;
    for (std::size_t i = 0; i < count; i += step) out.push_back(axis[first + i]);
    return out;
  };
  scene.x = kept(scene.x, w.col0, w.cols, w.col_step);
  scene.y = kept(scene.y, w.row0, w.rows, w.row_step);
  // Refreshed from the cut axes, because the shape check and later users rely on nx and ny
  // matching them.
  scene.nx = scene.x.size();
  scene.ny = scene.y.size();
}

GoesAbiField read_field(const std::filesystem::path& path, std::string_view variable,
                        const std::optional<GridWindow>& window) {
  const auto name = goes::parse_goes_abi_filename(path);
  const auto file = netcdf::open_goes_netcdf_lossy(path.string());
  GoesAbiField field;
  field.scene = read_scene(file, path, name);
  auto values = window ? netcdf::read_scaled_f32_window(file, variable, *window)
                       : netcdf::read_scaled_f32(file, variable);
  if (window) {
    // The variable's own axes were checked against the window; the grid's must hold it too.
    const bool inside = window->row0 + window->rows <= field.scene.ny && window->col0 + window->cols <= field.scene.nx;
    // Has to come before keep_window, which indexes the axes without a check of its own.
    if (!inside) {
      throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowOutside), window->row0,
                                             window->row0 + window->rows, window->col0, window->col0 + window->cols,
                                             variable, field.scene.ny, field.scene.nx));
    }
    keep_window(field.scene, *window);
  }
  // Runs after the cut, so a windowed read is compared with the window's size and not the full
  // grid's. It must also precede the move of the values below.
  validate_field_shape(field.scene, values);
  field.variable = std::string(variable);
  field.values = std::move(values.values);
  field.units = std::move(values.units);
  field.window = window;
  return field;
}

}  // namespace

// Reads the axes and projection only, so no data variable is loaded.
GoesAbiScene read_goes_abi_scene(const std::filesystem::path& path) {
  const auto name = goes::parse_goes_abi_filename(path);
  const auto file = netcdf::open_goes_netcdf_lossy(path.string());
  return read_scene(file, path, name);
}

GoesAbiField read_goes_abi_field(const std::filesystem::path& path, std::string_view variable) {
  return read_field(path, variable, std::nullopt);
}

GoesAbiField read_goes_abi_field_window(const std::filesystem::path& path, std::string_view variable,
                                        const GridWindow& window) {
  return read_field(path, variable, window);
}

double required_attr_f64(const varcask::Variable& variable, std::string_view name) {
  const auto* attribute = variable.attribute(name);
  // A missing attribute and one that cannot be read as a number both end in the same error, which
  // names the attribute.
  const auto value = attribute ? attribute->value.as_f64() : std::nullopt;
  if (!value) throw ProductsError::other(fmt::format(fmt::runtime(text::kProjectionAttribute), name));
  return *value;
}

void validate_field_shape(const GoesAbiScene& scene, const netcdf::ScaledVariable& variable) {
  std::size_t expected = 0;
  // An overflowing product becomes the largest size_t. A wrapped one could match by accident: with
  // 64-bit sizes, 2^33 by 2^31 wraps to 0 and would accept an empty variable.
  if (__builtin_mul_overflow(scene.nx, scene.ny, &expected)) expected = std::numeric_limits<std::size_t>::max();
  if (variable.values.size() != expected) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kFieldLength), variable.name, variable.values.size(),
                                           scene.nx, scene.ny));
  }
  const auto& s = variable.shape;
  // Two dimensions must come as rows, then columns. For nx = 5 and ny = 3, shapes [15] and [3, 5]
  // fit, while [5, 3] fails although it also has 15 values.
  const bool fits = (s.size() == 1 && s[0] == expected) || (s.size() == 2 && s[0] == scene.ny && s[1] == scene.nx);
  if (!fits) {
    throw ProductsError::other(
        fmt::format(fmt::runtime(text::kFieldShape), variable.name, fmt::format("{}", s), scene.nx, scene.ny));
  }
}

// Computed anew on each call from the current axes, so after a window cut it covers only the kept
// cells.
std::pair<std::vector<float>, std::vector<float>> GoesAbiScene::lat_lon_mesh() const {
  const geostationary::FixedGridProjection projection{perspective_point_height, semi_major_axis, semi_minor_axis,
                                                      longitude_of_projection_origin, sweep_angle_axis};
  return geostationary::fixed_grid_lat_lon(projection, x, y);
}

}  // namespace ombrix_products::satellite::abi
