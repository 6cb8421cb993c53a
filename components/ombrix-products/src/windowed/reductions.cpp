// Gathering the one-hour fields of a window, the cell-wise minimum, and the 2 m range scale.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ombrix_products/windowed/decoder.hpp"
#include "ombrix_render/color.hpp"

namespace ombrix_products::windowed_decoder {

namespace {

// Message templates that are formatted through fmt::runtime, so their placeholders are not checked
// at compile time. A template that asks for more arguments than it is given throws when the
// message is built.
struct CollectTexts {
  const char* missing_fetch;  // {} = hour
  const char* missing_field;  // {} = hour, {} = window length
};

// Returns one field per requested hour, in the order of hours, or the text of the first problem
// met. It is all or nothing: if the second of three hours fails, the first field is dropped and
// the third hour is not looked at.
template <class Decode>
aero_core::Result<WindowFields, std::string> collect_one_hour_fields(const DecodeMap<Decode>& decodes,
                                                                     const std::vector<std::uint16_t>& hours,
                                                                     const CollectTexts& texts) {
  WindowFields window;
  window.reserve(hours.size());
  for (const std::uint16_t hour : hours) {
    const auto entry = decodes.find(hour);
    if (entry == decodes.end()) return std::string(fmt::format(fmt::runtime(texts.missing_fetch), hour));
    // The hour was tried but failed to load or decode; the loader's own reason is passed on
    // unchanged.
    if (const auto* failure = std::get_if<std::string>(&entry->second)) return *failure;
    const auto& records = std::get<Decode>(entry->second).records;
    const WindowedFieldRecord* one_hour = nullptr;
    for (const auto& r : records) {
      // A decode may hold records of several window lengths. The first one-hour record wins and
      // later ones are ignored.
      if (r.window_length_hours == 1) {
        one_hour = &r;
        break;
      }
    }
    // For hour 7 the APCP template gives "APCP F007 missing 1-hour accumulation field".
    if (one_hour == nullptr) return std::string(fmt::format(fmt::runtime(texts.missing_field), hour, 1));
    window.emplace_back(one_hour->values);
  }
  return window;
}

}  // namespace

// The two texts are positional: the missing-fetch template comes first and takes the hour, the
// missing-field template second and takes the hour and the window length.
aero_core::Result<WindowFields, std::string> collect_uh_windows(const DecodeMap<HrrrUhDecode>& decodes,
                                                                const std::vector<std::uint16_t>& hours) {
  return collect_one_hour_fields(decodes, hours,
                                 {"missing native UH fetch for F{:03}", "native UH F{:03} missing {}-hour max field"});
}

aero_core::Result<WindowFields, std::string> collect_apcp_windows(const DecodeMap<HrrrApcpDecode>& decodes,
                                                                  const std::vector<std::uint16_t>& hours) {
  return collect_one_hour_fields(decodes, hours,
                                 {"missing APCP fetch for F{:03}", "APCP F{:03} missing {}-hour accumulation field"});
}

aero_core::Result<WindowFields, std::string> collect_wind10m_windows(const DecodeMap<HrrrWind10mMaxDecode>& decodes,
                                                                     const std::vector<std::uint16_t>& hours) {
  return collect_one_hour_fields(
      decodes, hours, {"missing native 10 m wind max fetch for F{:03}", "native 10 m wind F{:03} missing {}-hour max field"});
}

// Takes the minimum cell by cell over all fields. Fields {3, 5} and {4, 2} give {3, 2}.
aero_core::Result<std::vector<double>, std::string> min_window_fields(std::size_t nx, std::size_t ny,
                                                                      const WindowFields& fields) {
  if (fields.empty()) return std::string("min window requires at least one input field");
  const std::size_t n = nx * ny;
  // Infinity is the neutral start for a minimum: the first number seen in a cell replaces it, so
  // the first field needs no special case.
  std::vector<double> out(n, std::numeric_limits<double>::infinity());
  for (const auto& field : fields) {
    // Must come before the inner loop, which indexes the field up to n without a bounds check.
    if (field.size() != n) return fmt::format("window_field length mismatch: expected {}, got {}", n, field.size());
    // fmin is the IEEE minimum-number: a NaN on one side gives the other side.
    for (std::size_t i = 0; i < n; ++i) out[i] = std::fmin(out[i], field[i]);
  }
  return out;
}

// Levels run from 0 to 40.5 in steps of 0.5. The 82 levels bound 81 intervals, which is why 81
// colours are requested; change the two counts together. The rounding to three decimals leaves
// multiples of 0.5 as they are, and would matter only for a step that is not exact in binary.
ombrix_render::request::DiscreteColorScale temp2m_range_scale() {
  ombrix_render::request::DiscreteColorScale scale;
  for (int k = 0; k < 82; ++k) scale.levels.push_back(std::round(k * 0.5 * 1000.0) / 1000.0);
  scale.colors = ombrix_render::color::lerp_hex(
      {"#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85", "#e7e0da", "#959391"}, 81);
  scale.extend = ombrix_render::request::ExtendMode::Max;
  return scale;
}

std::string qpf_reduction_error_text(const ombrix_calc::error::CalcError& error) { return error.to_string(); }

}  // namespace ombrix_products::windowed_decoder
