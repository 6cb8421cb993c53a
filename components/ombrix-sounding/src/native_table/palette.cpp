// Value classes, the number format and the wind-vector rule of the repaint.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ombrix_sounding/native_table.hpp"

namespace ombrix_sounding::native_table {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Every finite value compares below infinity, so a step set to this can never be taken and the
// test falls through to the next one down.
constexpr double kNone = std::numeric_limits<double>::infinity();  // a class step that does not exist

// Thresholds for red, orange and yellow, tested from the top down.
Rgba by_thresholds(double v, double red, double orange, double yellow) {
  // The highest step has to be tested first, since a value past red also passes the two lower
  // tests. A value exactly on a step takes that step's colour: Energy 2500 is orange, 2499 is
  // yellow.
  if (v >= red) return palette::kAlertRed;
  if (v >= orange) return palette::kAlertOrange;
  if (v >= yellow) return palette::kAlertYellow;
  return palette::kInk;
}

}  // namespace

Rgba class_color(ValueClass value_class, double v) {
  // Without this guard, positive infinity would come out red, and NaN, which fails every
  // comparison, would look like an ordinary value.
  if (!std::isfinite(v)) return palette::kMuted;
  switch (value_class) {
    case ValueClass::Energy: return by_thresholds(v, 4000, 2500, 1000);
    case ValueClass::Helicity: return by_thresholds(v, 300, 150, 75);
    case ValueClass::Shear: return by_thresholds(v, 60, kNone, 40);
    case ValueClass::LapseRate: return by_thresholds(v, 8.5, 7.5, 6.5);
    case ValueClass::Tornado: return by_thresholds(v, 4, 2, 1);
    case ValueClass::Supercell: return by_thresholds(v, 8, 4, 1);
    case ValueClass::Hail: return by_thresholds(v, 2, kNone, 1);
    // Inhibition runs downwards, so the strongest class is the most negative: -60 misses -100,
    // passes -50 and is orange, while -20, zero and positive values are green.
    case ValueClass::Inhibition:
      if (v <= -100) return palette::kAlertRed;
      if (v <= -50) return palette::kAlertOrange;
      return palette::kMoistureGreen;
  }
  return palette::kInk;
}

std::string fmt_unit(double value, int decimals, std::string_view unit) {
  if (!std::isfinite(value)) return "--";
  // Any count other than 0 or 1 becomes two places, so a negative precision never reaches fmt.
  const int places = decimals == 0 ? 0 : decimals == 1 ? 1 : 2;
  return fmt::format("{:.{}f} {}", value, places, unit);
}

std::pair<double, double> vector_to_direction_speed(double u, double v) {
  // One missing component makes both results NaN, so no direction is derived from half a vector.
  if (!std::isfinite(u) || !std::isfinite(v)) return {kNaN, kNaN};
  return sondrix::profile::direction_speed(u, v);
}

}  // namespace ombrix_sounding::native_table
