// The contour and barb layers of direct maps, cached per batch, and the
// below-ground mask of isobaric maps.
#include <algorithm>
#include <bit>
#include <cmath>

#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_render/numeric.hpp"

namespace ombrix_products::direct {

namespace {

using ombrix_core::CanonicalField;
using Kind = ombrix_core::VerticalSelector::Kind;

constexpr Color kBlack{0, 0, 0, 255};

// The running seed is shifted into itself, so the result depends on the order in which values are
// folded in.
std::size_t hash_combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

ContourLayer contour_layer(std::vector<float> values, std::vector<double> levels, bool labels) {
  return ContourLayer{std::move(values), std::move(levels), kBlack, 1, labels, false};
}

// A case that breaks out of the switch falls to the ladder at the end, 0 to 190 by 10, with its
// values unscaled. The values are this function's own copy, so scaling leaves the caller's field
// alone.
std::optional<ContourLayer> build_contour_layer(const FieldSelector& selector, std::vector<float> values) {
  switch (selector.field) {
    case CanonicalField::PressureReducedToMeanSeaLevel:
      // Pascals to hectopascals, 101325 becoming 1013.25, to suit levels that run from 960 to
      // 1044.
      for (float& v : values) v = static_cast<float>(static_cast<double>(v) * 0.01);
      return contour_layer(std::move(values), range_step(960, 1045, 2), true);
    case CanonicalField::GeopotentialHeight: {
      struct Row {
        std::uint16_t level;
        double start, top, step;
      };
      // The top is exclusive: 1020 to 1321 by 4 ends at 1320, and 450 to 651 by 3 ends at 648.
      static constexpr Row kRows[] = {{200, 1020, 1321, 4}, {250, 900, 1201, 4}, {300, 700, 1101, 4},
                                      {500, 450, 651, 3},   {700, 100, 401, 3},  {850, 0, 201, 3}};
      if (selector.vertical.kind != Kind::IsobaricHpa) break;
      for (const Row& row : kRows) {
        // Scaling waits for a matching row; a level without one, such as 925, keeps its values as
        // they came.
        if (row.level != selector.vertical.value) continue;
        for (float& v : values) v = static_cast<float>(static_cast<double>(v) * 0.1);  // decametres
        return contour_layer(std::move(values), range_step(row.start, row.top, row.step), true);
      }
      break;
    }
    case CanonicalField::UpdraftHelicity:
      if (selector.vertical.kind == Kind::HeightAboveGroundLayerMeters && selector.vertical.value == 2000 &&
          selector.vertical.top_m == 5000) {
        return contour_layer(std::move(values), {75.0}, false);
      }
      break;
    default: break;
  }
  return contour_layer(std::move(values), range_step(0, 200, 10), true);
}

}  // namespace

const SelectedField2D* find_field(const FieldMap& fields, const FieldSelector& selector) {
  // The exact key is tried first because the fallback walks the map and takes the first entry that
  // matches once unused vertical parts are ignored. The pointer refers into the map and lasts only
  // as long as that entry.
  const auto exact = fields.find(selector);
  if (exact != fields.end()) return &exact->second;
  for (const auto& [key, field] : fields) {
    if (selectors_match(key, selector)) return &field;
  }
  return nullptr;
}

// ---------------------------------------------------------------- caches

bool BarbStrideCacheKey::operator==(const BarbStrideCacheKey& other) const {
  // Bounds are compared by bit pattern, as the hash reads them: 0.0 and -0.0 are different keys,
  // and a NaN equals itself when its bits agree.
  return selectors_match(u, other.u) && selectors_match(v, other.v) &&
         std::bit_cast<std::uint64_t>(west) == std::bit_cast<std::uint64_t>(other.west) &&
         std::bit_cast<std::uint64_t>(east) == std::bit_cast<std::uint64_t>(other.east) &&
         std::bit_cast<std::uint64_t>(south) == std::bit_cast<std::uint64_t>(other.south) &&
         std::bit_cast<std::uint64_t>(north) == std::bit_cast<std::uint64_t>(other.north);
}

std::size_t BarbStrideCacheKeyHash::operator()(const BarbStrideCacheKey& key) const noexcept {
  // Hashing the matching keys rather than the raw selectors gives equal keys equal hashes, since
  // equality ignores the same parts.
  std::size_t h = std::hash<FieldSelector>{}(matching_key(key.u));
  h = hash_combine(h, std::hash<FieldSelector>{}(matching_key(key.v)));
  for (const double b : {key.west, key.east, key.south, key.north}) {
    h = hash_combine(h, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(b)));
  }
  return h;
}

// ---------------------------------------------------------------- layers

std::vector<double> range_step(double start, double stop, double step) {
  std::vector<double> values;
  if (!(step > 0.0) || !std::isfinite(start) || !std::isfinite(stop)) return values;
  // Stop is exclusive. The tolerance drops a last value that rounding leaves just short of it: 0
  // to 1 by 0.1 reaches 0.9999999999999999 after ten steps, which is not kept.
  for (double v = start; v < stop - step * 1e-9; v += step) values.push_back(v);
  return values;
}

std::optional<ContourLayer> cached_contour_layer(const FieldSelector& selector, const std::vector<float>& values,
                                                 ContourLayerCache& cache) {
  // The key holds the selector but not the values, so one cache may serve only one set of values
  // per selector; on a hit the values passed in are ignored.
  const FieldSelector key = matching_key(selector);
  if (auto hit = cache.lookup(key)) return std::move(*hit);
  return cache.insert(key, build_contour_layer(selector, values));
}

std::vector<ContourLayer> build_contour_layers(const ombrix_models::PlotRecipe& recipe, const FieldMap& fields,
                                               ContourLayerCache& cache) {
  if (recipe.contour == nullptr || !recipe.contour->selector) return {};
  const FieldSelector& selector = *recipe.contour->selector;
  const SelectedField2D* field = find_field(fields, selector);
  if (field == nullptr) return {};
  std::vector<ContourLayer> layers;
  if (auto layer = cached_contour_layer(selector, field->values, cache)) layers.push_back(std::move(*layer));
  return layers;
}

std::pair<std::size_t, std::size_t> barb_strides_for_bounds(const ombrix_core::LatLonGrid& grid,
                                                            const DomainBounds& bounds) {
  // Strides follow the part of the grid inside the bounds; without such a window the whole grid
  // counts, as at least one point each way.
  const auto window = gridded::box_window(grid, geo::GeoBox::of(bounds));
  const double extent_x = window ? static_cast<double>(window->width()) : static_cast<double>(std::max<std::size_t>(grid.nx, 1));
  const double extent_y = window ? static_cast<double>(window->height()) : static_cast<double>(std::max<std::size_t>(grid.ny, 1));
  const auto stride = [](double extent, double per, double cap) {
    // A window 900 wide gives 900 / 30 = 30; one of 60 gives 2 and is raised to 3, and one of 6000
    // gives 200 and is held to 128.
    return ombrix_render::saturating_cast<std::size_t>(std::min(std::max(std::round(extent / per), 3.0), cap));
  };
  return {stride(extent_x, 30.0, 128.0), stride(extent_y, 18.0, 96.0)};
}

std::vector<bool> dilate_mask(const std::vector<bool>& mask, std::size_t nx, std::size_t ny) {
  std::vector<bool> out(mask.size(), false);
  if (mask.size() != nx * ny) return mask;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      if (!mask[j * nx + i]) continue;
      // Reads the mask but writes to out, so a set cell spreads by exactly one: nine cells inside
      // the grid, four at a corner.
      for (std::size_t jj = j == 0 ? 0 : j - 1; jj <= std::min(j + 1, ny - 1); ++jj) {
        for (std::size_t ii = i == 0 ? 0 : i - 1; ii <= std::min(i + 1, nx - 1); ++ii) out[jj * nx + ii] = true;
      }
    }
  }
  return out;
}

std::vector<Color> smoke_scale_colors() {
  return {Color{230, 243, 255, 255}, Color{135, 206, 235, 255}, Color{144, 238, 144, 255}, Color{255, 255, 0, 255},
          Color{255, 165, 0, 255},   Color{255, 69, 0, 255},    Color{255, 0, 0, 255},     Color{128, 0, 128, 255},
          Color{92, 0, 168, 255},    Color{64, 0, 128, 255}};
}

}  // namespace ombrix_products::direct
