// Joins the fragments of one cell and one bin into polygons. Edges shared by two
// fragments are interior cuts and vanish; the boundary edges are walked into
// rings, backwards where a fragment ran the other way.
//
// A cell gives at most four fragments of at most five points, so the edge
// census and the adjacency lookups are linear scans over a few dozen edges: the
// same answers as hash maps keyed by PointKey, without their allocations.
#include <algorithm>

#include "ombrix_contour/engine.hpp"

namespace ombrix_contour::engine {
namespace {

struct Edge {
  Point2 start;
  Point2 end;
  PointKey start_key;
  PointKey end_key;

  std::pair<PointKey, PointKey> undirected() const {
    return end_key < start_key ? std::pair{end_key, start_key} : std::pair{start_key, end_key};
  }
  bool touches(const PointKey& key) const { return start_key == key || end_key == key; }
};

std::vector<Edge> edge_census(const std::vector<Ring>& fragments) {
  std::vector<Edge> edges;
  edges.reserve(4 * fragments.size() + 4);
  for (const Ring& fragment : fragments) {
    const Ring ring = sanitize_ring(fragment);
    if (ring.size() <= 2) continue;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point2& a = ring[i];
      const Point2& b = ring[(i + 1) % ring.size()];
      if (geometry::nearly_same_point(a, b)) continue;
      edges.push_back({a, b, PointKey::of(a), PointKey::of(b)});
    }
  }
  return edges;
}

// Edges whose undirected identity occurs exactly once, in census order.
std::vector<Edge> boundary_edges(const std::vector<Edge>& edges) {
  std::vector<std::pair<PointKey, PointKey>> identities;
  identities.reserve(edges.size());
  for (const Edge& e : edges) identities.push_back(e.undirected());
  std::vector<Edge> boundary;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::count(identities.begin(), identities.end(), identities[i]) == 1) boundary.push_back(edges[i]);
  }
  return boundary;
}

// The first unused boundary edge listed under a key (start or end), in edge order.
std::optional<std::size_t> next_unused_edge(const std::vector<Edge>& edges, const std::vector<bool>& used,
                                            const PointKey& key) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!used[i] && edges[i].touches(key)) return i;
  }
  return std::nullopt;
}

// Walks from one boundary edge until the ring closes; none for an open chain.
std::optional<Ring> walk_ring(const std::vector<Edge>& edges, std::vector<bool>& used, std::size_t first) {
  used[first] = true;
  const Edge& seed = edges[first];
  Ring ring{seed.start, seed.end};
  const PointKey start_key = seed.start_key;
  PointKey current_key = seed.end_key;
  Point2 reached = seed.end;
  while (current_key != start_key) {
    const auto next = next_unused_edge(edges, used, current_key);
    if (!next) return std::nullopt;
    used[*next] = true;
    const Edge& e = edges[*next];
    const bool forward = current_key == e.start_key;
    const Point2& point = forward ? e.end : e.start;
    const PointKey& key = forward ? e.end_key : e.start_key;
    if (!geometry::nearly_same_point(point, reached)) ring.push_back(point);
    reached = point;
    current_key = key;
  }
  return ring;
}

}  // namespace

std::vector<Polygon> merge_fragments(const std::vector<Ring>& fragments) {
  const std::vector<Edge> edges = boundary_edges(edge_census(fragments));
  std::vector<bool> used(edges.size(), false);
  std::vector<Polygon> polygons;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (used[i]) continue;
    std::optional<Ring> ring = walk_ring(edges, used, i);
    if (!ring) continue;
    Ring clean = sanitize_ring(*ring);
    if (geometry::ring_has_area(clean)) polygons.push_back(Polygon{std::move(clean), {}});
  }
  return polygons;
}

}  // namespace ombrix_contour::engine
