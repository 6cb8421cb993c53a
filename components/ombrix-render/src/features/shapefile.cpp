// Reading 2-D polylines and polygons from ESRI shapefiles through shapelib.
#include <shapefil.h>

#include <cstdarg>
#include <memory>

#include "ombrix_render/features.hpp"

namespace ombrix_render::features {
namespace {

void silent_error(const char*) {}

struct ShpCloser {
  void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct ObjectDestroyer {
  void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};
using ShapeHandle = std::unique_ptr<SHPInfo, ShpCloser>;
using ShapeObject = std::unique_ptr<SHPObject, ObjectDestroyer>;

ShapeHandle open_shapefile(const std::filesystem::path& path) {
  SAHooks hooks;
  SASetupDefaultHooks(&hooks);
  hooks.Error = silent_error;  // failures come back as exceptions, not stderr lines
  ShapeHandle h(SHPOpenLL(path.c_str(), "rb", &hooks));
  if (!h) throw ShapefileError("cannot open shapefile " + path.string());
  return h;
}

// Calls `part(first, end)` for each part of each shape of the wanted type.
template <typename Visit>
void for_each_shape(const std::filesystem::path& path, bool polygons_only, Visit&& visit) {
  auto h = open_shapefile(path);
  int count = 0, type = 0;
  SHPGetInfo(h.get(), &count, &type, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    ShapeObject obj(SHPReadObject(h.get(), i));
    if (!obj) throw ShapefileError("malformed record " + std::to_string(i) + " in " + path.string());
    const bool is_polygon = obj->nSHPType == SHPT_POLYGON;
    const bool is_arc = obj->nSHPType == SHPT_ARC;
    if (!(is_polygon || (is_arc && !polygons_only))) continue;
    std::vector<Ring> parts;
    const int n_parts = std::max(obj->nParts, 1);
    for (int p = 0; p < n_parts; ++p) {
      const int first = obj->nParts > 0 ? obj->panPartStart[p] : 0;
      const int end = p + 1 < obj->nParts ? obj->panPartStart[p + 1] : obj->nVertices;
      if (first < 0 || end > obj->nVertices || first > end) {
        throw ShapefileError("malformed record " + std::to_string(i) + " in " + path.string());
      }
      Ring ring;
      ring.reserve(static_cast<std::size_t>(end - first));
      for (int v = first; v < end; ++v) ring.emplace_back(obj->padfX[v], obj->padfY[v]);
      parts.push_back(std::move(ring));
    }
    visit(std::move(parts));
  }
}

}  // namespace

std::vector<Polyline> load_lines_from_shapefile(const std::filesystem::path& path) {
  std::vector<Polyline> lines;
  for_each_shape(path, false, [&](std::vector<Ring> parts) {
    for (auto& part : parts) {
      if (part.size() >= 2) lines.push_back(std::move(part));
    }
  });
  return lines;
}

std::vector<Polygon> load_polygons_from_shapefile(const std::filesystem::path& path) {
  std::vector<Polygon> polygons;
  for_each_shape(path, true, [&](std::vector<Ring> parts) {
    Polygon poly;
    for (auto& ring : parts) {
      if (ring.size() >= 3) poly.push_back(std::move(ring));
    }
    if (!poly.empty()) polygons.push_back(std::move(poly));
  });
  return polygons;
}

}  // namespace ombrix_render::features
