// Grids that cross the meridian where a map is cut (opposite its central
// meridian): a global grid stored 0-360 east and a cyclone on the date line,
// on geographic, Mercator and Lambert maps. Cells joining the two sides of
// the cut must neither fill nor draw isolines across the map.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/renderer.hpp"
#include "synthetic_maps.hpp"
#include "../test_support.hpp"

namespace ombrix_render {
namespace {

using namespace request;
using testing::GridLatLon;
using testing::kDeg;

// Columns lon0, lon0 + step, ... eastward, each longitude kept as written
// (0-360) or brought into [-180, 180); rows north to south.
GridLatLon lat_lon_grid(double lon0, double step, std::size_t nx, double north, double south, std::size_t ny,
                        bool signed_longitudes) {
  GridLatLon g{nx, ny, {}, {}};
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      double lon = lon0 + step * double(i);
      if (signed_longitudes && lon >= 180.0) lon -= 360.0;
      g.lat.push_back(float(north - (north - south) * double(j) / double(ny - 1)));
      g.lon.push_back(float(lon));
    }
  }
  return g;
}

// A deep low centred on (40 N, 180) over a west-east temperature-like gradient.
std::vector<float> cyclone_field(const GridLatLon& g) {
  std::vector<float> v(g.lat.size());
  for (std::size_t k = 0; k < v.size(); ++k) {
    const double lat = g.lat[k], dlon = std::remainder(double(g.lon[k]) - 180.0, 360.0);
    const double dx = dlon * std::cos(lat * kDeg), dy = lat - 40.0;
    v[k] = float(30.0 - 0.5 * std::abs(lat) - 25.0 * std::exp(-(dx * dx + dy * dy) / 60.0) +
                 5.0 * std::sin(3 * g.lon[k] * kDeg));
  }
  return v;
}

MapRenderRequest seam_request(const GridLatLon& g, const std::vector<float>& values,
                              const projection::ProjectionSpec& spec, std::optional<projected_map::Bounds> bounds) {
  // No name (no title), no colour bar, no basemap: the frame shows the data alone.
  Field2D field = Field2D::create("", "degC", testing::render_grid(g), values);
  std::vector<double> levels;
  for (int t = -40; t <= 40; t += 4) levels.push_back(t);
  auto req = MapRenderRequest::for_palette_fill(field, WeatherPalette::Temperature, levels, ExtendMode::Both);
  req.colorbar = false;
  projected_map::ProjectedMapOptions opts;
  opts.projection = spec;
  opts.bounds = bounds;
  opts.basemap.reset();
  opts.target_aspect =
      render::map_frame_aspect_ratio_for_mode_with_domain_frame(req.visual_mode, req.width, req.height, false, false,
                                                                false);
  req.apply_projected_map(projected_map::build_projected_map_with_options(g.lat, g.lon, opts));
  std::vector<double> iso;
  for (int t = -40; t <= 40; t += 8) iso.push_back(t);
  req.add_contour_field(field, iso, ContourStyle{Color{0, 0, 0, 255}, 1, false, false});
  return req;
}

image::RgbaImage render_and_keep(const MapRenderRequest& req, const std::string& name) {
  const QuillRenderer renderer;
  renderer.save_png_profile_with_options(req, testing::scratch_dir("seam") / name, render::PngWriteOptions{});
  return renderer.render_image(req);
}

TEST(Seam, DateLineCycloneLeavesTheMiddleOfTheMapEmpty) {
  // The grid covers 150 E to 150 W around the date line; each map is cut at
  // 180 (central meridian 0), so the data lie at its left and right edges and
  // nothing may reach the middle: a cell or isoline segment joining the two
  // sides of the cut would cross it.
  struct Case {
    const char* name;
    bool signed_longitudes;
    projection::ProjectionSpec spec;
    std::optional<projected_map::Bounds> bounds;
  };
  const projected_map::Bounds world{-180, 180, -90, 90};
  const Case cases[] = {
      {"geographic_0_360.png", false, projection::ProjectionSpec::geographic(), world},
      {"geographic_signed.png", true, projection::ProjectionSpec::geographic(), world},
      {"mercator_0_360.png", false, projection::ProjectionSpec::mercator(0.0, 0.0), std::nullopt},
      {"mercator_signed.png", true, projection::ProjectionSpec::mercator(0.0, 0.0), std::nullopt},
      {"lambert_0_360.png", false, projection::ProjectionSpec::lambert(45.0, 45.0, 0.0), std::nullopt},
      {"lambert_signed.png", true, projection::ProjectionSpec::lambert(45.0, 45.0, 0.0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GridLatLon g = lat_lon_grid(150.0, 0.5, 121, 60.0, 20.0, 81, c.signed_longitudes);
    const auto req = seam_request(g, cyclone_field(g), c.spec, c.bounds);
    const auto img = render_and_keep(req, c.name);
    const auto pres = presentation::RenderPresentation::for_mode(req.visual_mode);
    std::size_t ink = 0, total = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = img.width * 2 / 5; x < img.width * 3 / 5; ++x) {
        const auto p = img.get(x, y);
        ink += p != pres.map_color && p != pres.canvas_color;
        ++total;
      }
    }
    EXPECT_EQ(ink, 0u) << "of " << total << " pixels in the middle fifth";
    // Both sides of the cut are drawn.
    std::size_t left = 0, right = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width / 5; ++x) left += img.get(x, y) != pres.map_color;
      for (std::uint32_t x = img.width * 4 / 5; x < img.width; ++x) right += img.get(x, y) != pres.map_color;
    }
    EXPECT_GT(left, 1000u);
    EXPECT_GT(right, 1000u);
  }
}

TEST(Seam, GlobalGridStoredZeroTo360RendersAsTheSignedOne) {
  // The same 1-degree global field with its circle closed by a repeated
  // column, stored 0 to 360 east or 180 W to 180 E. On a map centred on 0 E
  // the former has a column of cells from 180 E to 179 W across the cut,
  // which painted over the eastern half of the map.
  const projected_map::Bounds world{-180, 180, -90, 90};
  const auto render = [&](double lon0, const char* name) {
    const GridLatLon g = lat_lon_grid(lon0, 1.0, 361, 90.0, -90.0, 181, false);
    return render_and_keep(seam_request(g, cyclone_field(g), projection::ProjectionSpec::geographic(), world), name);
  };
  const auto a = render(0.0, "global_0_360.png");
  const auto b = render(-180.0, "global_signed.png");
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) differ += a.get(x, y) != b.get(x, y);
  // Triangles drawn in another order may settle a pixel on a shared edge differently.
  EXPECT_LT(double(differ), 0.002 * a.width * a.height) << differ << " pixels differ";
}

// A 1-degree global grid from 80 N to 80 S storing each longitude once, its
// first column at lon0, and a map of it.
GridLatLon global_grid(double lon0) { return lat_lon_grid(lon0, 1.0, 360, 80.0, -80.0, 161, false); }
struct GlobalCase {
  const char* name;
  double lon0;
  projection::ProjectionSpec spec;
  std::optional<projected_map::Bounds> bounds;
};

// A global grid that stores each longitude once (1 degree here, GFS-like: 0 to
// 359 E, or 180 W to 179 E as decoded) has no cell between its last column and
// its first. Every map across that meridian must still be filled there: the
// middle row of the framed data shows no map background anywhere.
TEST(Seam, GlobalGridWithoutRepeatedColumnIsFilledAcrossItsSeam) {
  const GlobalCase cases[] = {
      {"seam_world_0_360.png", 0.0, projection::ProjectionSpec::geographic(), projected_map::Bounds{-180, 180, -80, 80}},
      {"seam_atlantic_0_360.png", 0.0, projection::ProjectionSpec::geographic(), projected_map::Bounds{-40, 40, -30, 50}},
      {"seam_pacific_signed.png", -180.0, projection::ProjectionSpec::geographic(),
       projected_map::Bounds{120, -100, -30, 50}},
      {"seam_pacific_mercator_signed.png", -180.0, projection::ProjectionSpec::mercator(0.0, 180.0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GridLatLon g = global_grid(c.lon0);
    auto req = seam_request(g, cyclone_field(g), c.spec, c.bounds);
    for (auto& layer : req.contours) layer.color = Color{90, 90, 90, 255};
    req.domain_frame = DomainFrameStyle{};
    const auto img = render_and_keep(req, c.name);
    const auto pres = presentation::RenderPresentation::for_mode(req.visual_mode);
    for (const std::uint32_t y : {img.height / 3, img.height / 2, 2 * img.height / 3}) {
      std::optional<std::uint32_t> left, right;
      for (std::uint32_t x = 0; x < img.width; ++x) {
        if (img.get(x, y) != color::Rgba{0, 0, 0, 255}) continue;
        if (!left) left = x;
        right = x;
      }
      ASSERT_TRUE(left && right && *right > *left + 100) << "no domain frame on row " << y;
      std::size_t background = 0;
      for (std::uint32_t x = *left + 4; x + 4 <= *right; ++x) background += img.get(x, y) == pres.map_color;
      EXPECT_EQ(background, 0u) << "row " << y;
    }
  }
}

// Coastlines and borders that cross the meridian where a map is cut (the date
// line on a map centred on Greenwich, Greenwich on one centred on the Pacific)
// come apart at the map's edges: no segment may run across the map, and the
// pieces still reach the edges.
TEST(Seam, BasemapLinesAreCutAtTheMapEdges) {
  if (!testing::basemap_available()) GTEST_SKIP() << "OMBRIX_BASEMAP_DIR not set to the basemap folder";
  const GlobalCase cases[] = {
      {"world centred on Greenwich", 0.0, projection::ProjectionSpec::geographic(),
       projected_map::Bounds{-180, 180, -80, 80}},
      {"world Mercator centred on the date line", -180.0, projection::ProjectionSpec::mercator(0.0, 180.0),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GridLatLon g = global_grid(c.lon0);
    projected_map::ProjectedMapOptions opts;
    opts.projection = c.spec;
    opts.bounds = c.bounds;
    opts.basemap = false;
    const auto map = projected_map::build_projected_map_with_options(g.lat, g.lon, opts);
    ASSERT_GT(map.lines.size(), 100u);
    const double width = map.x_max - map.x_min;
    std::size_t across = 0, at_left = 0, at_right = 0;
    for (const auto& line : map.lines) {
      for (std::size_t i = 0; i < line.points.size(); ++i) {
        const double x = line.points[i].first;
        at_left += x - map.x_min < 1e-4 * width;
        at_right += map.x_max - x < 1e-4 * width;
        if (i > 0) across += std::abs(x - line.points[i - 1].first) > width / 2;
      }
    }
    EXPECT_EQ(across, 0u);
    EXPECT_GT(at_left, 0u);
    EXPECT_GT(at_right, 0u);
  }
}

}  // namespace
}  // namespace ombrix_render
