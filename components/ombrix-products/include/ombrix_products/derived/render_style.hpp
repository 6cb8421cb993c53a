#pragma once

// How each non-heavy derived recipe is drawn: its grid out of the computed fields, its colour
// scale, levels, units, tick step and presentation, optionally with the filled bands drawn as
// projected polygons, and 10 m wind barbs on the theta-e map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/derived/batch_request.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_render/contour_fill.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::derived {

using ombrix_render::projected_map::ProjectedMap;
using ombrix_render::request::MapRenderRequest;

struct DerivedRenderArtifact {
  MapRenderRequest request;
  std::string recipe_slug;
  std::string title;  // the catalogue title, without a dataset suffix
  // The map's values, kept apart from the request: the band fill blanks the request's own field.
  ombrix_render::request::Field2D field;
};

// The band fill's cost: the whole call and the contour geometry's stages.
struct NativeContourFillTiming {
  std::uint64_t total_ms = 0;
  ombrix_render::contour_fill::ContourGeometryProfile geometry;
};

// One map request for a computed recipe. Throws ProductsError(Other) "heavy derived recipe '{}'
// must render through the cropped ECAPE path" for recipes 7-22, "derived field '{}' was not
// computed for requested recipe '{}'" for a missing grid, a densify factor beyond the band fill's
// limit with contour_mode 3; the core/render grid-shape error for values not matching the grid;
// the band fill's render error.
DerivedRenderArtifact build_render_artifact_with_contour_mode(
    DerivedRecipe recipe, const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
    std::string_view date_yyyymmdd, ombrix_core::SourceId source, ombrix_core::ModelId model, std::uint8_t cycle_hour,
    std::uint16_t forecast_hour, std::uint32_t width, std::uint32_t height, const DerivedComputedFields& fields,
    std::uint8_t contour_mode, std::uint64_t contour_densify_factor);

// With contour_mode 3 on a projected request: the recipe's band scale (CAPE, helicity, EHI and
// STP maps have their own, with contour lines), densified when asked, drawn as polygons, and
// the raster field blanked. Otherwise nothing changes and the timing is zero. Throws the contour
// geometry's render error with the request unchanged.
NativeContourFillTiming maybe_apply_native_contour_fill_for_mode_profiled(DerivedRecipe recipe,
                                                                          MapRenderRequest& request,
                                                                          std::uint8_t contour_mode,
                                                                          std::uint64_t contour_densify_factor);

// The title of a recipe in this batch: WRF/GDEX titles name their dataset.
std::string derived_title_for_request(const DerivedBatchRequest& request, std::string_view title);

// "{date} {cycle}Z F{hour:03}  {model}": the run line of every derived map.
std::string derived_subtitle_left(std::string_view date_yyyymmdd, std::uint8_t cycle_hour, std::uint16_t forecast_hour,
                                  ombrix_core::ModelId model);

// The barb strides of a frame: ~1/30 of the columns and ~1/18 of the rows of the grid points
// inside its extent (at least 3, at most 128 and 96); of the whole grid when none is inside.
std::pair<std::size_t, std::size_t> surface_barb_strides(std::size_t nx, std::size_t ny, const ProjectedMap& projected);

// Barbs every surface_barb_strides point, black, 20 px. u and v in knots.
ombrix_render::request::WindBarbLayer surface_wind_barb_layer(std::size_t nx, std::size_t ny,
                                                              const ProjectedMap& projected, std::vector<float> u,
                                                              std::vector<float> v);

// The custom scales of the 2 m maps.
ombrix_render::request::DiscreteColorScale surface_temperature_scale_c();
std::vector<ombrix_render::request::Color> vpd_scale_colors();
std::vector<ombrix_render::request::Color> dewpoint_depression_scale_colors();
std::vector<ombrix_render::request::Color> fire_weather_composite_scale_colors();

}  // namespace ombrix_products::derived
