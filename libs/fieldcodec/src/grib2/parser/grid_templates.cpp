// Section 3: grid definition templates. Octet comments are the 1-based octets of section 3.
#include <cmath>
#include <cstring>
#include <optional>

#include "fieldcodec/grib2/parser.hpp"
#include "grib2/parser/sections.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Fills a GridDefinition from the octets of section 3, with one parser per template. Each parser
// checks the section's length before it reads at fixed offsets, which are one less than the octet
// numbers. Templates 0, 1 and 40 share a lattice reader and may carry a list of row counts behind
// their fixed part. The earth's shape is read by its own function, which has to run before
// template 90, whose camera altitude depends on the major axis.
constexpr double kMicro = 1e6;

void read_dimensions(Bytes section, GridDefinition& grid) {
  grid.nx = read_u32(section, 30);  // 31-34
  grid.ny = read_u32(section, 34);  // 35-38
}

// Templates 0, 1 and 40 give angles in units of subdivisions / basic angle, microdegrees by default.
double lattice_angle_unit(Bytes section) {
  const std::uint32_t basic_angle = read_u32(section, 38);   // 39-42
  const std::uint32_t subdivisions = read_u32(section, 42);  // 43-46
  // The result is a divisor: basic angle 1 with 1000 subdivisions gives 1000, so a raw 45500 means
  // 45.5 degrees. Zero or missing in either field selects microdegrees.
  if (basic_angle != 0 && subdivisions != 0 && basic_angle != 0xFFFFFFFFu && subdivisions != 0xFFFFFFFFu)
    return static_cast<double>(subdivisions) / static_cast<double>(basic_angle);
  return kMicro;
}

double micro_degrees(Bytes section, std::size_t offset) {
  return static_cast<double>(read_signed_u32(section, offset)) / kMicro;
}

// Unsigned value in thousandths: millimetres to metres, or thousandths of a grid length.
double thousandths(Bytes section, std::size_t offset) {
  return static_cast<double>(read_u32(section, offset)) / 1000.0;
}

float read_ieee_single(Bytes section, std::size_t offset) {
  const std::uint32_t bits = read_u32(section, offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The members templates 0, 1 and 40 share; returns the angle unit.
double read_lattice_frame(Bytes section, GridDefinition& grid) {
  // The four octets at offset 67 are left to the callers, since templates 0 and 1 hold dy there
  // and template 40 holds gaussian_n.
  read_dimensions(section, grid);
  const double unit = lattice_angle_unit(section);
  grid.la1 = static_cast<double>(read_signed_u32(section, 46)) / unit;  // 47-50
  grid.lo1 = static_cast<double>(read_signed_u32(section, 50)) / unit;  // 51-54
  grid.la2 = static_cast<double>(read_signed_u32(section, 55)) / unit;  // 56-59
  grid.lo2 = static_cast<double>(read_signed_u32(section, 59)) / unit;  // 60-63
  grid.dx = static_cast<double>(read_u32(section, 63)) / unit;          // 64-67
  grid.scanning_mode = read_u8(section, 71);                           // 72
  return unit;
}

// Templates 0 and 1.
void read_lattice(Bytes section, GridDefinition& grid) {
  const double unit = read_lattice_frame(section, grid);
  grid.resolution_flags = read_u8(section, 54);                // 55
  grid.dy = static_cast<double>(read_u32(section, 67)) / unit;  // 68-71
}

// nx all ones (missing) marks a grid with a varying number of points per row; the counts
// follow the template's fixed octets, each as wide as octet 11 says (two octets when it is 0).
bool marks_reduced(std::uint32_t nx) { return nx == 0xFFFFFFFEu || nx == 0xFFFFFFFFu; }

void read_reduced_rows(Bytes section, GridDefinition& grid, std::size_t list_start) {
  // Set before the length check, so a grid whose list is cut short still counts as reduced but has
  // no row counts; reduced_latlon then returns no points.
  grid.is_reduced = true;
  const std::uint8_t declared = read_u8(section, 10);  // 11
  // Any declared width other than 1 or 4 is read as two octets.
  const std::size_t width = declared == 1 || declared == 4 ? declared : 2;
  // Computed in 64 bits because ny can be close to 2^32. Three rows of two octets behind offset 72
  // need 78 bytes. Checking this before the vector is allocated also limits ny to what the section
  // can hold.
  const std::uint64_t needed = list_start + width * static_cast<std::uint64_t>(grid.ny);
  if (section.size() < needed) return;
  std::vector<std::uint32_t> rows(grid.ny);
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const std::size_t at = list_start + width * i;
    rows[i] = width == 1 ? read_u8(section, at) : width == 2 ? read_u16(section, at) : read_u32(section, at);
  }
  grid.reduced_row_points = std::move(rows);
}

// A scale factor octet and a 4-octet scaled value: value / 10^factor, or nothing when either is
// missing (all ones) or the size is not positive.
std::optional<double> scaled_size(Bytes section, std::size_t factor_at) {
  const std::uint8_t factor = read_u8(section, factor_at);
  const std::uint32_t value = read_u32(section, factor_at + 1);
  if (factor == 0xFF || value == 0xFFFFFFFFu || value == 0) return std::nullopt;
  // Factor 1 with value 63712290 gives 6371229.0.
  return static_cast<double>(value) / std::pow(10.0, factor);
}

constexpr double kDefaultRadius = 6371229.0;

}  // namespace

void read_earth_shape(Bytes section, GridDefinition& grid) {
  // The default sphere stands unless a case below replaces it, so shape 6, unknown shapes and
  // missing or unusable explicit sizes all end up with it.
  double a = kDefaultRadius, b = kDefaultRadius;
  const auto sphere = [&](double r) { a = b = r; };
  const auto spheroid = [&](double major, double minor) { a = major, b = minor; };
  switch (grid.shape_of_earth) {
    case 0: sphere(6367470.0); break;
    case 1:
      if (const auto r = scaled_size(section, 15)) sphere(*r);  // 16-20
      break;
    case 2: spheroid(6378160.0, 6356775.0); break;  // IAU 1965
    case 3:
    case 7: {
      // 21-25 and 26-30: kilometres for shape 3, metres for shape 7
      const auto major = scaled_size(section, 20), minor = scaled_size(section, 25);
      const double unit = grid.shape_of_earth == 3 ? 1000.0 : 1.0;
      // Both axes must be present and the minor one no larger than the major, otherwise neither is
      // used. For shape 3 the scaled values are in kilometres, so 6378.137 becomes 6378137 metres.
      if (major && minor && *minor <= *major) spheroid(*major * unit, *minor * unit);
      break;
    }
    case 4: spheroid(6378137.0, 6356752.314140356); break;  // IAG-GRS80
    case 5:
    case 10: spheroid(6378137.0, 6356752.314245179); break;  // WGS84
    case 6: break;
    case 8: sphere(6371200.0); break;
    case 9: spheroid(6377563.396, 6356256.909); break;  // OSGB36 (Airy 1830)
    default: break;
  }
  grid.earth_major_axis = a;
  grid.earth_minor_axis = b;
}

void parse_grid_template_0(Bytes section, GridDefinition& grid) {
  require_length(section, 72, GribText::Template0TooShort);
  read_lattice(section, grid);
  // nx must have been read by now, as its missing value is what marks a reduced grid. The row
  // counts start right behind the 72 fixed octets.
  if (marks_reduced(grid.nx)) read_reduced_rows(section, grid, 72);
}

void parse_grid_template_1(Bytes section, GridDefinition& grid) {
  require_length(section, 72, GribText::Template0TooShort);
  read_lattice(section, grid);
  // Checked separately so that a section long enough for the lattice but not for the rotation gets
  // its own error.
  require_length(section, 84, GribText::Template1TooShort);
  grid.south_pole_lat = micro_degrees(section, 72);       // 73-76
  grid.south_pole_lon = micro_degrees(section, 76);       // 77-80
  // Unlike the pole's coordinates, the angle is stored as a floating-point number of degrees and
  // is not scaled.
  grid.rotation_angle = read_ieee_single(section, 80);    // 81-84
  // The list starts at 84 here because the rotation's 12 octets come between the lattice and the
  // row counts.
  if (marks_reduced(grid.nx)) read_reduced_rows(section, grid, 84);
}

void parse_grid_template_10(Bytes section, GridDefinition& grid) {
  require_length(section, 72, GribText::Template10TooShort);
  read_dimensions(section, grid);
  grid.la1 = micro_degrees(section, 38);             // 39-42
  grid.lo1 = micro_degrees(section, 42);             // 43-46
  grid.lad = micro_degrees(section, 47);             // 48-51
  grid.la2 = micro_degrees(section, 51);             // 52-55
  grid.lo2 = micro_degrees(section, 55);             // 56-59
  grid.scanning_mode = read_u8(section, 59);         // 60
  // Grid lengths are stored in millimetres: 12000000 becomes 12000 metres.
  grid.dx = thousandths(section, 64);      // 65-68
  grid.dy = thousandths(section, 68);      // 69-72
}

void parse_grid_template_20(Bytes section, GridDefinition& grid) {
  require_length(section, 65, GribText::Template20TooShort);
  read_dimensions(section, grid);
  grid.la1 = micro_degrees(section, 38);             // 39-42
  grid.lo1 = micro_degrees(section, 42);             // 43-46
  grid.lad = micro_degrees(section, 47);             // 48-51
  grid.lov = micro_degrees(section, 51);             // 52-55
  grid.dx = thousandths(section, 55);      // 56-59
  grid.dy = thousandths(section, 59);      // 60-63
  // polar_stereographic_latlon tests the top bit of this octet to choose the south pole.
  grid.projection_centre = read_u8(section, 63);     // 64
  grid.scanning_mode = read_u8(section, 64);         // 65
}

void parse_grid_template_30(Bytes section, GridDefinition& grid) {
  require_length(section, 81, GribText::Template30TooShort);
  read_dimensions(section, grid);
  grid.la1 = micro_degrees(section, 38);             // 39-42
  grid.lo1 = micro_degrees(section, 42);             // 43-46
  grid.resolution_flags = read_u8(section, 46);      // 47
  // Offsets 47 to 50 are passed over; lambert_conformal_latlon derives its cone from latin1 and
  // latin2.
  grid.lov = micro_degrees(section, 51);             // 52-55
  grid.dx = thousandths(section, 55);      // 56-59
  grid.dy = thousandths(section, 59);      // 60-63
  grid.scanning_mode = read_u8(section, 64);         // 65
  grid.latin1 = micro_degrees(section, 65);          // 66-69
  grid.latin2 = micro_degrees(section, 69);          // 70-73
  grid.south_pole_lat = micro_degrees(section, 73);  // 74-77
  grid.south_pole_lon = micro_degrees(section, 77);  // 78-81
}

void parse_grid_template_40(Bytes section, GridDefinition& grid) {
  require_length(section, 72, GribText::Template40TooShort);
  read_lattice_frame(section, grid);
  grid.gaussian_n = read_u32(section, 67);  // 68-71
  // With N rows between a pole and the equator the mean spacing is 90 / N, so N = 320 gives
  // 0.28125 degrees. Without N it comes from the end latitudes, and a grid of fewer than two rows
  // gets 0 to avoid dividing by zero.
  if (grid.gaussian_n != 0)
    grid.dy = 90.0 / grid.gaussian_n;
  else
    grid.dy = grid.ny < 2 ? 0.0 : std::abs(grid.la2 - grid.la1) / (grid.ny - 1.0);
  if (marks_reduced(grid.nx)) read_reduced_rows(section, grid, 72);
}

void parse_grid_template_90(Bytes section, GridDefinition& grid) {
  require_length(section, 72, GribText::Template90TooShort);
  read_dimensions(section, grid);
  grid.sub_satellite_lat = micro_degrees(section, 38);  // 39-42
  grid.sub_satellite_lon = micro_degrees(section, 42);  // 43-46
  // These are counts of grid lengths across the earth's apparent diameter, not distances, so they
  // are not scaled to metres.
  grid.dx = read_u32(section, 47);                      // 48-51
  grid.dy = read_u32(section, 51);                      // 52-55
  grid.xp = thousandths(section, 55);                   // 56-59
  grid.yp = thousandths(section, 59);         // 60-63
  grid.scanning_mode = read_u8(section, 63);            // 64
  const double nr = read_u32(section, 68);              // 69-72
  // Nr is the camera's distance from the centre in equatorial radii (millionths).
  const double radius = grid.earth_major_axis > 0 ? grid.earth_major_axis : kDefaultRadius;
  // One radius is taken off to measure from the surface: nr 6610700 is 6.6107 radii from the
  // centre, or 5.6107 above the surface, about 35786 km for a radius of 6378137 metres.
  // space_view_latlon adds the major axis back.
  grid.camera_altitude = (nr / kMicro - 1.0) * radius;
}

}  // namespace fieldcodec::grib2::parser
