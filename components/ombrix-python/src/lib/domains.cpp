/*
 * Turns a caller's idea of a map area, either a name or four numbers, into a DomainSpec holding a
 * slug and its west, east, south and north edges, and lists the built-in areas as JSON. Names are
 * normalized first, then looked up among the named geometries and after that among the country
 * assets. Both ways of making a domain end in domain_of, which refuses a slug that cannot serve as
 * one folder name. Input that fails a check leaves as a Python ValueError.
 */
#include "ombrix_python/domains.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ombrix_core/text.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "unicode_upper.hpp"

namespace ombrix_python {
namespace {

namespace ng = ombrix_products::named_geometry;
using nlohmann::ordered_json;

constexpr std::string_view kBoundsShape = "bounds must be [west,east,south,north]";
constexpr std::string_view kBoundsValues =
    "bounds must be finite [west,east,south,north] values with south < north and valid latitudes";
// The 360 is written out here, while bounds_domain compares with geo::kMaxAbsLongitude, so the
// text has to follow a change of that constant.
constexpr std::string_view kBoundsLongitudes = "bounds west and east must lie within [-360, 360] degrees";

// The slug as it may be quoted in a message: control characters escaped.
std::string printable(std::string_view slug) {
  std::string out;
  for (const char ch : slug) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for c < 0x20;
    // the cast keeps UTF-8 text from being escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Takes decoded code points, not bytes: 0x80 to 0x9F are control characters as code points but
// ordinary continuation bytes inside UTF-8 text.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A domain's slug names its output sub-folder and is part of file names: it
// must stay one plain path component.
void check_folder_safe_slug(std::string_view slug) {
  bool safe = !slug.empty() && slug != "." && slug != "..";
  for (std::size_t pos = 0; safe && pos < slug.size();) {
    const auto c = ombrix_core::decode_utf8_at(slug, pos);
    if (!c) {
      safe = false;
      break;
    }
    if (c->code == '/' || c->code == '\\' || is_control(c->code)) safe = false;
    // Steps by the decoded length in bytes, so the next decode starts on a character boundary.
    pos += c->length;
  }
  if (!safe) {
    throw PythonError::value_error(fmt::format(
        "domain slug '{}' cannot name an output folder: it must not be empty, '.' or '..', and must not hold a "
        "path separator, a control character or text that is not UTF-8",
        printable(slug)));
  }
}

// The check reads the slug before the move empties it. The edges are stored as west, east, south,
// north, the order in which callers pass bounds.
DomainSpec domain_of(std::string slug, const ng::Bounds& box) {
  check_folder_safe_slug(slug);
  return DomainSpec{std::move(slug), {box.west, box.east, box.south, box.north}};
}

// An unknown country and a country without bounds both give nullopt, so the caller can go on to
// its next lookup. The slug comes from the asset, not from the query.
std::optional<DomainSpec> country_domain(std::string_view query) {
  const auto asset = ng::find_built_in_country_asset(query);
  if (!asset) return std::nullopt;
  const auto box = asset->bounds();
  if (!box) return std::nullopt;
  return domain_of(asset->slug, *box);
}

struct KindWord {
  std::string_view word;
  ng::NamedGeometryKind kind;
};

// Words are stored in the form normalize_slug produces, so "Watch-Area" matches "watch_area". Two
// spellings may share a kind, as city and metro do.
constexpr std::array<KindWord, 8> kKindWords = {{
    {"country", ng::NamedGeometryKind::Country},
    {"metro", ng::NamedGeometryKind::Metro},
    {"city", ng::NamedGeometryKind::Metro},
    {"region", ng::NamedGeometryKind::Region},
    {"watch", ng::NamedGeometryKind::WatchArea},
    {"watch_area", ng::NamedGeometryKind::WatchArea},
    {"route", ng::NamedGeometryKind::Route},
    {"other", ng::NamedGeometryKind::Other},
}};

ng::NamedGeometryKind parse_kind(std::string_view text) {
  const std::string word = normalize_slug(text);
  for (const auto& k : kKindWords) {
    if (k.word == word) return k.kind;
  }
  throw PythonError::value_error(fmt::format("unsupported domain kind '{}'", word));
}

// Keys in ascending byte order, as a JSON object value prints them.
ordered_json domain_item(const ng::NamedGeometryAsset& asset, const ng::Bounds& box) {
  // ordered_json prints keys in the order they are added, so a new key must be inserted at its
  // alphabetical place.
  ordered_json item = ordered_json::object();
  item["bounds"] = {box.west, box.east, box.south, box.north};
  item["groups"] = asset.groups;
  item["kind"] = ng::kind_slug(asset.kind);
  item["label"] = asset.label;
  item["slug"] = asset.slug;
  item["tags"] = asset.tags;
  return item;
}

}  // namespace

std::string normalize_slug(std::string_view text) {
  // Trimming comes first so that outer blanks do not turn into underscores: " New-York City "
  // becomes "new_york_city".
  std::string slug = ombrix_core::ascii_lower(ombrix_core::trim_unicode_whitespace(text));
  std::replace(slug.begin(), slug.end(), ' ', '_');
  std::replace(slug.begin(), slug.end(), '-', '_');
  return slug;
}

DomainSpec bounds_domain(std::string_view name, const std::vector<double>& bounds) {
  if (bounds.size() != 4) throw PythonError::value_error(std::string(kBoundsShape));
  const double west = bounds[0], east = bounds[1], south = bounds[2], north = bounds[3];
  const bool finite = std::isfinite(west) && std::isfinite(east) && std::isfinite(south) && std::isfinite(north);
  // Finiteness is tested first because a NaN longitude would slip through the range check below.
  // Equal south and north are refused, but west may be greater than east.
  if (!finite || south < -90.0 || north > 90.0 || !(south < north)) {
    throw PythonError::value_error(std::string(kBoundsValues));
  }
  if (std::abs(west) > ombrix_products::geo::kMaxAbsLongitude ||
      std::abs(east) > ombrix_products::geo::kMaxAbsLongitude) {
    throw PythonError::value_error(std::string(kBoundsLongitudes));
  }
  return domain_of(normalize_slug(name), ng::Bounds{west, east, south, north});
}

// A named geometry without bounds does not end the search; it falls through to the countries,
// which are tried with the name as given and then with its normalized form.
DomainSpec resolve_named_domain(std::string_view name) {
  const std::string slug = normalize_slug(name);
  if (const auto asset = ng::find_built_in_named_geometry(slug)) {
    if (const auto box = asset->bounds()) return domain_of(asset->slug, *box);
  }
  if (auto domain = country_domain(name)) return std::move(*domain);
  if (auto domain = country_domain(slug)) return std::move(*domain);
  throw PythonError::value_error(fmt::format(
      "unknown bounded domain '{}'; use ombrix list-domains or pass bounds=[west,east,south,north]", name));
}

std::string domain_label_for_slug(std::string_view slug) {
  if (const auto asset = ng::find_built_in_named_geometry(slug)) return asset->label;
  std::string label;
  std::size_t start = 0;
  while (start <= slug.size()) {
    // Without a further underscore, find returns npos and min cuts it to the size. For "a_b" the
    // pieces end at 1 and 3, then start becomes 4 and the loop stops. Doubled underscores give
    // empty pieces, which add no extra space.
    const std::size_t end = std::min(slug.find('_', start), slug.size());
    const std::string_view piece = slug.substr(start, end - start);
    if (!piece.empty()) {
      if (!label.empty()) label.push_back(' ');
      label += capitalize_first(piece);
    }
    start = end + 1;
  }
  return label;
}

std::string list_domains_json(const std::optional<std::string_view>& kind, const std::optional<std::uint64_t>& limit) {
  // The kind is parsed before the catalog is walked, so an unknown word raises an error instead of
  // giving an empty list.
  const std::optional<ng::NamedGeometryKind> wanted =
      kind ? std::optional<ng::NamedGeometryKind>(parse_kind(*kind)) : std::nullopt;
  std::vector<std::pair<std::string, ordered_json>> items;
  for (const auto& asset : ng::built_in_named_geometry_catalog().assets) {
    if (wanted && asset.kind != *wanted) continue;
    const auto box = asset.bounds();
    if (!box) continue;
    items.emplace_back(asset.slug, domain_item(asset, *box));
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Cutting after the sort keeps the first slugs in order; a limit of 0 gives an empty list. The
  // comparison is made before the cast, so a huge limit is never narrowed.
  if (limit && *limit < items.size()) items.resize(static_cast<std::size_t>(*limit));
  ordered_json domains = ordered_json::array();
  for (auto& [slug, item] : items) domains.push_back(std::move(item));
  ordered_json reply = ordered_json::object();
  // Reports the number left after filter and limit, and must be read before domains is moved away.
  reply["count"] = domains.size();
  reply["domains"] = std::move(domains);
  return pretty_json(reply);
}

}  // namespace ombrix_python
