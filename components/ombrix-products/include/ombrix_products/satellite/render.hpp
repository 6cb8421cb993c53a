#pragma once
// ABI channels drawn as maps: the part of the scan a map shows (window, thinning
// and mesh), the smooth colour scales of the channels and the single-band map
// request. The RGB composites (satellite/rgb.hpp) share the map view.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::satellite::render {

using ombrix_render::request::Color;
using ombrix_render::request::DiscreteColorScale;
using ombrix_render::request::MapRenderRequest;

// West, east, south, north in degrees.
using MapBounds = std::array<double, 4>;

struct GoesAbiBandMapRequest {
  std::filesystem::path path;
  std::string variable;
  std::string domain_label;
  MapBounds bounds{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t band = 0;
};

struct ColorStop {
  double value = 0.0;
  Color color;
};

// The levels from minimum towards maximum by step (three decimals, the sum kept
// unrounded), maximum itself last; each bin coloured at its midpoint along the
// stops. Extension Both, no mask.
DiscreteColorScale smooth_scale(std::span<const ColorStop> stops, double minimum, double maximum, double step);
// The scale of an ABI channel (1..16); throws ProductsError for another channel.
DiscreteColorScale goes_abi_channel_scale(std::uint8_t band);

// Throws ProductsError ("GOES ABI channel out of range: {}", the map view's
// errors), the reader's errors and the renderer's errors.
MapRenderRequest build_goes_abi_band_render_request(const GoesAbiBandMapRequest& request);

// ---- the part of a scan one map shows ----

// More points than this are never read for one channel of one map (a 0.5 km
// CONUS scan has 60 million): a larger window must be narrowed by the bounds.
inline constexpr std::uint64_t kMaxMapWindowPoints = 134'217'728;  // 2^27: 512 MiB of values

// The rows and columns of a scan inside a map's frame (plus a margin), and the
// strides that thin them to about one point per supersampled canvas pixel.
struct GoesAbiMapView {
  netcdf::GridWindow window;   // in the scan's full grid
  std::size_t col_stride = 1;  // every col_stride-th column of the window is kept
  std::size_t row_stride = 1;  // every row_stride-th row of the window is kept
  // The kept scan angles (radians) and their full-grid indices.
  std::vector<double> x, y;
  std::vector<std::size_t> columns, rows;
  std::size_t nx() const { return x.size(); }
  std::size_t ny() const { return y.size(); }
};

// Chooses the view of `scene` (its full axes) for a map of the bounds on a
// canvas of width x height drawn at supersample factor 2 in the frame of
// `target_aspect` around `centre_lon`. Throws ProductsError when no pixel of
// the scan lies inside the bounds, or when the window exceeds kMaxMapWindowPoints.
GoesAbiMapView goes_abi_map_view(const abi::GoesAbiScene& scene, const MapBounds& bounds, std::uint32_t width,
                                 std::uint32_t height, double target_aspect, double centre_lon);

// The Lambert conformal map options of every satellite map of the bounds, centred on
// geo::GeoBox's centre of the bounds.
ombrix_render::projected_map::ProjectedMapOptions satellite_map_options(const MapBounds& bounds, double target_aspect,
                                                                        double centre_lon);

// The values of a window read at the view's kept rows and columns (row-major).
std::vector<float> thin_window_values(const GoesAbiMapView& view, std::span<const float> window_values);

// "%Y-%m-%d %H:%MZ" of a scan time (seconds dropped).
std::string scan_time_text(const goes::UtcMillis& time);

}  // namespace ombrix_products::satellite::render
