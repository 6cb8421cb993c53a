#pragma once
// Latitude and longitude of every point of a GRIB2 grid definition.
#include <utility>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"

namespace fieldcodec::grib2::grid {

using parser::GridDefinition;

struct LatLon {
  std::vector<double> latitudes;   // degrees, row-major in the file's scanning order
  std::vector<double> longitudes;  // degrees
};

// Coordinates of every grid point; empty lists for templates without geometry (and for grids
// too large to hold). Never fails.
LatLon grid_latlon(const GridDefinition& grid);

// The regular latitude/longitude lattice of templates 0, 1 and 40.
LatLon latlon_grid(const GridDefinition& grid, std::uint32_t nx, std::uint32_t ny);

}  // namespace fieldcodec::grib2::grid
