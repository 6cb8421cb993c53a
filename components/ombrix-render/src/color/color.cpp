/*
 * Turns hex colour strings into RGBA values and spreads a list of colour stops over n evenly
 * spaced colours. Hex stops are parsed first, then blended like ready RGBA ones. Bad digits become
 * 0 instead of raising an error.
 */
#include <charconv>
#include <cmath>

#include "ombrix_render/color.hpp"

namespace ombrix_render::color {
namespace {

// Reads one two-character pair as an unsigned integer parser would (a leading
// '+' is accepted); anything unparsable is 0.
std::uint8_t parse_pair(std::string_view pair) {
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return 0;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
  // The whole pair must parse, so "1g" gives 0, not 1.
  if (ec != std::errc{} || end != pair.data() + pair.size() || value > 255) return 0;
  return static_cast<std::uint8_t>(value);
}

std::uint8_t lerp_channel(std::uint8_t from, std::uint8_t to, double t) {
  const double v = std::round(t * (double(to) - double(from)) + double(from));
  return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : (v < 0.0 ? 0.0 : v));
}

}  // namespace

Rgba Rgba::from_hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const auto pair = [&](std::size_t at) {
    // Short text is not expanded: "#fff" gives 255, 15 and 0.
    return at < text.size() ? parse_pair(text.substr(at, 2)) : std::uint8_t{0};
  };
  return Rgba{pair(0), pair(2), pair(4), 255};
}

std::vector<Rgba> lerp_rgba(const std::vector<Rgba>& stops, std::size_t n) {
  std::vector<Rgba> out;
  if (n == 0 || stops.empty()) return out;
  // Keeps the first stop's own alpha, where the blend below sets 255, and keeps n - 1 from being
  // zero.
  if (n == 1 || stops.size() == 1) return std::vector<Rgba>(n, stops.front());
  out.reserve(n);
  const std::size_t k = stops.size();
  for (std::size_t i = 0; i < n; ++i) {
    // With 3 stops and n = 5, i = 1 gives x = 0.5, halfway between stops 0 and 1. The last i lands
    // on stop k - 1 with t = 0.
    const double x = double(i) / double(n - 1) * double(k - 1);
    const auto j = std::min(static_cast<std::size_t>(x), k - 1);
    const double t = x - double(j);
    const Rgba& from = stops[j];
    const Rgba& to = stops[std::min(j + 1, k - 1)];
    out.push_back(Rgba{lerp_channel(from.r, to.r, t), lerp_channel(from.g, to.g, t),
                       lerp_channel(from.b, to.b, t), 255});
  }
  return out;
}

std::vector<Rgba> lerp_hex(const std::vector<std::string_view>& stops, std::size_t n) {
  std::vector<Rgba> parsed;
  parsed.reserve(stops.size());
  for (auto s : stops) parsed.push_back(Rgba::from_hex(s));
  return lerp_rgba(parsed, n);
}

}  // namespace ombrix_render::color
