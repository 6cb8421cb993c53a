#pragma once
// RGB composites of a GOES-R ABI scan: every channel a recipe needs brought
// onto the reference channel's grid, each point coloured by the recipe, drawn
// as an RGBA layer on a Lambert conformal map.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/lightning.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::satellite::rgb {

using ombrix_render::request::Color;
using ombrix_render::request::DiscreteColorScale;
using ombrix_render::request::MapRenderRequest;
using render::MapBounds;

enum class GoesAbiRgbCompositeStyle : std::uint8_t {
  GeoColor = 0,
  FireTemperature = 1,
  AirMass = 2,
  Dust = 3,
  Sandwich = 4,
  DayCloudPhase = 5,
  DayNightCloudMicroCombo = 6,
  NaturalColor = 7,
};

std::string_view product_slug(GoesAbiRgbCompositeStyle style);
std::string_view title(GoesAbiRgbCompositeStyle style);
// The channels the recipe reads, in reading order.
std::span<const std::uint8_t> required_channels(GoesAbiRgbCompositeStyle style);
std::uint8_t reference_channel(GoesAbiRgbCompositeStyle style);

struct GoesAbiRgbCompositeRequest {
  std::string domain_label;
  // GLM flashes are drawn over the composite from every ".nc" file of this folder.
  std::optional<std::filesystem::path> glm_data_dir;
  std::map<std::uint8_t, std::filesystem::path> channel_paths;
  MapBounds bounds{};
  double glm_max_age_min = 30.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  GoesAbiRgbCompositeStyle style = GoesAbiRgbCompositeStyle::GeoColor;
  // The GLM files a satellite batch fetched, read in this order in place of a folder's listing
  // when not empty (they lie in the keyed download cache, in no folder of their own).
  std::vector<std::filesystem::path> glm_files;
};

struct AxisSample {
  bool valid = false;
  std::size_t lower = 0;
  std::size_t upper = 0;
  float t = 0.0f;
};

// One sample per target coordinate: its bracket on the source axis (ascending
// or descending) and the weight of the upper point.
std::vector<AxisSample> build_axis_resample(std::span<const double> source, std::span<const double> target);

// Channel values on the reference grid, by channel number.
using ChannelTable = std::map<std::uint8_t, std::vector<float>>;

// Throws ProductsError "missing C{:02} value at index {}".
float band_value(const ChannelTable& table, std::uint8_t channel, std::size_t index);

// The flashes inside the request's bounds, in their order: latitude between south and north
// as given, longitude in the box as geo::GeoBox counts it.
std::vector<lightning::GlmFlash> filter_points_in_bounds(const std::vector<lightning::GlmFlash>& flashes,
                                                         const GoesAbiRgbCompositeRequest& request);

// Levels 0 and 1, one transparent colour, no extension.
DiscreteColorScale transparent_scale();

// Values of one channel on another grid: `source` (src_ny rows of src_nx) at
// the row and column samples, bilinear in 32 bits where all four neighbours
// are finite, else the first finite one; NaN at invalid samples. Rows run on
// the process-wide pool.
std::vector<float> resample_channel(std::span<const float> source, std::size_t src_nx,
                                    std::span<const AxisSample> column_samples,
                                    std::span<const AxisSample> row_samples);

// The colour of one point from the recipe's channel values; `values` is
// indexed by channel number (1..16), NaN where missing.
Color composite_pixel(GoesAbiRgbCompositeStyle style, const std::array<float, 17>& values);

// Every point of the table's grid (n points) by the recipe, rows on the pool.
// Throws ProductsError when a channel of the recipe lacks a value.
std::vector<Color> composite_rgba(GoesAbiRgbCompositeStyle style, const ChannelTable& table, std::size_t n);

// Throws ProductsError (missing channel path, map view errors, the GLM collection's errors),
// the reader's errors and the renderer's errors.
MapRenderRequest build_goes_abi_rgb_composite_render_request(const GoesAbiRgbCompositeRequest& request);

}  // namespace ombrix_products::satellite::rgb
