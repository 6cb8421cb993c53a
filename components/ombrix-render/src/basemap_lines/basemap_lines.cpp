// Basemap lines cut at a projection's cut meridian and trimmed to a map's window.
#include "ombrix_render/basemap_lines.hpp"

#include <cmath>

#include "ombrix_render/projection.hpp"

namespace ombrix_render::basemap_lines {
namespace {

using features::LonLat;
using projection::wrap_longitude;

// Where a line crosses the meridian a projection cuts the globe along (the
// one opposite its central meridian), its two sides land at opposite edges of
// the map; joined, they would draw a segment across the whole map. The line
// is ended at the cut on one side and taken up again at the cut on the other.
struct CutCrossing {
  // The crossing on the side of the earlier and of the later point; none where
  // that point lies on the cut itself and so ends or starts its run there.
  std::optional<LonLat> before, after;
};

// Points within this many degrees of the cut are taken as on their own side of it.
constexpr double kCutEdge = 1e-7;

std::optional<CutCrossing> cut_crossing(const LonLat& a, const LonLat& b, std::optional<double> central_lon) {
  if (!central_lon) return std::nullopt;
  const double ra = wrap_longitude(a.first - *central_lon), rb = wrap_longitude(b.first - *central_lon);
  if (!std::isfinite(ra) || !std::isfinite(rb) || std::abs(rb - ra) <= 180.0) return std::nullopt;
  // The short way from a to b passes the cut: ra > 0 goes east through +180.
  const double side = ra > 0 ? 1.0 : -1.0;
  const double to_cut = 180.0 - side * ra, past_cut = 180.0 + side * rb;
  const double t = to_cut + past_cut > 0 ? to_cut / (to_cut + past_cut) : 0.0;
  const double lat = a.second + t * (b.second - a.second);
  CutCrossing c;
  if (to_cut > kCutEdge) c.before = LonLat{*central_lon + side * (180.0 - kCutEdge), lat};
  if (past_cut > kCutEdge) c.after = LonLat{*central_lon - side * (180.0 - kCutEdge), lat};
  return c;
}

// Hands every vertex to `point`, and at a crossing of the cut the point before it, a call of
// `end_run` and the point after it.
template <typename Point, typename EndRun>
void walk_cut_line(const features::Polyline& line, std::optional<double> central_lon, Point&& point, EndRun&& end_run) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0) {
      if (const auto c = cut_crossing(line[i - 1], line[i], central_lon)) {
        if (c->before) point(*c->before);
        end_run();
        if (c->after) point(*c->after);
      }
    }
    point(line[i]);
  }
}

}  // namespace

bool Window::contains(double x, double y) const {
  return std::isfinite(x) && std::isfinite(y) && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

void project_line_layers(const std::vector<features::StyledLonLatLayer>& layers, const Project& project,
                         const Window& window, std::optional<double> central_lon,
                         std::vector<request::ProjectedLineOverlay>& out) {
  for (const auto& layer : layers) {
    std::vector<request::XY> run;
    const auto flush = [&] {
      if (run.size() >= 2) {
        out.push_back({std::move(run), layer.color, layer.width, static_cast<std::uint8_t>(layer.role)});
      }
      run = {};
    };
    const auto add = [&](const LonLat& q) {
      const auto [x, y] = project(q.first, q.second);
      if (window.contains(x, y)) {
        run.emplace_back(x, y);
      } else {
        flush();
      }
    };
    for (const auto& line : layer.lines) {
      walk_cut_line(line, central_lon, add, flush);
      flush();
    }
  }
}

}  // namespace ombrix_render::basemap_lines
