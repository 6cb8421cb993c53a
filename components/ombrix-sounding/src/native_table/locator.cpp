// The locator panel: a small latitude/longitude map over the skew-T's right
// edge marking where the column was sampled, and the sampled box for area means.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "native_table/paint.hpp"
#include "ombrix_render/basemap_lines.hpp"
#include "ombrix_render/features.hpp"
#include "ombrix_render/projection.hpp"

namespace ombrix_sounding::native_table {

namespace {

using namespace palette;

// Width over height of the map area in pixels. map_extent() uses it to give a degree of latitude
// and the matching distance of longitude the same length on screen.
constexpr double kFrameAspect = 0.995850622406639;  // 480 / 482
constexpr Rgba kThinBasemap{72, 82, 100, 255};
constexpr Rgba kWideBasemap{128, 143, 164, 255};

// Maps west to x 1188 and east to 1668. The lower limit on the width keeps a degenerate map from
// dividing by zero. The numbers must agree with those in map_frame() and graticule().
std::int64_t map_x(const MapBounds& b, double lon) {
  return paint::round_px(1188.0 + 480.0 * (lon - b.west) / std::max(b.east - b.west, 1e-9));
}
// Pixel rows grow downwards, so north lands at y 98 and south at 580.
std::int64_t map_y(const MapBounds& b, double lat) {
  return paint::round_px(98.0 + 482.0 * (b.north - lat) / std::max(b.north - b.south, 1e-9));
}

// Zero means "no box" to the callers, so an absent, negative or non-finite radius is turned into
// it.
double finite_positive_or_zero(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0 ? *v : 0.0; }

// (-180, 180]: a longitude given as 0..360 marks the same place.
double normalized_longitude(double lon) {
  // fmod keeps the sign of its input, so the result lies between -360 and 360 and one shift is
  // enough: 270 becomes -90, -190 becomes 170, and -180 becomes 180.
  double l = std::fmod(lon, 360.0);
  if (l > 180.0) l -= 360.0;
  if (l <= -180.0) l += 360.0;
  return l;
}

// Accepts "box-mean" and "box_mean" in upper or lower case. The length test comes first, so the
// fixed indices below stay within the string.
bool is_box_method(const std::optional<std::string>& method) {
  if (!method || method->size() != 8) return false;
  const std::string& m = *method;
  // tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  const auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
  return lower(m[0]) == 'b' && lower(m[1]) == 'o' && lower(m[2]) == 'x' && (m[3] == '-' || m[3] == '_') &&
         lower(m[4]) == 'm' && lower(m[5]) == 'e' && lower(m[6]) == 'a' && lower(m[7]) == 'n';
}

// Picks the half height h and half width w of the map in degrees, centred on the sample. At 40 N
// without a box, h starts at 1.25 and w at 1.25 / 0.766 = 1.63; the aspect step then raises h to
// about 1.255.
MapBounds map_extent(double lat, double lon, double r_lat, double r_lon) {
  // With a box, the half height is 3.2 radii, so the box fills a little under a third of the map.
  // A tiny box still gets a map of 0.55 degrees each way from the centre.
  double h = r_lat > 0.0 ? std::max(3.2 * r_lat, 0.55) : 1.25;
  const double q = std::fabs(std::cos(lat * M_PI / 180.0));
  double w = r_lon > 0.0 ? std::max(3.2 * r_lon, 0.55) : 1.25 / std::max(q, 0.35);
  // Near the poles the cosine goes to zero and the width would grow without limit; the floor of
  // 0.25 stops that.
  const double qq = std::max(q, 0.25);
  // Whichever side is too short for the frame is stretched and the other is left alone, so this
  // step cannot push the box out of the map.
  if (qq * w / std::max(h, 0.001) < kFrameAspect) {
    w = h * kFrameAspect / qq;
  } else {
    h = qq * w / kFrameAspect;
  }
  // The limits come last and win over the equal scale. At 60 N with radii of 2.5 degrees, h is 8
  // and w is stretched to about 15.9, then cut to 12, so the map is drawn somewhat wide.
  h = std::clamp(h, 0.35, 8.0);
  w = std::clamp(w, 0.35, 12.0);
  // The longitudes are deliberately not wrapped: a sample at 179 can give an east bound of 181,
  // and basemap() brings its vertices to match.
  return {lon - w, lon + w, std::max(lat - h, -89.0), std::min(lat + h, 89.0)};
}

// One bit for each side the point lies beyond: 1 west, 2 east, 4 south, 8 north. Zero means within
// the bounds, edges included.
int outcode(const MapBounds& b, double lon, double lat) {
  int code = 0;
  if (lon < b.west) code |= 1;
  if (lon > b.east) code |= 2;
  if (lat < b.south) code |= 4;
  if (lat > b.north) code |= 8;
  return code;
}

// Cohen-Sutherland against the map bounds; false when nothing is left.
bool clip_segment(const MapBounds& b, double& lon0, double& lat0, double& lon1, double& lat1) {
  int c0 = outcode(b, lon0, lat0), c1 = outcode(b, lon1, lat1);
  for (;;) {
    if ((c0 | c1) == 0) break;
    // A shared bit puts both ends beyond the same side, so no part of the segment can cross the
    // map.
    if ((c0 & c1) != 0) return false;
    const bool first = c0 != 0;
    // Each pass moves one outside end onto a bound it lies beyond and works out its code again. A
    // corner case may need a second pass for the other axis.
    const int code = first ? c0 : c1;
    const double dlon = lon1 - lon0, dlat = lat1 - lat0;
    double lon = 0.0, lat = 0.0;
    if (code & 8 || code & 4) {
      if (std::fabs(dlat) < 1e-12) return false;
      lat = code & 8 ? b.north : b.south;
      lon = lon0 + dlon * (lat - lat0) / dlat;
    } else {
      if (std::fabs(dlon) < 1e-12) return false;
      lon = code & 2 ? b.east : b.west;
      lat = lat0 + dlat * (lon - lon0) / dlon;
    }
    if (first) {
      lon0 = lon;
      lat0 = lat;
      c0 = outcode(b, lon0, lat0);
    } else {
      lon1 = lon;
      lat1 = lat;
      c1 = outcode(b, lon1, lat1);
    }
  }
  // A NaN coordinate compares false with each bound and gets code 0, so it would leave the loop as
  // if inside. This last test rejects it.
  const auto inside = [&](double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && lon >= b.west && lon <= b.east && lat >= b.south &&
           lat <= b.north;
  };
  return inside(lon0, lat0) && inside(lon1, lat1);
}

void map_segment(Canvas& c, const MapBounds& b, double lon0, double lat0, double lon1, double lat1, Rgba color,
                 std::int64_t shift_x = 0, std::int64_t shift_y = 0) {
  // The coordinates are this function's own copies, so clipping can move them freely. The shift is
  // in pixels and is applied after clipping, so a shifted line can reach one pixel past the map
  // bounds.
  if (!clip_segment(b, lon0, lat0, lon1, lat1)) return;
  paint::line(c, map_x(b, lon0) + shift_x, map_y(b, lat0) + shift_y, map_x(b, lon1) + shift_x,
              map_y(b, lat1) + shift_y, color);
}

void graticule(Canvas& c, const MapBounds& b) {
  // The longer side picks the spacing, which keeps the number of lines small. The 40 N map without
  // a box spans about 3.3 degrees of longitude and gets whole-degree lines.
  const double span = std::max(b.north - b.south, b.east - b.west);
  const double step = span <= 1.25 ? 0.25 : span <= 3.0 ? 0.5 : 1.0;
  // k counts steps from zero degrees, so lines fall on round values wherever the map starts: with
  // the south at 38.745 and a step of 1, k starts at 39.
  for (double k = std::ceil(b.south / step); step * k <= b.north; k += 1.0) {
    const std::int64_t y = map_y(b, step * k);
    paint::line(c, 1188, y, 1668, y, kRule);
  }
  for (double k = std::ceil(b.west / step); step * k <= b.east; k += 1.0) {
    const std::int64_t x = map_x(b, step * k);
    paint::line(c, x, 98, x, 580, kRule);
  }
}

// The map is plain longitude and latitude about the sample's longitude, whose bounds may reach
// past the date line: each basemap vertex is taken into the map's own longitudes (within 180
// degrees of the centre), and a line is split where it crosses the meridian opposite the centre,
// so that the two sides of the date line meet on the map and no segment runs across it. The
// runs are kept within a window of three map widths; each segment is then clipped to the map.
void basemap(Canvas& c, const MapBounds& b) {
  const double centre = (b.west + b.east) / 2;
  const double w = b.east - b.west, h = b.north - b.south;
  const ombrix_render::basemap_lines::Window window{b.west - w, b.east + w, b.south - h, b.north + h};
  const auto in_map_longitudes = [centre](double lon, double lat) {
    // With the centre at 179, a vertex at -179 is 358 degrees to the west; wrapped, that is 2
    // degrees east, so it is placed at 181 beside its neighbours.
    return std::pair{centre + ombrix_render::projection::wrap_longitude(lon - centre), lat};
  };
  std::vector<ombrix_render::request::ProjectedLineOverlay> runs;
  ombrix_render::basemap_lines::project_line_layers(ombrix_render::features::load_styled_conus_features_for(true),
                                                    in_map_longitudes, window, centre, runs);
  for (const auto& run : runs) {
    const Rgba color = run.width < 2 ? kThinBasemap : kWideBasemap;
    // Written as i + 1 < size so that an empty run draws nothing; size() - 1 would wrap round to a
    // huge unsigned number.
    for (std::size_t i = 0; i + 1 < run.points.size(); ++i) {
      const auto& [lon0, lat0] = run.points[i];
      const auto& [lon1, lat1] = run.points[i + 1];
      map_segment(c, b, lon0, lat0, lon1, lat1, color);
    }
  }
}

void box_footprint(Canvas& c, const MapBounds& b, double lat, double lon, double r_lat, double r_lon) {
  const double w = lon - r_lon, e = lon + r_lon, s = lat - r_lat, n = lat + r_lat;
  // The corners go round from the south-west and back to it, so the four edges close. Each edge is
  // clipped by itself, and a box larger than the map shows just the parts that fall on it.
  const double edges[4][4] = {{w, s, e, s}, {e, s, e, n}, {e, n, w, n}, {w, n, w, s}};
  // Drawing each edge five times in a plus-shaped pattern of one-pixel shifts thickens it to about
  // three pixels.
  static constexpr std::int64_t kShifts[5][2] = {{-1, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 1}};
  for (const auto& edge : edges) {
    for (const auto& shift : kShifts) {
      map_segment(c, b, edge[0], edge[1], edge[2], edge[3], kAlertOrange, shift[0], shift[1]);
    }
  }
}

void panel_frame(Canvas& c) {
  const std::int64_t w = paint::width_of(c), h = paint::height_of(c);
  // The panel covers x 1176 to 1679 and y 44 to 603. A smaller canvas gets the part that fits, and
  // the fill is skipped when not even one pixel of the panel would.
  if (std::min<std::int64_t>(h, 604) >= 45 && std::min<std::int64_t>(w, 1680) >= 1177) {
    paint::fill(c, 1176, 44, std::min<std::int64_t>(w, 1680) - 1, std::min<std::int64_t>(h, 604) - 1, kPanel);
  }
  const std::int64_t right = std::min<std::int64_t>(w - 1, 1679);
  paint::row(c, 1176, right, 44, kBorder);
  // The bottom border, like the right one below, is drawn just when the canvas reaches it; a
  // cut-off panel gets no false edge along the canvas border.
  if (h >= 604) paint::row(c, 1176, right, 603, kBorder);
  const std::int64_t bottom = std::min<std::int64_t>(h - 1, 603);
  paint::column(c, 1176, 44, bottom, kBorder);
  if (w >= 1680) paint::column(c, 1679, 44, bottom, kBorder);
}

void map_frame(Canvas& c) {
  const std::int64_t w = paint::width_of(c), h = paint::height_of(c);
  // The map area is 480 by 482 pixels from (1188, 98), the same rectangle that map_x() and map_y()
  // scale into.
  if (std::min<std::int64_t>(h, 580) >= 99 && std::min<std::int64_t>(w, 1668) >= 1189) {
    paint::fill(c, 1188, 98, std::min<std::int64_t>(w, 1668) - 1, std::min<std::int64_t>(h, 580) - 1, kDeep);
  }
  const std::int64_t right = std::min<std::int64_t>(w - 1, 1667), bottom = std::min<std::int64_t>(h - 1, 579);
  paint::row(c, 1188, right, 98, kRule);
  paint::row(c, 1188, right, 579, kRule);
  paint::column(c, 1188, 98, bottom, kRule);
  paint::column(c, 1667, 98, bottom, kRule);
}

// The metadata wins over the station for each coordinate separately. With neither given the result
// is NaN, which draw_locator_panel() takes as no location.
double location_part(const std::optional<double>& given, double station) {
  return given && std::isfinite(*given) ? *given : station;
}

}  // namespace

void hline(Canvas& c, std::int32_t x0, std::int32_t x1, std::int32_t y) {
  paint::row(c, std::min(x0, x1), std::max(x0, x1), y, kInk);
}

void vline(Canvas& c, std::int32_t x, std::int32_t y0, std::int32_t y1) {
  paint::column(c, x, std::min(y0, y1), std::max(y0, y1), kInk);
}

void draw_locator_marker(Canvas& c, const MapBounds& b, double lat, double lon) {
  // NaN would pass the bounds test below, since each of its comparisons is false, and converting
  // it to a pixel number is undefined.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return;
  if (lat < b.south || lat > b.north || lon < b.west || lon > b.east) return;
  const auto x = static_cast<std::int32_t>(map_x(b, lon)), y = static_cast<std::int32_t>(map_y(b, lat));
  for (std::int32_t i = -9; i <= 9; ++i) {
    for (std::int32_t j = -9; j <= 9; ++j) {
      // A filled disc of radius 9, since 81 is 9 squared.
      if (i * i + j * j <= 81) paint::put(c, x + j, y + i, kAlertRed);
    }
  }
  // Traces a ring of starting radius 12 in whole pixels, plotting each step in eight mirrored
  // places. The first pass draws (12, 0), lifts e to 3, then steps a to 11 and e to -20, so a
  // stays 11 while r goes from 1 to 3. The loop ends where the two offsets cross, at the diagonal.
  std::int32_t a = 12, r = 0, e = 0;
  while (a >= r) {
    const std::int32_t points[8][2] = {{x + a, y + r}, {x - a, y + r}, {x + a, y - r}, {x - a, y - r},
                                       {x + r, y + a}, {x - r, y + a}, {x + r, y - a}, {x - r, y - a}};
    for (const auto& p : points) paint::put(c, p[0], p[1], kInk);
    if (e <= 0) e += 2 * r + 3;
    r += 1;
    if (e > 0) {
      a -= 1;
      e -= 2 * a + 1;
    }
  }
  // The four arms run from 5 to 18 pixels out, leaving the centre of the disc open. They come
  // after the disc because they overlap it.
  hline(c, x - 18, x - 5, y);
  hline(c, x + 5, x + 18, y);
  vline(c, x, y - 18, y - 5);
  vline(c, x, y + 5, y + 18);
  // The cap keeps the label from starting past x 1624. In the panel the sample sits at the map's
  // centre, x 1428, so the label starts at 1444; the cap matters for other bounds.
  paint::text(c, "POI", std::min(x + 16, 1624), y - 14, kInk, 2);
}

bool draw_locator_panel(Canvas& c, const sondrix::profile::Profile& profile, const bridge::SoundingMetadata& meta) {
  const double lat = location_part(meta.latitude_deg, profile.station.latitude);
  const double raw_lon = location_part(meta.longitude_deg, profile.station.longitude);
  // Returning before the first paint call leaves the canvas untouched when there is no usable
  // location.
  if (!std::isfinite(lat) || !std::isfinite(raw_lon)) return false;
  const double lon = normalized_longitude(raw_lon);
  const double r_lat = finite_positive_or_zero(meta.box_radius_lat_deg);
  const double r_lon = finite_positive_or_zero(meta.box_radius_lon_deg);
  // Either sign of a box changes the title and caption, but the footprint below needs both radii,
  // so a box mean without them is named and not outlined.
  const bool box_mode = is_box_method(meta.sample_method) || r_lat > 0.0 || r_lon > 0.0;
  const MapBounds bounds = map_extent(lat, lon, r_lat, r_lon);

  // Later calls paint over earlier ones: the panel fill and map fill come first, then grid,
  // basemap, box and marker, which leaves the sampled point on top.
  panel_frame(c);
  paint::text(c, box_mode ? "SOUNDING BOX FOOTPRINT" : "SOUNDING LOCATION", 1190, 58, kHeading, 3);
  paint::text_right(c, fmt::format("{:.3f}, {:.3f}", lat, lon), 1666, 60, kMuted, 2);
  map_frame(c);
  graticule(c, bounds);
  basemap(c, bounds);
  if (box_mode && r_lat > 0.0 && r_lon > 0.0) box_footprint(c, bounds, lat, lon, r_lat, r_lon);
  draw_locator_marker(c, bounds, lat, lon);
  paint::text(c, box_mode ? "box mean" : "point sample", 1190, 576, kMuted, 2);
  return true;
}

}  // namespace ombrix_sounding::native_table
