// The fitted map frame of a grid: projected points, an extent of the frame's
// aspect ratio around the data (or the area of interest), and the basemap
// lines and fills projected and trimmed to it.
#include "ombrix_render/projected_map.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "ombrix_render/basemap_lines.hpp"
#include "ombrix_render/features.hpp"

namespace ombrix_render::projected_map {
namespace {

using projection::ProjectionError;
using projection::ResolvedProjector;
using projection::wrap_longitude;

// Starts inside out, with minima at +infinity and maxima at -infinity, so the first add sets all
// four sides. Until then finite() is false, which is how callers recognise an extent that no point
// has reached.
struct RunningExtent {
  double x_min = std::numeric_limits<double>::infinity(), x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity(), y_max = -std::numeric_limits<double>::infinity();
  void add(double x, double y) {
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
  }
  bool finite() const {
    return std::isfinite(x_min) && std::isfinite(x_max) && std::isfinite(y_min) && std::isfinite(y_max);
  }
};

// Tests a longitude against bounds that may cross the 180 meridian. From 170 to -170 the wrapped
// west is greater than the wrapped east, so a longitude passes when it is at least 170 or at most
// -170.
bool longitude_in(double lon, const Bounds& b) {
  // This must come before wrapping: -180 and 180 both wrap to 180, and the full circle would
  // shrink to a single meridian. The second test on span catches wide bounds given the other way,
  // such as 0.25 to -0.25, whose wrapped span is 359.5.
  if (std::abs(b.east - b.west) >= 359) return true;
  const double w = wrap_longitude(b.west), e = wrap_longitude(b.east);
  double span = e - w;
  if (span < 0) span += 360;
  if (span >= 359) return true;
  const double l = wrap_longitude(lon);
  return w <= e ? (w <= l && l <= e) : (l >= w || l <= e);
}

// All edges are inclusive. South must not exceed north, or no point passes; build_projected_map
// sorts the two for that reason.
bool in_bounds(double lat, double lon, const Bounds& b) {
  return std::isfinite(lat) && std::isfinite(lon) && b.south <= lat && lat <= b.north && longitude_in(lon, b);
}

// The public builders call this before resolving a projector. project_domain does not, and takes
// the shorter of the two lengths instead.
void check_arrays(std::span<const float> lat, std::span<const float> lon) {
  if (lat.size() != lon.size()) throw ProjectionError("lat/lon arrays must have the same length");
  if (lat.empty()) throw ProjectionError("lat/lon arrays must not be empty");
}

using basemap_lines::Window;

// The margin is the total share added to each dimension, half on either side: 0.1 on a width of
// 200 adds 10 left and 10 right. A negative margin counts as 0.
Window grown_window(const request::ProjectedDomain& d, double margin) {
  const double m = std::max(margin, 0.0) / 2;
  const double w = d.x_max - d.x_min, h = d.y_max - d.y_min;
  return {d.x_min - m * w, d.x_max + m * w, d.y_min - m * h, d.y_max + m * h};
}

void project_lines(const std::vector<features::StyledLonLatLayer>& layers, const ResolvedProjector& p,
                   const Window& win, std::vector<request::ProjectedLineOverlay>& out) {
  basemap_lines::project_line_layers(
      layers, [&p](double lon, double lat) { return p.project(lon, lat); }, win, p.seam_central_lon(), out);
}

// The latitudes whose land and sea a map can show: the grid's own, widened generously (the
// frame is fitted around the grid and grows to its aspect ratio).
struct LatitudeBand {
  double south = -90.0, north = 90.0;
  bool clips() const { return south > -90.0 || north < 90.0; }
};

// Widens the range of finite latitudes, joined with the bounds if given, by its own height and by
// at least 15 degrees on each side. A grid from 30 to 50 gives 10 to 70; one from 40 to 44 gives
// 25 to 59.
LatitudeBand visible_latitudes(std::span<const float> lat, const std::optional<Bounds>& bounds) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const float v : lat) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, double(v));
    hi = std::max(hi, double(v));
  }
  if (bounds) {
    lo = std::min(lo, bounds->south);
    hi = std::max(hi, bounds->north);
  }
  // With no finite latitude and no bounds, lo is still above hi. The default band covers the whole
  // globe, so clips() is false and rings pass uncut.
  if (!(lo <= hi)) return {};
  const double margin = std::max(15.0, hi - lo);
  return {std::max(-90.0, lo - margin), std::min(90.0, hi + margin)};
}

// One ring cut to the latitude band (Sutherland-Hodgman against its two edges), with the
// stretches along a cut edge given a point every degree so that they project as arcs, not
// chords. Rings far from the map must go: a ring around a pole (Antarctica) wraps the whole
// cone of a conic or polar map and, filled even-odd, would paint the sea with land.
features::Ring clip_ring_to_band(const features::Ring& ring, const LatitudeBand& band) {
  features::Ring cur = ring;
  for (const auto& [edge, keep_above] : {std::pair{band.south, true}, std::pair{band.north, false}}) {
    if (cur.empty()) break;
    // Init-captures: clang before 16 cannot capture structured bindings.
    const auto inside = [edge = edge, keep_above = keep_above](const features::LonLat& q) {
      return keep_above ? q.second >= edge : q.second <= edge;
    };
    features::Ring next;
    for (std::size_t i = 0; i < cur.size(); ++i) {
      // The ring is treated as closed: for i = 0 the previous vertex is the last one, so the
      // closing side is cut as well.
      const auto& a = cur[(i + cur.size() - 1) % cur.size()];
      const auto& b = cur[i];
      const bool ia = inside(a), ib = inside(b);
      // One end inside and the other outside means that the latitudes differ, so the division
      // cannot be by zero. With latitudes 10 and 30 and the edge at 20, t is 0.5. The crossing
      // goes in before b to keep the vertex order.
      if (ia != ib) {
        const double t = (edge - a.second) / (b.second - a.second);
        // The latitude is set to the edge itself and not interpolated, because the along_cut test
        // below compares for exact equality.
        next.emplace_back(a.first + t * (b.first - a.first), edge);
      }
      if (ib) next.push_back(b);
    }
    cur = std::move(next);
  }
  // Fewer than three points enclose no area. The caller skips the empty ring.
  if (cur.size() < 3) return {};
  features::Ring out;
  out.reserve(cur.size());
  for (std::size_t i = 0; i < cur.size(); ++i) {
    const auto& a = cur[i];
    out.push_back(a);
    const auto& b = cur[(i + 1) % cur.size()];
    const bool along_cut = a.second == b.second && (a.second == band.south || a.second == band.north);
    const double span = b.first - a.first;
    if (!along_cut || std::abs(span) <= 1.0) continue;
    // A stretch of 3.5 degrees gets 4 steps, so three points are put between its ends. The cap of
    // 720 bounds the points added to one side.
    const auto steps = static_cast<int>(std::min(std::ceil(std::abs(span)), 720.0));
    for (int k = 1; k < steps; ++k) out.emplace_back(a.first + span * k / steps, a.second);
  }
  return out;
}

void project_polygons(const std::vector<features::StyledLonLatPolygonLayer>& layers, const ResolvedProjector& p,
                      const Window& win, const LatitudeBand& band, std::vector<request::ProjectedPolygonFill>& out) {
  for (const auto& layer : layers) {
    for (const auto& polygon : layer.polygons) {
      request::ProjectedPolygonFill fill{{}, layer.color, static_cast<std::uint8_t>(layer.role)};
      for (const auto& source_ring : polygon) {
        // The source ring is used in place when the band covers the whole globe, which saves
        // copying it.
        const features::Ring clipped = band.clips() ? clip_ring_to_band(source_ring, band) : features::Ring{};
        const features::Ring& ring = band.clips() ? clipped : source_ring;
        if (ring.empty()) continue;
        std::vector<request::XY> pts;
        pts.reserve(ring.size());
        RunningExtent box;
        for (const auto& [lon, lat] : ring) {
          const auto [x, y] = p.project(lon, lat);
          pts.emplace_back(x, y);
          // A point that projects to a non-finite value stays in the ring but is left out of the
          // box, where an infinity would make finite() fail and drop the whole ring.
          if (std::isfinite(x) && std::isfinite(y)) box.add(x, y);
        }
        // Compares bounding boxes only. A ring that touches the window is kept whole, including
        // the parts outside it.
        const bool overlaps = box.finite() && box.x_max >= win.x0 && box.x_min <= win.x1 && box.y_max >= win.y0 &&
                              box.y_min <= win.y1;
        if (overlaps) fill.rings.push_back(std::move(pts));
      }
      if (!fill.rings.empty()) out.push_back(std::move(fill));
    }
  }
}

}  // namespace

request::ProjectedDomain project_domain(std::span<const float> lat, std::span<const float> lon,
                                        const ResolvedProjector& projector, const std::optional<Bounds>& bounds,
                                        double extent_margin, double target_aspect) {
  request::ProjectedDomain d;
  const std::size_t n = std::min(lat.size(), lon.size());
  std::vector<double>& xs = d.x.edit();
  std::vector<double>& ys = d.y.edit();
  // Sized before the blocks run, so that each block writes to its own slots and needs no lock.
  xs.resize(n);
  ys.resize(n);
  // Blocks of points projected on the process-wide pool (a dense satellite mesh has millions);
  // the extents are minima and maxima, the same whatever the order they are merged in.
  constexpr std::size_t kBlock = 1 << 14;
  // Rounds up: 20000 points make 2 blocks, of 16384 and 3616 points.
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::pair<RunningExtent, RunningExtent>> extents(blocks);
  const auto project_block = [&](std::size_t b) {
    // Each block has its own pair of extents, which are merged after the loop, so the threads
    // share no running extent.
    auto& [all, bounded] = extents[b];
    for (std::size_t i = b * kBlock, end = std::min(n, (b + 1) * kBlock); i < end; ++i) {
      const auto [x, y] = projector.project(lon[i], lat[i]);
      xs[i] = x;
      ys[i] = y;
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      all.add(x, y);
      if (!bounds || in_bounds(lat[i], lon[i], *bounds)) bounded.add(x, y);
    }
  };
  if (blocks > 1) {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& range) {
      for (std::size_t b = range.begin(); b != range.end(); ++b) project_block(b);
    });
  } else if (blocks == 1) {
    project_block(0);
  }
  RunningExtent all, bounded;
  for (const auto& [a, in] : extents) {
    // Adding two opposite corners merges a whole box. Blocks with no finite point are skipped, as
    // their corners are still infinite.
    if (a.finite()) all.add(a.x_min, a.y_min), all.add(a.x_max, a.y_max);
    if (in.finite()) bounded.add(in.x_min, in.y_min), bounded.add(in.x_max, in.y_max);
  }
  // When no point lies within the bounds, the frame falls back to the extent of all finite points.
  const RunningExtent& e = bounded.finite() ? bounded : all;
  if (!e.finite()) throw ProjectionError("projected extent produced no finite coordinates");
  double x0 = e.x_min, x1 = e.x_max, y0 = e.y_min, y1 = e.y_max;
  const double p = std::max(extent_margin, 0.0);
  const double gx = p * (x1 - x0) / 2, gy = p * (y1 - y0) / 2;
  x0 -= gx;
  x1 += gx;
  y0 -= gy;
  y1 += gy;
  const double a = std::max(target_aspect, 1e-6);
  // Only the dimension that is too short grows, so no data is cut off. At aspect 2 a frame of 300
  // by 100 becomes 300 by 150, with 25 added above and below; one of 100 by 100 becomes 200 by
  // 100. The floor of 1e-12 avoids dividing by a zero height.
  if ((x1 - x0) / std::max(y1 - y0, 1e-12) > a) {
    const double grow = ((x1 - x0) / a - (y1 - y0)) / 2;
    y0 -= grow;
    y1 += grow;
  } else {
    const double grow = (a * (y1 - y0) - (x1 - x0)) / 2;
    x0 -= grow;
    x1 += grow;
  }
  d.x_min = x0;
  d.x_max = x1;
  d.y_min = y0;
  d.y_max = y1;
  d.seam_central_lon = projector.seam_central_lon();
  return d;
}

// Gives the same frame as build_projected_map_with_options for the same input, without loading or
// projecting a basemap.
request::ProjectedDomain build_projected_domain(std::span<const float> lat, std::span<const float> lon,
                                                const ProjectedMapOptions& o) {
  check_arrays(lat, lon);
  const auto projector = projection::resolved_projector(lat, lon, o);
  return project_domain(lat, lon, projector, o.bounds, o.extent_margin, o.target_aspect);
}

ProjectedMap build_projected_map_with_options(std::span<const float> lat, std::span<const float> lon,
                                              const ProjectedMapOptions& o) {
  check_arrays(lat, lon);
  const auto projector = projection::resolved_projector(lat, lon, o);
  auto d = project_domain(lat, lon, projector, o.bounds, o.extent_margin, o.target_aspect);
  ProjectedMap map{std::move(d.x), std::move(d.y), d.x_min, d.x_max, d.y_min, d.y_max, {}, {}, d.seam_central_lon};
  if (o.basemap) {
    // d.x and d.y have been moved into the map by now. The point arrays can stay empty here
    // because grown_window reads only the four limits.
    const request::ProjectedDomain extent{{}, {}, map.x_min, map.x_max, map.y_min, map.y_max, std::nullopt};
    project_lines(features::load_styled_conus_features_for(*o.basemap), projector, grown_window(extent, o.line_margin),
                  map.lines);
    project_polygons(features::load_styled_conus_polygons_for(*o.basemap), projector,
                     grown_window(extent, o.polygon_margin), visible_latitudes(lat, o.bounds), map.polygons);
  }
  return map;
}

ProjectedMap build_projected_map(std::span<const float> lat, std::span<const float> lon, const Bounds& bounds,
                                 double target_aspect) {
  ProjectedMapOptions o;
  // South and north are put in order, but west and east are passed on as given: their order tells
  // which way round the globe the bounds run.
  o.bounds = Bounds{bounds.west, bounds.east, std::min(bounds.south, bounds.north),
                    std::max(bounds.south, bounds.north)};
  o.target_aspect = target_aspect;
  return build_projected_map_with_options(lat, lon, o);
}

// Finds the stored copy of these coordinates or adds one. get_or_build calls it with mutex_ held.
// Entries store the address of the grid and compare it, and the fit reads the grid after
// unlocking, so a grid must keep its address while others are added.
const FrameStore::Grid& FrameStore::grid_of(std::span<const float> lat, std::span<const float> lon) {
  const auto same = [](const std::vector<float>& kept, std::span<const float> given) {
    // Bit for bit: a NaN point is the same NaN point, and -0 is not 0.
    return kept.size() == given.size() &&
           (given.empty() || std::memcmp(kept.data(), given.data(), given.size_bytes()) == 0);
  };
  for (const Grid& grid : grids_) {
    if (same(grid.lat, lat) && same(grid.lon, lon)) return grid;
  }
  return grids_.emplace_back(Grid{{lat.begin(), lat.end()}, {lon.begin(), lon.end()}});
}

// Returns the frame for this grid and these options, fitting it once however many threads ask
// together. The first caller inserts an entry without a map and builds; later ones find that entry
// and wait on fitted_ until the map is there or the entry is gone.
ProjectedMap FrameStore::get_or_build(std::span<const float> lat, std::span<const float> lon,
                                      const ProjectedMapOptions& options) {
  std::unique_lock lock(mutex_);
  const Grid& grid = grid_of(lat, lon);
  const auto find = [&] {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.grid == &grid && e.options == options; });
  };
  // The search is repeated after each wait, since a failed build erases its entry and leaves the
  // old iterator invalid. A waiter that then finds nothing leaves the loop and becomes the
  // builder.
  for (auto it = find(); it != entries_.end(); it = find()) {
    if (it->map) return *it->map;
    fitted_.wait(lock);
  }
  // Inserted before the lock is released, so that no second thread starts the same fit. The
  // iterator is used again after relocking, so it must stay valid while other entries come and go.
  const auto entry = entries_.insert(entries_.end(), Entry{&grid, options, std::nullopt});
  lock.unlock();
  std::optional<ProjectedMap> map;
  try {
    // Fitted apart from the pool's other work: while this thread waits for the fit's blocks it
    // must not take up a task that would itself wait here for this very frame.
    oneapi::tbb::this_task_arena::isolate([&] { map = build_projected_map_with_options(grid.lat, grid.lon, options); });
    // Copied before locking, so that the time this takes does not hold up other callers.
    ProjectedMap kept = *map;
    lock.lock();
    entry->map = std::move(kept);
  } catch (...) {
    // The fit and the copy throw with the lock released, while a failure in the assignment comes
    // with it held. Either way the entry must go, or later callers would wait for a map that no
    // one is building.
    if (!lock.owns_lock()) lock.lock();
    entries_.erase(entry);
    fitted_.notify_all();
    throw;
  }
  // Waiters for different frames share this one condition variable, so all are woken and each
  // checks its own entry.
  fitted_.notify_all();
  return std::move(*map);
}

}  // namespace ombrix_render::projected_map
