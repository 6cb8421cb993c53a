// Reading 2-D polylines and polygons from ESRI shapefiles through shapelib.
#include <shapefil.h>

#include <cstdarg>
#include <algorithm>
#include <memory>
#include <optional>

#include "ombrix_render/features.hpp"

namespace ombrix_render::features {
namespace {

// Installed as shapelib's error hook by both open functions below. Failures then show only as null
// handles or null objects, which the callers test for themselves.
void silent_error(const char*) {}

// Lets unique_ptr release what shapelib allocated. unique_ptr calls a deleter only for a non-null
// pointer, so a failed open or read never reaches the shapelib call.
struct ShpCloser {
  void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct ObjectDestroyer {
  void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};
using ShapeHandle = std::unique_ptr<SHPInfo, ShpCloser>;
using ShapeObject = std::unique_ptr<SHPObject, ObjectDestroyer>;

// The default hooks are filled in first so that file access still goes through shapelib's own
// functions, and only error reporting is replaced. The handle is wrapped before the null test, so
// each way out has a clear owner.
ShapeHandle open_shapefile(const std::filesystem::path& path) {
  SAHooks hooks;
  SASetupDefaultHooks(&hooks);
  hooks.Error = silent_error;  // failures come back as exceptions, not stderr lines
  ShapeHandle h(SHPOpenLL(path.c_str(), "rb", &hooks));
  if (!h) throw ShapefileError("cannot open shapefile " + path.string());
  return h;
}

// The parts of one shape as stored; nothing when a part index lies outside the vertices.
std::optional<std::vector<Ring>> read_parts(const SHPObject& obj) {
  std::vector<Ring> parts;
  // A shape without a part table is read as one part that holds all its vertices. With no vertices
  // either, the result is one empty ring, not an empty list.
  const int n_parts = std::max(obj.nParts, 1);
  for (int p = 0; p < n_parts; ++p) {
    const int first = obj.nParts > 0 ? obj.panPartStart[p] : 0;
    // A part ends where the next one starts, and the last ends at the vertex count. With starts 0
    // and 5 and 12 vertices, the parts are [0, 5) and [5, 12).
    const int end = p + 1 < obj.nParts ? obj.panPartStart[p + 1] : obj.nVertices;
    // Checked before the coordinates are touched, since the starts come straight from the file.
    // Starts that run backwards are refused too, while two equal starts give an empty part.
    if (first < 0 || end > obj.nVertices || first > end) return std::nullopt;
    Ring ring;
    ring.reserve(static_cast<std::size_t>(end - first));
    for (int v = first; v < end; ++v) ring.emplace_back(obj.padfX[v], obj.padfY[v]);
    parts.push_back(std::move(ring));
  }
  return parts;
}

// Calls `visit(parts)` for each shape of the wanted type.
template <typename Visit>
void for_each_shape(const std::filesystem::path& path, bool polygons_only, Visit&& visit) {
  auto h = open_shapefile(path);
  int count = 0, type = 0;
  SHPGetInfo(h.get(), &count, &type, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    // Owned for one turn of the loop, so each record is freed before the next is read, also when
    // `visit` throws.
    ShapeObject obj(SHPReadObject(h.get(), i));
    if (!obj) throw ShapefileError("malformed record " + std::to_string(i) + " in " + path.string());
    const bool is_polygon = obj->nSHPType == SHPT_POLYGON;
    const bool is_arc = obj->nSHPType == SHPT_ARC;
    // Arcs pass only when polygons_only is false, but polygons pass either way. Types with Z or M
    // values and null shapes are skipped without an error.
    if (!(is_polygon || (is_arc && !polygons_only))) continue;
    auto parts = read_parts(*obj);
    if (!parts) throw ShapefileError("malformed record " + std::to_string(i) + " in " + path.string());
    visit(std::move(*parts));
  }
}

struct DbfCloser {
  void operator()(DBFInfo* h) const { DBFClose(h); }
};
using DbfHandle = std::unique_ptr<DBFInfo, DbfCloser>;

DbfHandle open_attribute_table(const std::filesystem::path& shp_path) {
  SAHooks hooks;
  SASetupDefaultHooks(&hooks);
  hooks.Error = silent_error;
  // Works on a copy because replace_extension changes the path in place: data/rain.shp gives
  // data/rain.dbf.
  const auto dbf_path = std::filesystem::path(shp_path).replace_extension(".dbf");
  DbfHandle h(DBFOpenLL(dbf_path.c_str(), "rb", &hooks));
  if (!h) throw ShapefileError("cannot open attribute table " + dbf_path.string());
  return h;
}

ShapeKind shape_kind(int shp_type) {
  switch (shp_type) {
    case SHPT_POLYGON: return ShapeKind::Polygon;
    case SHPT_POLYGONZ: return ShapeKind::PolygonZ;
    case SHPT_POLYGONM: return ShapeKind::PolygonM;
    default: return ShapeKind::Other;
  }
}

struct FieldInfo {
  std::string name;
  bool is_text;
};

// The position in the result is the field's number in the table, which read_record relies on to
// fetch values. Reading the list once per file saves asking for names and types again at each
// record.
std::vector<FieldInfo> field_infos(DBFHandle dbf) {
  std::vector<FieldInfo> fields;
  const int n = DBFGetFieldCount(dbf);
  for (int f = 0; f < n; ++f) {
    // Zero-filled, with one byte beyond the longest name for the terminator.
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    const DBFFieldType type = DBFGetFieldInfo(dbf, f, name, nullptr, nullptr);
    fields.push_back({name, type == FTString});
  }
  return fields;
}

// Gives one attribute per field, in table order. Fields that are not text keep their name but get
// no value, and so does a text field that is null in this record.
std::vector<ShapeAttribute> read_record(DBFHandle dbf, int record, const std::vector<FieldInfo>& fields) {
  std::vector<ShapeAttribute> attributes;
  attributes.reserve(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    ShapeAttribute a{fields[f].name, fields[f].is_text, std::nullopt};
    const int field = static_cast<int>(f);
    if (a.is_text && !DBFIsAttributeNULL(dbf, record, field)) {
      if (const char* value = DBFReadStringAttribute(dbf, record, field)) a.text = value;
    }
    attributes.push_back(std::move(a));
  }
  return attributes;
}

// Folds only A to Z, whatever the locale, so "Name" matches "NAME" while bytes outside ASCII must
// be equal.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Each part becomes a line of its own, so a polygon with two rings yields two lines. Parts with
// fewer than two points are dropped.
std::vector<Polyline> load_lines_from_shapefile(const std::filesystem::path& path) {
  std::vector<Polyline> lines;
  for_each_shape(path, false, [&](std::vector<Ring> parts) {
    for (auto& part : parts) {
      if (part.size() >= 2) lines.push_back(std::move(part));
    }
  });
  return lines;
}

// The rings of one shape stay together as one polygon, in stored order. Rings with fewer than
// three points are dropped, and a shape left with none adds nothing.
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

// The first match in field order wins. The pointer leads into `attributes`, so it holds only while
// that vector lives unchanged; a name that is not found gives null.
const ShapeAttribute* ShapeWithRecord::attribute(std::string_view name) const {
  for (const auto& a : attributes) {
    if (same_name_ignoring_ascii_case(a.name, name)) return &a;
  }
  return nullptr;
}

// Shape i belongs to table record i. Deleted records, unreadable shapes and shapes with bad part
// indexes are left out without an exception, unlike in for_each_shape, so a position in the result
// need not equal the record number.
std::vector<ShapeWithRecord> load_shapes_with_records(const std::filesystem::path& shp_path) {
  auto shp = open_shapefile(shp_path);
  auto dbf = open_attribute_table(shp_path);
  int shape_count = 0, type = 0;
  SHPGetInfo(shp.get(), &shape_count, &type, nullptr, nullptr);
  // Stops at the shorter of the two files, so an index is valid in both.
  const int count = std::min(shape_count, DBFGetRecordCount(dbf.get()));
  const auto fields = field_infos(dbf.get());
  std::vector<ShapeWithRecord> out;
  for (int i = 0; i < count; ++i) {
    if (DBFIsRecordDeleted(dbf.get(), i)) continue;
    ShapeObject obj(SHPReadObject(shp.get(), i));
    if (!obj) continue;
    ShapeWithRecord item;
    item.kind = shape_kind(obj->nSHPType);
    // Other kinds are still returned with their attributes, but with no rings.
    if (item.kind != ShapeKind::Other) {
      auto parts = read_parts(*obj);
      if (!parts) continue;
      item.rings = std::move(*parts);
    }
    item.attributes = read_record(dbf.get(), i, fields);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace ombrix_render::features
