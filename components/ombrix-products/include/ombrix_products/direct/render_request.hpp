#pragma once
// One direct recipe at one map size as a finished map render request: the base
// field in display units, the colour scale of its render style and level,
// contour lines, wind barbs fitted to the domain, isobaric data below the ground
// masked out, and optionally filled bands drawn as projected polygons.
//
// The contour, barb and barb-stride caches belong to one direct batch and are
// shared by its render workers: each is a mutex held only for a lookup or an
// insert, never while a layer is computed. Two workers may compute the same
// layer; the first one stored is kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_models/plot_recipe.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::direct {

using ombrix_core::SelectedField2D;
using ombrix_render::projected_map::ProjectedMap;
using ombrix_render::request::Color;
using ombrix_render::request::ContourLayer;
using ombrix_render::request::MapRenderRequest;
using ombrix_render::request::ProductVisualMode;
using ombrix_render::request::WindBarbLayer;

// The extracted fields of a batch, keyed by selector (matching_key form or as extracted).
using FieldMap = std::unordered_map<FieldSelector, SelectedField2D>;
// The field of a selector under selector matching, or nullptr.
const SelectedField2D* find_field(const FieldMap& fields, const FieldSelector& selector);

// West, east, south, north in degrees.
using DomainBounds = std::array<double, 4>;

// A mutex around a map, held only for one lookup or one insert. When two workers
// compute the same entry, the first one stored is kept and both use it.
template <class Key, class Value, class Hash = std::hash<Key>>
class FirstStoredCache {
 public:
  std::optional<Value> lookup(const Key& key) const {
    const std::lock_guard lock(mutex_);
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // The entry now stored: this one, or the one another worker stored first.
  Value insert(const Key& key, Value value) {
    const std::lock_guard lock(mutex_);
    return map_.try_emplace(key, std::move(value)).first->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Key, Value, Hash> map_;
};

// The u and v selectors and the domain bounds; selectors match as in planning, bounds compare
// bit for bit.
struct BarbStrideCacheKey {
  FieldSelector u;
  FieldSelector v;
  double west = 0.0, east = 0.0, south = 0.0, north = 0.0;
  bool operator==(const BarbStrideCacheKey& other) const;
};
struct BarbStrideCacheKeyHash {
  std::size_t operator()(const BarbStrideCacheKey& key) const noexcept;
};

// Keyed by matching_key of the selector; an entry may record that there is no layer.
using ContourLayerCache = FirstStoredCache<FieldSelector, std::optional<ContourLayer>>;
using BarbLayerCache = FirstStoredCache<BarbStrideCacheKey, std::vector<WindBarbLayer>, BarbStrideCacheKeyHash>;
using BarbStrides = std::pair<std::size_t, std::size_t>;
using BarbStrideCache = FirstStoredCache<BarbStrideCacheKey, BarbStrides, BarbStrideCacheKeyHash>;

// The three layer caches of one batch.
struct DirectLayerCaches {
  ContourLayerCache contours;
  BarbLayerCache barbs;
  BarbStrideCache barb_strides;
};

struct PreparedDirectRequest {
  MapRenderRequest request;
  std::uint64_t field_prepare_ms = 0;
  std::uint64_t contour_prepare_ms = 0;
  std::uint64_t barb_prepare_ms = 0;
};

// The band fill densifies its scale at most this many times: beyond that the
// polygons cost memory without a visible difference.
inline constexpr std::size_t kMaxContourDensifyFactor = 32;

// Throws the wind-speed field's construction error, ProductsError (Other) for a
// densify factor above kMaxContourDensifyFactor with contour_mode 3, and the
// band fill's render error.
PreparedDirectRequest build_render_request(const ombrix_models::PlotRecipe& recipe, const SelectedField2D& filled,
                                           const FieldMap& fields, const ProjectedMap& projected,
                                           const DomainBounds& bounds, std::uint32_t width, std::uint32_t height,
                                           DirectLayerCaches& caches, std::uint8_t contour_mode,
                                           std::size_t contour_densify_factor);

ProductVisualMode visual_mode_for_direct_recipe(const ombrix_models::PlotRecipe& recipe,
                                                const FieldSelector& filled_selector, bool overlay);
// True when the recipe has no contour binding and fills geopotential height: the
// height is drawn as contours alone.
bool is_overlay_recipe(const ombrix_models::PlotRecipe& recipe);

std::vector<ContourLayer> build_contour_layers(const ombrix_models::PlotRecipe& recipe, const FieldMap& fields,
                                               ContourLayerCache& cache);
std::optional<ContourLayer> cached_contour_layer(const FieldSelector& selector, const std::vector<float>& values,
                                                 ContourLayerCache& cache);

// start, start + step, ... while below stop - step * 1e-9.
std::vector<double> range_step(double start, double stop, double step);
// A cell is set when any cell of its 3 x 3 neighbourhood is; row-major nx * ny.
std::vector<bool> dilate_mask(const std::vector<bool>& mask, std::size_t nx, std::size_t ny);
std::vector<Color> smoke_scale_colors();

// Barb strides for the u grid points inside the bounds: (extent_x / 30, extent_y / 18) rounded,
// clamped to [3, 128] and [3, 96].
std::pair<std::size_t, std::size_t> barb_strides_for_bounds(const ombrix_core::LatLonGrid& grid,
                                                            const DomainBounds& bounds);

}  // namespace ombrix_products::direct
