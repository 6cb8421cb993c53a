// The sounding-summary panel below the locator: energy, levels, shear and
// moisture values from the gathered table.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "native_table/paint.hpp"

namespace ombrix_sounding::native_table {

namespace {

using namespace palette;
// Stands in for a value whose row was not found; the formatters below turn it into "--".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_label(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal takes its length from a alone and would read past
  // the end of a shorter b. The casts are needed because tolower is undefined for negative char
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a pointer into the vector, valid only while the vector is neither changed nor destroyed.
// The first of several equal labels wins, and no match gives nullptr.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, std::string_view label) {
  for (const auto& r : rows) {
    if (same_label(r.label, label)) return &r;
  }
  return nullptr;
}

struct SummaryRow {
  // Not owned; the rows below pass string literals.
  const char* label;
  std::string value;
  Rgba color;
};

// The colour is fixed by the caller, so a missing value prints "--" in that same colour, whereas
// classed turns it muted.
SummaryRow with_unit(const char* label, double v, int decimals, const char* unit, Rgba color) {
  return {label, fmt_unit(v, decimals, unit), color};
}
SummaryRow classed(const char* label, double v, int decimals, const char* unit, ValueClass cls) {
  return {label, fmt_unit(v, decimals, unit), class_color(cls, v)};
}
SummaryRow classed_plain(const char* label, double v, ValueClass cls) {
  return {label, std::isfinite(v) ? fmt::format("{:.1f}", v) : "--", class_color(cls, v)};
}

// All positions are absolute canvas pixels. The right edge serves twice: the underline stops there
// and the values end there.
void section(Canvas& c, const char* header, std::int32_t x, std::int32_t y, std::int32_t underline,
             std::int32_t right, std::int32_t first_row, const std::vector<SummaryRow>& rows) {
  paint::text(c, header, x, y, kHeading, 2);
  if (paint::height_of(c) > underline) {
    paint::row(c, x, std::min<std::int64_t>(paint::width_of(c) - 1, right), underline, kRule);
  }
  std::int32_t row_y = first_row;
  for (const auto& r : rows) {
    paint::text(c, r.label, x, row_y, kHeading, 2);
    paint::text_right(c, r.value, right, row_y - 1, r.color, 2);
    // Callers have to leave room for this step: five rows from 710 end with one at 822, above the
    // next header at 854, and four rows from 894 end at 978, above the header at 1004.
    row_y += 28;
  }
}

}  // namespace

void draw_summary_panel(Canvas& c, const TableData& d) {
  const std::int64_t w = paint::width_of(c), h = paint::height_of(c);
  if (std::min<std::int64_t>(h, 1164) >= 605 && std::min<std::int64_t>(w, 1680) >= 1177) {
    // The limits in the min calls are exclusive while fill is inclusive, hence the -1: on a
    // full-size sheet the panel covers columns 1176 to 1679 and rows 604 to 1163, and the table's
    // band starts right below at 1164.
    paint::fill(c, 1176, 604, std::min<std::int64_t>(w, 1680) - 1, std::min<std::int64_t>(h, 1164) - 1, kPanel);
  }
  const std::int64_t right = std::min<std::int64_t>(w - 1, 1679);
  paint::row(c, 1176, right, 604, kBorder);
  paint::row(c, 1176, right, 1163, kBorder);
  const std::int64_t bottom = std::min<std::int64_t>(h - 1, 1163);
  paint::column(c, 1176, 604, bottom, kBorder);
  // Drawn only when the canvas reaches column 1679; on a narrower one the horizontal borders
  // simply run to the last column.
  if (w >= 1680) paint::column(c, 1679, 604, bottom, kBorder);

  paint::text(c, "SOUNDING SUMMARY", 1190, 618, kHeading, 3);
  if (h >= 653) paint::row(c, 1186, std::min<std::int64_t>(w - 1, 1670), 652, kRule);

  // These labels have to match the gathered rows apart from letter case. A label that no longer
  // matches raises no error; its values just show as "--".
  const ParcelRow* sb = find_row(d.parcels, "Surface");
  const ParcelRow* ml = find_row(d.parcels, "Mixed-Layer");
  const ParcelRow* mu = find_row(d.parcels, "Most-Unstable");
  const ShearRow* s3 = find_row(d.shear_rows, "Sfc-3km");
  const ShearRow* s6 = find_row(d.shear_rows, "Sfc-6km");
  const ShearRow* eff = find_row(d.shear_rows, "Eff Inflow");
  // Taking the field as a member pointer lets one null check cover whichever value is asked for.
  const auto pv = [](const ParcelRow* r, double ParcelRow::*m) { return r ? r->*m : kNaN; };
  const auto sv = [](const ShearRow* r, double ShearRow::*m) { return r ? r->*m : kNaN; };

  // Shares its header, underline and first-row positions with LEVELS, so the two stand side by
  // side, this one ending at column 1412 and the other starting at 1440. Moving one means moving
  // both.
  section(c, "ENERGY", 1190, 670, 697, 1412, 710,
          {classed("SB CAPE", pv(sb, &ParcelRow::cape), 0, "J/kg", ValueClass::Energy),
           classed("SB ECAPE", pv(sb, &ParcelRow::ecape), 0, "J/kg", ValueClass::Energy),
           classed("ML CAPE", pv(ml, &ParcelRow::cape), 0, "J/kg", ValueClass::Energy),
           classed("MU CAPE", pv(mu, &ParcelRow::cape), 0, "J/kg", ValueClass::Energy),
           classed("DCAPE", d.dcape, 0, "J/kg", ValueClass::Energy)});
  // The first three levels belong to the surface parcel, not to the mixed-layer or most-unstable
  // one.
  section(c, "LEVELS", 1440, 670, 697, 1662, 710,
          {with_unit("LCL", pv(sb, &ParcelRow::lcl), 0, "m", kInk),
           with_unit("LFC", pv(sb, &ParcelRow::lfc), 0, "m", kInk),
           with_unit("EL", pv(sb, &ParcelRow::el), 0, "m", kInk), with_unit("WB Zero", d.wb_zero, 0, "m", kMoistureGreen),
           with_unit("Freezing", d.freezing, 0, "m", kInk)});
  section(c, "SHEAR / MOTION", 1190, 854, 881, 1662, 894,
          {classed("0-3km SRH", sv(s3, &ShearRow::srh), 0, "m2/s2", ValueClass::Helicity),
           classed("0-3km Shear", sv(s3, &ShearRow::shear), 0, "kt", ValueClass::Shear),
           classed("0-6km Shear", sv(s6, &ShearRow::shear), 0, "kt", ValueClass::Shear),
           classed("Eff SRH", sv(eff, &ShearRow::srh), 0, "m2/s2", ValueClass::Helicity)});
  section(c, "MOISTURE / COMPOSITES", 1190, 1004, 1031, 1662, 1044,
          {with_unit("PWAT", d.pwat, 2, "in", kInk), with_unit("Mean MixR", d.mean_mixr, 1, "g/kg", kMoistureGreen),
           classed_plain("STP cin", d.stp_cin, ValueClass::Tornado),
           classed_plain("Supercell", d.supercell, ValueClass::Supercell)});
}

}  // namespace ombrix_sounding::native_table
