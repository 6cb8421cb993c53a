// Countries from the basemap's admin-0 layer: each shape paired with its
// attribute record becomes one asset whose box hugs the country's vertices.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "ombrix_core/text.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_render/features.hpp"

namespace ombrix_products::named_geometry {
namespace {

namespace features = ombrix_render::features;
using geo::eastward_width;
using geo::normalize_longitude;

// Steps by the length of each decoded character and stops at the first bad sequence. Empty text
// counts as valid.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = ombrix_core::decode_utf8_at(text, pos);
    if (!c) return false;
    pos += c->length;
  }
  return true;
}

// One text attribute tried under up to three field names. The data set
// marks a missing value "-99"; text that is not UTF-8 is treated as missing
// too, since it would corrupt every JSON reply that carries it.
std::optional<std::string> record_text(const features::ShapeWithRecord& record,
                                       std::initializer_list<std::string_view> field_names) {
  // The order of the names is the order of preference. An unusable value moves on to the next name
  // instead of ending the search.
  for (auto name : field_names) {
    const auto* a = record.attribute(name);
    if (a == nullptr || !a->is_text || !a->text) continue;
    const auto trimmed = ombrix_core::trim_unicode_whitespace(*a->text);
    if (trimmed.empty() || trimmed == "-99" || !is_valid_utf8(trimmed)) continue;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Plain, 3-D and measured polygons all carry longitude and latitude in x and
// y; vertices that are not finite or not on the globe are left out.
std::vector<std::pair<double, double>> polygon_vertices(const features::ShapeWithRecord& shape) {
  // Points of all rings go into one flat list, which is enough for a box. An unsupported shape
  // kind gives an empty list, and country_asset then skips the record.
  std::vector<std::pair<double, double>> out;
  if (shape.kind == features::ShapeKind::Other) return out;
  for (const auto& ring : shape.rings) {
    for (const auto& [x, y] : ring) {
      if (std::isfinite(x) && std::isfinite(y) && std::abs(x) <= geo::kMaxAbsLongitude && std::abs(y) <= 90.0) {
        out.emplace_back(x, y);
      }
    }
  }
  return out;
}

// Six percent of the span, held between 0.6 and 6 degrees: a span of 5 gets 0.6, 50 gets 3 and 200
// gets 6.
double margin(double span) { return std::min(std::max(span * 0.06, 0.6), 6.0); }

// West and east of the circle of longitudes less its largest empty arc.
std::pair<double, double> longitude_extent(std::vector<double> lons) {
  // At least one longitude is required; country_box returns early for an empty list.
  if (lons.size() == 1) return {lons[0], lons[0]};
  std::sort(lons.begin(), lons.end());
  std::vector<double> v;
  for (double l : lons) {
    if (v.empty() || !(std::abs(l - v.back()) <= 1e-9)) v.push_back(l);
  }
  if (v.size() == 1) return {v[0], v[0]};
  const std::size_t n = v.size();
  std::size_t k = 0;
  double largest = -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The last gap runs from the easternmost value across the 180 degree line to the first. For
    // -179, 170 and 175 the gaps are 349, 5 and 6, so the empty arc is the first one and the
    // extent runs from 170 east to -179.
    const double gap = i + 1 < n ? v[i + 1] - v[i] : v[0] + 360.0 - v[n - 1];
    if (gap > largest) {
      largest = gap;
      k = i;
    }
  }
  return {normalize_longitude(v[(k + 1) % n]), normalize_longitude(v[k])};
}

std::optional<NamedGeometryAsset> country_asset(const features::ShapeWithRecord& record) {
  // A record whose ISO_A3 is "-99" still gets a code from ADM0_A3 or SOV_A3. Code, name and at
  // least one usable vertex are required; the two-letter code and continent may be missing.
  const auto code3 = record_text(record, {"ISO_A3", "ADM0_A3", "SOV_A3"});
  if (!code3) return std::nullopt;
  const auto code2 = record_text(record, {"ISO_A2", "ISO_A2_EH"});
  const auto name = record_text(record, {"NAME_LONG", "ADMIN", "NAME"});
  if (!name) return std::nullopt;
  const auto continent = record_text(record, {"CONTINENT"});
  const auto vertices = polygon_vertices(record);
  if (vertices.empty()) return std::nullopt;

  const Bounds box = country_box(vertices);
  // Uses the unwrapped east because a plain average fails across the 180 degree line: 170 and -170
  // would give 0, on the far side of the globe.
  const double centre_lon = normalize_longitude((box.west + box.east_unwrapped()) / 2.0);
  const std::string slug = ombrix_core::ascii_lower(*code3);
  NamedGeometryAsset asset{slug, *name, NamedGeometryKind::Country,
                           NamedGeometryShape{NamedGeometryShape::CenteredBounds{{box.centre_lat(), centre_lon}, box}},
                           {"country"}, {}, {}};
  push_unique_string(asset.tags, "country");
  push_unique_string(asset.tags, "global");
  push_unique_string(asset.tags, "admin0");
  // iso_tag_code looks for these same prefixes, so the two places must change together.
  push_unique_string(asset.tags, "iso_a3:" + slug);
  if (code2) push_unique_string(asset.tags, "iso_a2:" + ombrix_core::ascii_lower(*code2));
  if (continent) push_unique_string(asset.tags, "continent:" + country_lookup_key(*continent));
  for (auto alias : {record_text(record, {"ADMIN"}), record_text(record, {"NAME"})}) {
    if (alias && *alias != asset.label) push_unique_string(asset.aliases, *alias);
  }
  return asset;
}

// The key of a tag that names one country: its ISO code after the ":".
std::optional<std::string_view> iso_tag_code(std::string_view tag) {
  // Other tags, such as "continent:" ones, give nothing, so a query for a continent does not match
  // a country through its tags.
  for (std::string_view prefix : {"iso_a3:", "iso_a2:"}) {
    if (tag.substr(0, prefix.size()) == prefix) return tag.substr(prefix.size());
  }
  return std::nullopt;
}

// The key must already come from country_lookup_key, since each candidate is put through it before
// the comparison.
bool country_matches(const NamedGeometryAsset& asset, const std::string& key) {
  if (country_lookup_key(asset.slug) == key || country_lookup_key(asset.label) == key) return true;
  for (const auto& alias : asset.aliases) {
    if (country_lookup_key(alias) == key) return true;
  }
  for (const auto& tag : asset.tags) {
    const auto code = iso_tag_code(tag);
    if (code && country_lookup_key(*code) == key) return true;
  }
  return false;
}

}  // namespace

// Lowers ASCII letters, keeps digits and turns each run of anything else into one underscore, with
// none at either end: " St. Lucia " becomes "st_lucia".
std::string country_lookup_key(std::string_view text) {
  // Bytes of a multi-byte character are all above 0x7F, so walking bytes
  // gives the same key as walking characters: each run is one separator.
  std::string key;
  bool last_was_separator = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(static_cast<char>(c));
      last_was_separator = false;
    } else if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
      last_was_separator = false;
    } else if (!key.empty() && !last_was_separator) {
      key.push_back('_');
      last_was_separator = true;
    }
  }
  while (!key.empty() && key.back() == '_') key.pop_back();
  return key;
}

Bounds country_box(const std::vector<std::pair<double, double>>& lon_lat) {
  if (lon_lat.empty()) return Bounds{};
  std::vector<double> lons;
  lons.reserve(lon_lat.size());
  double lat_min = lon_lat.front().second, lat_max = lon_lat.front().second;
  for (const auto& [lon, lat] : lon_lat) {
    lons.push_back(normalize_longitude(lon));
    lat_min = std::min(lat_min, lat);
    lat_max = std::max(lat_max, lat);
  }
  auto [west, east] = longitude_extent(std::move(lons));

  const double span = eastward_width(west, east);
  const double pad = margin(span);
  // When the padded box would go nearly all the way round, its ends could meet or cross, so it
  // becomes the full circle: a span of 350 with 6 on each side makes 362.
  if (span + 2.0 * pad >= 359.0) {
    west = -180.0;
    east = 180.0;
  } else {
    west = normalize_longitude(west - pad);
    east = normalize_longitude(east + pad);
    // A tiny country is widened to 3 degrees about its middle: a span of 0.5 padded by 0.6 on each
    // side is only 1.7. East is unwrapped first so that the middle lies inside a box crossing the
    // 180 degree line.
    if (eastward_width(west, east) < 3.0) {
      const double east_u = east < west ? east + 360.0 : east;
      const double mid = normalize_longitude((west + east_u) / 2.0);
      west = normalize_longitude(mid - 1.5);
      east = normalize_longitude(mid + 1.5);
    }
  }

  const double lat_pad = margin(std::max(lat_max - lat_min, 0.0));
  double south = std::max(lat_min - lat_pad, -89.5);
  double north = std::min(lat_max + lat_pad, 89.5);
  if (north - south < 3.0) {
    // Holding the middle within 89 degrees keeps the box on the globe, but the limit of 89.5 can
    // still leave it under 3 degrees tall: a lone point at 90 gives 87.5 to 89.5.
    const double m = std::clamp((north + south) / 2.0, -89.0, 89.0);
    south = std::max(m - 1.5, -89.5);
    north = std::min(m + 1.5, 89.5);
  }
  return Bounds{west, east, south, north};
}

std::vector<NamedGeometryAsset> load_country_assets() {
  const auto folder = features::workspace_basemap_subdir("natural_earth_110m");
  // A missing folder or an unreadable shapefile gives no countries instead of an error, so the
  // catalogue still offers its other families.
  if (!folder) return {};
  std::vector<features::ShapeWithRecord> records;
  try {
    records = features::load_shapes_with_records(*folder / "ne_110m_admin_0_countries.shp");
  } catch (const features::ShapefileError&) {
    return {};
  }
  std::vector<NamedGeometryAsset> out;
  for (const auto& record : records) {
    auto asset = country_asset(record);
    if (!asset) continue;
    // Fallback codes can repeat, so the first record in file order keeps the slug. This must run
    // before the sort, which then makes the order depend on slugs alone.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& a) { return a.slug == asset->slug; });
    if (!seen) out.push_back(std::move(*asset));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
  return out;
}

std::optional<NamedGeometryAsset> find_built_in_country_asset(std::string_view query) {
  const std::string key = country_lookup_key(query);
  // A query with no ASCII letters or digits has an empty key, which would otherwise match any
  // label or alias that also reduces to nothing.
  if (key.empty()) return std::nullopt;
  for (auto& asset : built_in_country_assets()) {
    if (country_matches(asset, key)) return std::move(asset);
  }
  return std::nullopt;
}

}  // namespace ombrix_products::named_geometry
