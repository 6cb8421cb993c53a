// The built-in weather palettes.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "ombrix_render/weather.hpp"

namespace ombrix_render::weather {
namespace {

using color::lerp_hex;
using color::lerp_rgba;
using Hex = std::vector<std::string_view>;

// Builds the colour list for each weather palette from hex stops held in tables. Some palettes use
// their stops as they are, others have lerp_hex blend them to a given number of colours, and
// several join separately blended runs so that colour jumps sharply where one run ends and the
// next begins. weather_palette maps an enumerator to its recipe, weather_palette_from_name maps a
// text to the enumerator, and palette_scale joins the colours with levels. The lists are built
// anew on each call, so no mutable state is shared.
std::vector<Color> parse_all(const Hex& stops) {
  std::vector<Color> out;
  for (auto s : stops) out.push_back(Color::from_hex(s));
  return out;
}

void append(std::vector<Color>& out, const std::vector<Color>& more) { out.insert(out.end(), more.begin(), more.end()); }

// Strict parse of the built-in hex texts that this file reads as they are.
std::uint8_t strict_pair(std::string_view text, std::size_t at, const char* what) {
  const auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::logic_error(what);
  };
  // Checked before either digit is read, so a text that is too short throws instead of reading
  // past its end. With enough characters, 8b gives 8 * 16 + 11 = 139.
  if (at + 2 > text.size()) throw std::logic_error(what);
  return static_cast<std::uint8_t>(digit(text[at]) * 16 + digit(text[at + 1]));
}

std::vector<Color> parse_strict(const Hex& stops) {
  std::vector<Color> out;
  for (auto s : stops) {
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // Any number of leading # signs is gone by now, so the components start at 0, 2 and 4. Alpha
    // is fixed at opaque.
    out.push_back(Color{strict_pair(s, 0, "valid red component"), strict_pair(s, 2, "valid green component"),
                        strict_pair(s, 4, "valid blue component"), 255});
  }
  return out;
}

// The seven two-colour gradients of the composite palettes.
constexpr std::array<std::array<std::string_view, 2>, 7> kSegments = {{
    {"#ffffff", "#696969"},
    {"#37536a", "#a7c8ce"},
    {"#e9dd96", "#e16f02"},
    {"#dc4110", "#8b0950"},
    {"#73088a", "#da99e7"},
    {"#e9bec3", "#b2445a"},
    {"#893d48", "#bc9195"},
}};

using Counts = std::array<std::size_t, 7>;
// Each entry is the number of colours requested from the gradient at the same index in kSegments,
// so the two arrays must keep the same order. This one adds up to 80.
constexpr Counts kCompositeA = {10, 10, 10, 10, 10, 10, 20};
constexpr Counts kCompositeB = {10, 10, 10, 10, 10, 10, 40};
constexpr Counts kCompositeC = {10, 10, 20, 20, 20, 40, 40};
// The final 0 drops the last gradient; the rest still add up to 80.
constexpr Counts kCompositeD = {10, 10, 10, 10, 20, 20, 0};
constexpr Counts kCompositeE = {40, 10, 10, 10, 10, 0, 0};
constexpr Counts kCompositeF = {10, 10, 10, 10, 10, 10, 10};

std::vector<Color> composite(const Counts& counts) {
  std::vector<Color> out;
  for (std::size_t k = 0; k < kSegments.size(); ++k) {
    // A zero count leaves the gradient out and never reaches lerp_hex.
    if (counts[k] == 0) continue;
    append(out, lerp_hex({kSegments[k][0], kSegments[k][1]}, counts[k]));
  }
  return out;
}

const Hex kWinds = {"#ffffff", "#87cefa", "#6a5acd", "#e696dc", "#c85abe", "#a01496", "#c80028",
                    "#dc283c", "#f05050", "#faf064", "#dcbe46", "#be8c28", "#a05a0a"};
// Nineteen stops, one per 10 degrees Fahrenheit from -60 to 120. temperature_palette_cropped_f has
// this spacing and count written into its arithmetic, so adding or removing a stop means changing
// it as well.
const Hex kTemperature = {"#2b5d7e", "#75a8b0", "#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3",
                          "#f7f7ff", "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000",
                          "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};
// Used without blending, so each text is one colour of the palette and the length of this table is
// the length of the result.
const Hex kReflectivity = {"#ffffff", "#f2f6fc", "#d9e3f4", "#b0c6e6", "#8aa7da", "#648bcb", "#396dc1",
                           "#1350b4", "#0d4f5d", "#43736f", "#77987b", "#a8bf8b", "#fdf273", "#f2d45a",
                           "#eeb247", "#e1932d", "#d97517", "#cd5403", "#cd0002", "#a10206", "#75030b",
                           "#9e37ab", "#83259d", "#601490", "#818181", "#b3b3b3", "#e8e8e8"};
// Read by parse_strict, so a mistyped digit throws when the palette is requested.
const Hex kCapeRatio = {"#7f1d1d", "#b91c1c", "#dc2626", "#f97316", "#f59e0b", "#facc15",
                        "#fde047", "#bef264", "#84cc16", "#22c55e", "#15803d"};
// The near-white fifth stop is the middle of nine, with blues before it and warm colours after.
const Hex kTemperatureAdvection = {"#0b3c5d", "#328cc1", "#74b3ce", "#d9ecf2", "#f7f7f7",
                                   "#f3d9ca", "#e39b7b", "#c75d43", "#8f2d1f"};
const Hex kRelVort = {"#323232", "#4d4d4d", "#707070", "#8A8A8A", "#a1a1a1", "#c0c0c0", "#d6d6d6",
                      "#e5e5e5", "#ffffff", "#fdd244", "#fea000", "#f16702", "#da2422", "#ab029b",
                      "#78008f", "#44008b", "#000160", "#244488", "#4f85b2", "#73cadb", "#91fffd"};
// White is the ninth of 17 stops, so it falls in the middle of the blended palette, with eight
// stops on either side.
const Hex kGeopotAnomaly = {"#c9f2fc", "#e684f4", "#732164", "#7b2b8d", "#8a41d6", "#253fba",
                            "#7089cb", "#c0d5e8", "#ffffff", "#fbcfa1", "#fc984b", "#b83800",
                            "#a3241a", "#5e1425", "#42293e", "#557b75", "#ddd5cf"};
const Hex kDewpointDry = {"#996f4f", "#4d4236", "#f2f2d8"};
// Five pairs, matching the division by 5 in dewpoint. A sixth pair would need that divisor changed
// to keep the requested total.
const std::array<std::array<std::string_view, 2>, 5> kDewpointMoist = {{
    {"#e3f3e6", "#64c461"},
    {"#32ae32", "#084d06"},
    {"#66a3ad", "#12292a"},
    {"#66679d", "#2b1e63"},
    {"#714270", "#a27382"},
}};

// The runs of 40, 50 and 10 add up to 100 colours, with a visible break from brown to green after
// the first 40.
std::vector<Color> rh_palette() {
  auto out = lerp_hex({"#a5734d", "#382f28", "#6e6559", "#a59b8e", "#ddd1c3"}, 40);
  append(out, lerp_hex({"#c8d7c0", "#004a2f"}, 50));
  append(out, lerp_hex({"#004123", "#28588c"}, 10));
  return out;
}

std::vector<Color> sim_ir_palette() {
  auto out = lerp_hex({"#7f017f", "#e36fbe"}, 10);
  // Seven stops share 60 colours here, between a run of 10 and a grey run of 60, for 130 in all.
  append(out, lerp_hex({"#FFFFFF", "#000000", "#fd0100", "#fcff05", "#03fd03", "#010077", "#0ff6ef"}, 60));
  append(out, lerp_hex({"#ffffff", "#000000"}, 60));
  return out;
}

// The runs grow from 1 to 1100 colours and add up to 1500, so low values change colour quickly and
// high ones slowly. A changed count shifts every run after it.
std::vector<Color> precip_palette() {
  std::vector<Color> out;
  // Two equal stops and a count of 1 put a single white entry in front.
  append(out, lerp_hex({"#ffffff", "#ffffff"}, 1));
  append(out, lerp_hex({"#dcdcdc", "#bebebe", "#9e9e9e", "#818181"}, 9));
  append(out, lerp_hex({"#b8f0c1", "#156471"}, 40));
  append(out, lerp_hex({"#164fba", "#d8edf5"}, 50));
  append(out, lerp_hex({"#cfbddd", "#a134b1"}, 100));
  append(out, lerp_hex({"#a43c32", "#dd9c98"}, 200));
  append(out, lerp_hex({"#f6f0a3", "#7e4b26", "#542f17"}, 1100));
  return out;
}

}  // namespace

std::vector<Color> dewpoint(std::size_t n_dry, std::size_t n_moist) {
  auto out = lerp_hex(kDewpointDry, n_dry);
  // Integer division gives each pair the same share and drops the remainder: 50 gives 10 each, and
  // so does 52.
  for (const auto& pair : kDewpointMoist) append(out, lerp_hex({pair[0], pair[1]}, n_moist / 5));
  return out;
}

std::vector<Color> winds_palette_segments(std::size_t n) { return lerp_hex(kWinds, n); }

// Without a range the full set of stops is blended. With one, only the stops from the low end to
// the high end are kept and then spread over n colours, so a narrow range still fills the palette.
std::vector<Color> temperature_palette_cropped_f(std::optional<std::pair<double, double>> range_f, std::size_t n) {
  if (!range_f) return lerp_hex(kTemperature, n);
  const auto stop_index = [](double f) {
    // 32 degrees gives 92 / 180 * 18 = 9.2 and so stop 9.
    const double x = std::floor((f + 60.0) / 180.0 * 18.0);
    // Temperatures below -60 use the first stop. The cap keeps a huge value within range for the
    // cast, and the callers then limit it to the table.
    return x < 0.0 ? std::size_t{0} : static_cast<std::size_t>(std::min(x, 1e6));
  };
  const std::size_t first = std::min<std::size_t>(stop_index(range_f->first), 18);
  // The end is exclusive, hence the + 1: a range of 32 to 75 keeps stops 9 to 13.
  const std::size_t end = std::min<std::size_t>(stop_index(range_f->second) + 1, 19);
  // A low of 55 and a high of 25 give first 11 and end 9, which would be a reversed iterator range
  // below.
  if (end <= first) throw std::invalid_argument("temperature palette range must be ordered low to high");
  return lerp_hex(Hex(kTemperature.begin() + first, kTemperature.begin() + end), n);
}

std::vector<Color> weather_palette(WeatherPalette palette) {
  switch (palette) {
    case WeatherPalette::Cape: return composite(kCompositeA);
    case WeatherPalette::ThreeCape:
    case WeatherPalette::Srh:
    case WeatherPalette::Stp: return composite(kCompositeB);
    case WeatherPalette::Ehi: return composite(kCompositeC);
    case WeatherPalette::LapseRate: return composite(kCompositeE);
    case WeatherPalette::Uh: return composite(kCompositeD);
    case WeatherPalette::CapeRatio: return parse_strict(kCapeRatio);
    case WeatherPalette::MlMetric: return composite(kCompositeF);
    case WeatherPalette::Reflectivity: return parse_all(kReflectivity);
    case WeatherPalette::Winds: return lerp_hex(kWinds, 60);
    case WeatherPalette::Temperature: return lerp_hex(kTemperature, 180);
    case WeatherPalette::Dewpoint: return dewpoint(80, 50);
    case WeatherPalette::Rh: return rh_palette();
    case WeatherPalette::RelVort: return lerp_hex(kRelVort, 100);
    case WeatherPalette::TemperatureAdvection: return parse_strict(kTemperatureAdvection);
    case WeatherPalette::SimIr: return sim_ir_palette();
    case WeatherPalette::GeopotAnomaly: return lerp_hex(kGeopotAnomaly, 100);
    case WeatherPalette::Precip: return precip_palette();
    // Two blacks that differ only in alpha: fully transparent, then 96 of 255, so the map beneath
    // shows through.
    case WeatherPalette::ShadedOverlay: return {Color{0, 0, 0, 0}, Color{0, 0, 0, 96}};
  }
  // Reached only by a value that matches no case. Leaving out a default lets compilers warn when a
  // new enumerator has no palette.
  return {};
}

std::optional<WeatherPalette> weather_palette_from_name(std::string_view name) {
  using P = WeatherPalette;
  // The size is written out, so a new name needs it raised. Matching is exact and case-sensitive,
  // and an unknown name gives nullopt.
  static constexpr std::array<std::pair<std::string_view, P>, 18> kNames = {{
      {"cape", P::Cape}, {"three_cape", P::ThreeCape}, {"ehi", P::Ehi}, {"srh", P::Srh}, {"stp", P::Stp},
      {"lapse_rate", P::LapseRate}, {"uh", P::Uh}, {"ml_metric", P::MlMetric}, {"reflectivity", P::Reflectivity},
      {"winds", P::Winds}, {"temperature", P::Temperature}, {"dewpoint", P::Dewpoint}, {"rh", P::Rh},
      {"rel_vort", P::RelVort}, {"sim_ir", P::SimIr}, {"geopot_anomaly", P::GeopotAnomaly}, {"precip", P::Precip},
      {"shaded_overlay", P::ShadedOverlay},
  }};
  for (const auto& [n, p] : kNames) {
    if (n == name) return p;
  }
  return std::nullopt;
}

DiscreteColorScale palette_scale(WeatherPalette palette, std::vector<double> levels, ExtendMode extend,
                                 std::optional<double> mask_below) {
  return DiscreteColorScale{std::move(levels), weather_palette(palette), extend, mask_below};
}

}  // namespace ombrix_render::weather
