#pragma once

// The grid point nearest a place, by an approximate planar distance in degrees:
// the latitude difference and the longitude difference (wrapped into (-180, 180],
// scaled by max(|cos lat|, 0.2) of the place) squared and summed.

#include <cstddef>
#include <optional>
#include <span>

#include "ombrix_core/grid.hpp"
#include "ombrix_products/point_timeseries/report.hpp"

namespace ombrix_products::point_timeseries {

double longitude_weight(double lat_deg);
double distance_score(double lat, double lon, double lat_req, double lon_req, double wlon);

// The lowest index among the points within 1e-12 of the smallest score; nothing for no points.
std::optional<std::size_t> nearest_index(std::span<const float> lats, std::span<const float> lons, double lat_req,
                                         double lon_req);

// The grid point record of an index of a grid with `nx` columns.
PointTimeseriesGridPoint grid_point_at(std::size_t index, std::size_t nx, float lat, float lon, double score);

// The largest distance (same measure, not squared) from a grid point to its row and column
// neighbours; 0 for a grid of one point.
double grid_spacing_at(const ombrix_core::LatLonGrid& grid, std::size_t index, double wlon);

// A place farther from its nearest grid point than one grid spacing lies outside the grid.
bool beyond_one_spacing(double score, double spacing);

}  // namespace ombrix_products::point_timeseries
