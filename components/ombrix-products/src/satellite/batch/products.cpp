// What the satellite batch can render: the named RGB products with the names they are asked for
// by, and one product per ABI channel.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/batch.hpp"
#include "satellite/batch/texts.hpp"
#include "satellite/goes/decimal.hpp"

namespace ombrix_products::satellite::batch {

namespace {

using Kind = GoesSatelliteProduct::Kind;

// One row feeds parsing, slug, title and channel list alike, so a new named product needs its
// Kind, a row here and a larger array size.
struct NamedProduct {
  Kind kind;
  std::string_view slug;
  std::string_view title;
  std::vector<std::uint8_t> channels;
  // Compared with the output of normalise, so an entry with capitals, hyphens or spaces could
  // never match.
  std::vector<std::string_view> names;  // normalised forms accepted by parse
};

// Built once, on first use, and alive until the program ends, so references to rows stay valid.
// Each row's slug is also among its names, so parse accepts what slug returns for a named product.
// Row order sets the order of the default product list.
const std::array<NamedProduct, 7>& named_products() {
  static const std::array<NamedProduct, 7> rows{{
      {Kind::GeoColor,
       "goes_geocolor",
       "GeoColor",
       {1, 2, 3},
       {"geocolor", "geo_color", "goes_geocolor", "natural_color", "goes_natural_color_rgb"}},
      {Kind::GlmFedGeoColor,
       "goes_glm_fed_geocolor",
       "GLM FED3+GeoColor",
       {1, 2, 3},
       {"glm_geocolor", "glm_fed_geocolor", "goes_glm_fed_geocolor"}},
      {Kind::AirMass, "goes_airmass_rgb", "AirMass RGB", {8, 10, 12, 13}, {"airmass", "air_mass", "airmass_rgb", "goes_airmass_rgb"}},
      {Kind::Sandwich, "goes_sandwich_rgb", "Sandwich RGB", {3, 13}, {"sandwich", "sandwich_rgb", "goes_sandwich_rgb"}},
      {Kind::DayNightCloudMicroCombo,
       "goes_day_night_cloud_micro_combo_rgb",
       "Day Night Cloud Micro Combo RGB",
       {2, 5, 7, 13, 15},
       {"day_cloud_phase", "goes_day_cloud_phase_rgb", "day_night_cloud_micro_combo", "day_night_cloud_micro_combo_rgb",
        "goes_day_night_cloud_micro_combo_rgb"}},
      {Kind::FireTemperature,
       "goes_fire_temperature_rgb",
       "Fire Temperature",
       {5, 6, 7},
       {"fire_temp", "fire_temperature", "fire_temperature_rgb", "goes_fire_temperature_rgb"}},
      {Kind::Dust, "goes_dust_rgb", "Dust RGB", {11, 13, 14, 15}, {"dust", "dust_rgb", "goes_dust_rgb"}},
  }};
  return rows;
}

// AbiBand has no row and would throw here, which is why slug, title and required_channels deal
// with it first.
const NamedProduct& row_of(Kind kind) {
  for (const auto& row : named_products()) {
    if (row.kind == kind) return row;
  }
  throw ProductsError::other("not a named GOES satellite product");
}

// Independent of the locale, and well defined for negative char values, which std::isspace is not.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims the ends, lowers ASCII letters and turns each hyphen or space into an underscore: "
// Air-Mass " becomes "air_mass". Runs are not merged, so two inner spaces give two underscores.
std::string normalise(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '-' || c == ' ') {
      out.push_back('_');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

GoesSatelliteProduct GoesSatelliteProduct::band(std::uint8_t channel) {
  // Channels run from 1 to 16. This is the one place that sets channel_ here, so a band made
  // through it is within range.
  if (channel < 1 || channel > 16) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kUnknownProduct), fmt::format("band {}", channel)));
  }
  GoesSatelliteProduct p(Kind::AbiBand);
  p.channel_ = channel;
  return p;
}

GoesSatelliteProduct GoesSatelliteProduct::parse(std::string_view text) {
  const std::string name = normalise(text);
  for (const auto& row : named_products()) {
    if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return GoesSatelliteProduct(row.kind);
  }
  // The first prefix that matches decides; a bad number after it is not retried with a later one.
  for (const std::string_view prefix : {"goes_abi_band_", "abi_band_", "band_", "band", "c"}) {
    // Longer prefixes stand before the shorter ones they contain. "band_7" matches "band_" and
    // leaves "7"; had "band" come first, "_7" would be left over.
    if (!name.starts_with(prefix)) continue;
    const auto channel = goes::parse_u8(std::string_view(name).substr(prefix.size()));
    // "band_99" fails this test, leaves the loop and ends in the error below, which quotes the
    // text as the caller typed it.
    if (channel && *channel >= 1 && *channel <= 16) return band(*channel);
    break;
  }
  throw ProductsError::other(fmt::format(fmt::runtime(text::kUnknownProduct), text));
}

std::string GoesSatelliteProduct::slug() const {
  // Padded to two digits, so channel 2 gives "goes_abi_band_02", while its title is plain "Band
  // 2".
  if (kind_ == Kind::AbiBand) return fmt::format("goes_abi_band_{:02}", channel_);
  return std::string(row_of(kind_).slug);
}

std::string GoesSatelliteProduct::title() const {
  if (kind_ == Kind::AbiBand) return fmt::format("Band {}", channel_);
  return std::string(row_of(kind_).title);
}

std::vector<std::uint8_t> GoesSatelliteProduct::required_channels() const {
  if (kind_ == Kind::AbiBand) return {channel_};
  return row_of(kind_).channels;
}

// The 7 named products come first, then the 16 bands, 23 slugs in all.
std::vector<std::string> default_satellite_products() {
  std::vector<std::string> out;
  for (const auto& row : named_products()) out.emplace_back(row.slug);
  for (std::uint8_t c = 1; c <= 16; ++c) out.push_back(GoesSatelliteProduct::band(c).slug());
  return out;
}

}  // namespace ombrix_products::satellite::batch
