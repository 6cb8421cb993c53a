// GOES-R satellite names, file names, and product/mode/channel pieces.
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrix_core/text.hpp"
#include "ombrix_products/satellite/goes.hpp"
#include "satellite/goes/decimal.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::goes {
namespace {

// Only a to z change. Bytes of multi-byte characters are left alone, so valid UTF-8 stays valid.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}


// The path's last component as a plain name, the way a path library reports
// a file name: trailing separators and "." components are not names; "..",
// a root or an empty path have none.
std::optional<std::string> last_plain_name(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    // Empty pieces come from a leading, doubled or trailing slash and are dropped. A "." is kept
    // only as the first piece, so "a/./b.nc/" gives "a" and "b.nc".
    if (!piece.empty() && !(piece == "." && !parts.empty())) parts.push_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  const auto last = parts.back();
  // A "." can be last only when it is the sole piece, as in "./".
  if (last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

}  // namespace

// Digits, optionally after one '+', 0 to 255.
std::optional<std::uint8_t> parse_u8(std::string_view text) {
  // Only one sign is removed: "+7" is 7, while "+" and "++7" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value small, so a long run of digits cannot overflow.
    // Leading zeros are harmless: "007" is 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Nothing is refused: "goes-16", "GOES16" and " g16 " all give G16, and any other text is kept,
// trimmed and in capitals, as Other.
GoesSatellite GoesSatellite::parse(std::string_view text) {
  const std::string key = ascii_upper(ombrix_core::trim_unicode_whitespace(text));
  static constexpr std::array<std::pair<const char*, Kind>, 4> kNumbers{
      {{"16", Kind::G16}, {"17", Kind::G17}, {"18", Kind::G18}, {"19", Kind::G19}}};
  for (const auto& [number, kind] : kNumbers) {
    const std::string n(number);
    if (key == "GOES-" + n || key == "GOES" + n || key == "G" + n) return GoesSatellite(kind);
  }
  return GoesSatellite(Kind::Other, key);
}

std::string GoesSatellite::as_str() const {
  switch (kind_) {
    case Kind::G16: return "G16";
    case Kind::G17: return "G17";
    case Kind::G18: return "G18";
    case Kind::G19: return "G19";
    case Kind::Other: break;
  }
  return other_;
}

// The last hyphen decides: "ABI-L2-CMIPF-M6C13" gives "ABI-L2-CMIPF", 6 and 13. When no M follows
// it, as in "GLM-L2-LCFA", the whole text is the product and both numbers are empty.
std::tuple<std::string, std::optional<std::uint8_t>, std::optional<std::uint8_t>> parse_product_mode_channel(
    std::string_view text) {
  const auto dash = text.rfind('-');
  if (dash == std::string_view::npos || dash + 1 >= text.size() || text[dash + 1] != 'M') {
    return {std::string(text), std::nullopt, std::nullopt};
  }
  const auto rest = text.substr(dash + 2);
  const auto c = rest.find('C');
  // Without a C the rest is the mode alone. A number that parse_u8 refuses is left empty and does
  // not throw.
  if (c == std::string_view::npos) return {std::string(text.substr(0, dash)), parse_u8(rest), std::nullopt};
  return {std::string(text.substr(0, dash)), parse_u8(rest.substr(0, c)), parse_u8(rest.substr(c + 1))};
}

// Splits the name at underscores into prefix, product, satellite, start, end and creation time.
// The folder part is ignored, and a malformed name or time throws GoesParseError.
GoesAbiFileName parse_goes_abi_filename(const std::filesystem::path& path) {
  const auto name = last_plain_name(path.string());
  if (!name || !ombrix_core::is_valid_utf8(*name)) throw GoesParseError(text::kNameNotUtf8);
  std::string_view stem(*name);
  if (stem.size() >= 3 && stem.substr(stem.size() - 3) == ".nc") stem.remove_suffix(3);

  std::vector<std::string_view> pieces;
  // At least one piece is always added, even for an empty stem, so pieces[0] below is valid.
  // Neighbouring underscores give an empty piece and keep the later positions fixed.
  for (std::size_t from = 0;;) {
    const auto cut = stem.find('_', from);
    pieces.push_back(stem.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  const auto fail = [&](const char* message) { throw GoesParseError(fmt::format(fmt::runtime(message), stem)); };
  if (pieces[0] != "OR") fail(text::kMissingPrefix);
  static constexpr std::array<const char*, 5> kMissing{text::kMissingProduct, text::kMissingSatellite,
                                                       text::kMissingStart, text::kMissingEnd,
                                                       text::kMissingCreated};
  // Part k sits at index k + 1, so it needs k + 2 pieces. With three pieces the test first fails
  // at k = 2, and the start time is named as missing. Pieces after the sixth are ignored.
  for (std::size_t k = 0; k < kMissing.size(); ++k) {
    if (pieces.size() < k + 2) fail(kMissing[k]);
  }

  GoesAbiFileName out;
  out.satellite = GoesSatellite::parse(pieces[2]);
  std::tie(out.product, out.mode, out.channel) = parse_product_mode_channel(pieces[1]);
  out.start = parse_goes_timestamp(pieces[3]);
  out.end = parse_goes_timestamp(pieces[4]);
  out.created = parse_goes_timestamp(pieces[5]);
  return out;
}

}  // namespace ombrix_products::satellite::goes
