#pragma once
// Synthetic model grids and map requests for the renderer's map tests and
// benchmark: a Lambert conformal CONUS-like grid (inverse projection on the
// 6,370,000 m sphere), a global latitude/longitude grid and a north polar
// stereographic grid, each with a smooth temperature-like field.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::testing {

struct GridLatLon {
  std::size_t nx = 0, ny = 0;
  std::vector<float> lat, lon;
};

// True when OMBRIX_BASEMAP_DIR names a folder holding the basemap layers.
inline bool basemap_available() {
  const char* dir = std::getenv("OMBRIX_BASEMAP_DIR");
  return dir && std::filesystem::exists(std::filesystem::path(dir) / "natural_earth_110m");
}

inline constexpr double kRadius = 6'370'000.0;
inline constexpr double kDeg = std::numbers::pi / 180.0;

// Lambert conformal grid tangent at 38.5 N, centred on (38.5 N, 97.5 W),
// rows north to south as the extracted fields are.
inline GridLatLon lambert_grid(std::size_t nx, std::size_t ny, double dx_m) {
  const double phi1 = 38.5 * kDeg, lon0 = -97.5;
  const double n = std::sin(phi1);
  const double F = std::cos(phi1) * std::pow(std::tan(std::numbers::pi / 4 + phi1 / 2), n) / n;
  const double rho0 = kRadius * F / std::pow(std::tan(std::numbers::pi / 4 + phi1 / 2), n);
  GridLatLon g{nx, ny, {}, {}};
  g.lat.resize(nx * ny);
  g.lon.resize(nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    const double y = (double(ny - 1) / 2 - double(j)) * dx_m;
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = (double(i) - double(nx - 1) / 2) * dx_m;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      const double theta = std::atan2(x, rho0 - y);
      g.lat[j * nx + i] = float((2 * std::atan(std::pow(kRadius * F / rho, 1 / n)) - std::numbers::pi / 2) / kDeg);
      g.lon[j * nx + i] = float(lon0 + theta / n / kDeg);
    }
  }
  return g;
}

// Global grid, north to south, cell-centred longitudes from -180 + d/2 to 180 - d/2.
inline GridLatLon global_grid(std::size_t nx, std::size_t ny) {
  GridLatLon g{nx, ny, {}, {}};
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      g.lat.push_back(float(90.0 - 180.0 * double(j) / double(ny - 1)));
      g.lon.push_back(float(-180.0 + 360.0 * (double(i) + 0.5) / double(nx)));
    }
  }
  return g;
}

// North polar stereographic grid centred on the pole, central meridian 105 W.
inline GridLatLon polar_grid(std::size_t n, double dx_m) {
  GridLatLon g{n, n, {}, {}};
  for (std::size_t j = 0; j < n; ++j) {
    const double y = (double(n - 1) / 2 - double(j)) * dx_m;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = (double(i) - double(n - 1) / 2) * dx_m;
      const double rho = std::sqrt(x * x + y * y);
      const double k0 = (1 + std::sin(60.0 * kDeg)) / 2;  // true at 60 N
      const double c = 2 * std::atan(rho / (2 * kRadius * k0));
      g.lat.push_back(float(90.0 - c / kDeg));
      g.lon.push_back(float(-105.0 + std::atan2(x, -y) / kDeg));
    }
  }
  return g;
}

// A temperature-like field in degrees C: warm south, cold north, with waves.
inline std::vector<float> temperature_field(const GridLatLon& g) {
  std::vector<float> v(g.lat.size());
  for (std::size_t k = 0; k < v.size(); ++k) {
    const double lat = g.lat[k], lon = g.lon[k];
    v[k] = float(36.0 - 0.85 * std::max(std::abs(lat) - 12.0, 0.0) + 6.0 * std::sin(5 * lon * kDeg) * std::cos(lat * kDeg) +
                 4.0 * std::exp(-((lat - 37) * (lat - 37) + (lon + 100) * (lon + 100)) / 30.0));
  }
  return v;
}

// Cyclonic flow in knots around (40 N, 92 W) over a westerly current.
inline void wind_field(const GridLatLon& g, std::vector<float>& u, std::vector<float>& v) {
  u.resize(g.lat.size());
  v.resize(g.lat.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    const double dy = g.lat[k] - 40.0, dx = (g.lon[k] + 92.0) * std::cos(40 * kDeg);
    const double r2 = dx * dx + dy * dy + 4.0;
    const double s = 420.0 / r2;
    u[k] = float(18.0 - s * dy);
    v[k] = float(s * dx);
  }
}

// A mean-sea-level-pressure-like field in hPa: the low under the cyclonic
// flow of wind_field, a high over the Great Basin and one off New England.
inline std::vector<float> pressure_field(const GridLatLon& g) {
  struct Centre {
    double lat, lon, depth_hpa, radius_deg;
  };
  const Centre centres[] = {{40.0, -92.0, -18.0, 7.0}, {37.0, -114.0, 14.0, 9.0}, {44.0, -68.0, 9.0, 8.0}};
  std::vector<float> p(g.lat.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    const double lat = g.lat[k], lon = g.lon[k];
    double v = 1013.0 + 0.15 * (lat - 38.0);
    for (const auto& c : centres) {
      const double dy = lat - c.lat, dx = (lon - c.lon) * std::cos(c.lat * kDeg);
      v += c.depth_hpa * std::exp(-(dx * dx + dy * dy) / (c.radius_deg * c.radius_deg));
    }
    p[k] = float(v);
  }
  return p;
}

inline request::LatLonGrid render_grid(const GridLatLon& g) {
  return request::LatLonGrid::create(g.nx, g.ny, g.lat, g.lon);
}

struct City {
  const char* name;
  double lat, lon;
};
inline const std::vector<City>& cities() {
  static const std::vector<City> list = {
      {"Seattle", 47.61, -122.33}, {"Denver", 39.74, -104.99},  {"Dallas", 32.78, -96.80},
      {"Chicago", 41.88, -87.63},  {"Atlanta", 33.75, -84.39},  {"New York", 40.71, -74.01},
      {"Phoenix", 33.45, -112.07}, {"Minneapolis", 44.98, -93.27},
  };
  return list;
}

inline std::vector<double> temperature_fill_levels() {
  std::vector<double> levels;
  for (int t = -30; t <= 45; t += 3) levels.push_back(t);
  return levels;
}

// The Lambert reference map: filled temperature, isolines with labels and
// extrema, barbs, cities, basemap, title, subtitles and colour bar.
inline request::MapRenderRequest lambert_reference_request(const GridLatLon& g, std::size_t barb_stride,
                                                           std::uint32_t supersample = 1) {
  using namespace request;
  const auto values = temperature_field(g);
  Field2D field = Field2D::create("2 m temperature", "degC", render_grid(g), values);
  auto req = MapRenderRequest::for_palette_fill(field, WeatherPalette::Temperature, temperature_fill_levels(),
                                                ExtendMode::Both);
  req.colorbar = true;
  req.supersample_factor = supersample;
  req.subtitle_left = "Synthetic analysis";
  req.subtitle_right = "Valid 2026-12-16 00Z";
  req.tick_step = 6.0;
  req.domain_frame = DomainFrameStyle{};

  projected_map::ProjectedMapOptions opts;
  opts.target_aspect = render::map_frame_aspect_ratio_for_mode_with_domain_frame(req.visual_mode, req.width,
                                                                                 req.height, true, true, true);
  opts.basemap = false;
  const auto map = projected_map::build_projected_map_with_options(g.lat, g.lon, opts);
  req.apply_projected_map(map);

  std::vector<double> isolines;
  for (int t = -30; t <= 45; t += 6) isolines.push_back(t);
  req.add_contour_field(field, isolines, ContourStyle{Color{40, 40, 40, 255}, 1, true, true});

  std::vector<float> u, v;
  wind_field(g, u, v);
  const Field2D fu = Field2D::create("u", "kt", render_grid(g), u);
  const Field2D fv = Field2D::create("v", "kt", render_grid(g), v);
  req.add_wind_barbs(fu, fv, WindBarbStyle{barb_stride, barb_stride, Color{20, 20, 20, 255}, 1, 22.0});

  const auto projector = projection::resolved_projector(g.lat, g.lon, opts);
  for (const auto& c : cities()) {
    ProjectedPlaceLabel l;
    const auto [x, y] = projector.project(c.lon, c.lat);
    l.text = c.name;
    l.x = x;
    l.y = y;
    l.marker_radius_px = 3;
    l.marker_fill = Color{255, 255, 255, 255};
    l.marker_stroke = Color{0, 0, 0, 255};
    l.marker_stroke_px = 1;
    l.text_color = Color{10, 10, 10, 255};
    l.halo_color = Color{255, 255, 255, 220};
    l.halo_px = 1;
    l.size_class = 2;
    l.offset_x_px = 5;
    l.offset_y_px = 3;
    l.anchor = PlaceLabelAnchor::BelowRight;
    l.bold = true;
    req.place_labels.push_back(l);
  }
  return req;
}

inline std::vector<double> pressure_isolines() {
  std::vector<double> levels;
  for (int p = 976; p <= 1040; p += 4) levels.push_back(p);
  return levels;
}

// The everyday forecast map: the reference map's filled temperature, barbs,
// cities and colour bar, with labelled pressure isolines marking highs and lows
// in place of the temperature isolines.
inline request::MapRenderRequest lambert_surface_map_request(const GridLatLon& g, std::size_t barb_stride) {
  using namespace request;
  auto req = lambert_reference_request(g, barb_stride);
  req.contours.clear();
  const Field2D mslp = Field2D::create("MSLP", "hPa", render_grid(g), pressure_field(g));
  req.add_contour_field(mslp, pressure_isolines(), ContourStyle{Color{40, 40, 40, 255}, 1, true, true});
  return req;
}

}  // namespace ombrix_render::testing
