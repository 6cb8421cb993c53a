#pragma once
// Basemap lines projected into a map: each line kept as runs of points that lie
// in the map's window, and split where it crosses the meridian the projection
// cuts the globe along, so that no segment joins the two sides of the cut
// across the whole map.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ombrix_render/features.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::basemap_lines {

// Projection units; a point on an edge is inside.
struct Window {
  double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
  bool contains(double x, double y) const;
};

// (x, y) of a (longitude, latitude) in degrees; a point with no finite projection ends a run.
using Project = std::function<std::pair<double, double>(double lon, double lat)>;

// Every line of the layers, projected and kept as runs of two or more points inside the window,
// with its layer's colour, width and role; appended to `out`. The projection cuts the globe
// along the meridian opposite `central_lon` (none: it cuts nowhere). Where a line's short way
// from one vertex to the next crosses the cut, the line ends at the cut on one side and takes up
// again at the cut on the other; a vertex lying on the cut ends or starts its run there and is
// taken as lying on its east side (central_lon + 180): a projection that does not wrap
// longitudes about its centre must place it so.
void project_line_layers(const std::vector<features::StyledLonLatLayer>& layers, const Project& project,
                         const Window& window, std::optional<double> central_lon,
                         std::vector<request::ProjectedLineOverlay>& out);

}  // namespace ombrix_render::basemap_lines
