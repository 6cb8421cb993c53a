#pragma once
// The static bases (canvas, map background and basemap polygons) are kept for
// all render threads while maps are drawn. Each map being drawn holds a
// StaticBaseUse; when the last one ends, all but the most recently used base
// are freed, and so are the pixel tables kept for threads moving between grids,
// so a finished batch leaves at most one base behind (as a thread drawing maps
// one after another on the same frame keeps it).
namespace ombrix_render::render {

class StaticBaseUse {
 public:
  StaticBaseUse();
  ~StaticBaseUse();
  StaticBaseUse(const StaticBaseUse&) = delete;
  StaticBaseUse& operator=(const StaticBaseUse&) = delete;
};

}  // namespace ombrix_render::render
