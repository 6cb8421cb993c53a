// Draws a small map canvas with the renderer's pieces: layout, basemap fills and
// lines on a Lambert projection, a filled field, text, a colour bar and
// primitives, then writes the PNG.
//
//   OMBRIX_BASEMAP_DIR=/path/to/basemap ombrix_render_map_canvas out.png
#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <string>

#include "ombrix_render/colormap.hpp"
#include "ombrix_render/draw.hpp"
#include "ombrix_render/features.hpp"
#include "ombrix_render/overlay.hpp"
#include "ombrix_render/presentation.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/render/png.hpp"
#include "ombrix_render/render/validate.hpp"
#include "ombrix_render/text.hpp"

using namespace ombrix_render;

namespace {

// Ties the projection to the pixel frame. The extent must come from the same projector and be set
// before to_canvas is called, and the fills must get the same frame and extent, or lines and
// markers drift away from them.
struct Scene {
  projection::ResolvedProjector projector;
  render::MapFrame frame;
  render::Extent extent;

  std::pair<double, double> to_canvas(double lon, double lat) const {
    const auto [x, y] = projector.project(lon, lat);
    // x_min lands on the frame's first column and x_max on its last, hence width - 1: in a frame
    // 1000 wide at x = 0 the midpoint maps to 499.5. The y term is flipped because projected y
    // grows upwards and canvas rows grow downwards. Points outside the extent are not clamped.
    return {(x - extent.x_min) / (extent.x_max - extent.x_min) * (frame.width - 1.0) + frame.x,
            (1.0 - (y - extent.y_min) / (extent.y_max - extent.y_min)) * (frame.height - 1.0) + frame.y};
  }
};

// Extent of the projected box, grown to the frame's aspect ratio.
render::Extent fitted_extent(const projection::ResolvedProjector& p, double aspect) {
  // Starts inverted at the infinities, so the first projected point sets all four bounds.
  render::Extent e{INFINITY, -INFINITY, INFINITY, -INFINITY};
  // The whole grid is sampled, not just the corners, because parallels are curved on a conic map
  // and the extreme y can lie in the middle of an edge.
  for (double lat = 22; lat <= 52; lat += 1) {
    for (double lon = -125; lon <= -66; lon += 1) {
      const auto [x, y] = p.project(lon, lat);
      e.x_min = std::min(e.x_min, x), e.x_max = std::max(e.x_max, x);
      e.y_min = std::min(e.y_min, y), e.y_max = std::max(e.y_max, y);
    }
  }
  const double w = e.x_max - e.x_min, h = e.y_max - e.y_min;
  // Only the short side grows, equally at both ends, so the box stays centred and nothing sampled
  // is cut off. With w = 6, h = 3 and aspect 1.5, grow is (6 / 1.5 - 3) / 2 = 0.5, which makes h 4
  // and the ratio 1.5.
  if (w / h > aspect) {
    const double grow = (w / aspect - h) / 2;
    e.y_min -= grow, e.y_max += grow;
  } else {
    const double grow = (aspect * h - w) / 2;
    e.x_min -= grow, e.x_max += grow;
  }
  return e;
}

// A CAPE-like field: two warm-sector blobs.
double field_value(double lon, double lat) {
  // The distance is in plain degrees, with no correction for latitude; at r degrees from the
  // centre the value has dropped to peak / e.
  const auto blob = [](double lon, double lat, double clon, double clat, double peak, double r) {
    const double d2 = (lon - clon) * (lon - clon) + (lat - clat) * (lat - clat);
    return peak * std::exp(-d2 / (r * r));
  };
  return blob(lon, lat, -97, 33, 4200, 5.5) + blob(lon, lat, -85, 30, 2500, 4.0);
}

// A template because it takes both the basemap's ring type and plain vectors of pairs. The output
// stays in projection units, not pixels: the polygon renderer gets the frame and extent and scales
// it itself.
template <typename Ring>
overlay::ProjectedPolygon projected(const std::vector<Ring>& rings, const projection::ResolvedProjector& p,
                                    color::Rgba c, std::uint8_t style) {
  overlay::ProjectedPolygon out{{}, c, style};
  for (const auto& ring : rings) {
    out.rings.emplace_back();
    for (const auto& [lon, lat] : ring) out.rings.back().push_back(p.project(lon, lat));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "map_canvas.png";
  const auto mode = request::ProductVisualMode::UpperAirAnalysis;
  const auto pres = presentation::RenderPresentation::for_mode(mode);
  const std::uint32_t W = 1100, H = 850;
  const auto layout = render::compute_layout(W, H, true, true, pres, request::ChromeScale::auto_default());
  auto canvas = image::RgbaImage::filled(W, H, pres.canvas_color);

  // The map layers are drawn on an image of the frame's size, so nothing
  // spills into the title band or the colour bar, then copied in.
  Scene s;
  s.projector = projection::ResolvedProjector{projection::LambertConformal::create(33, 45, -97, 38.5)};
  // The origin is 0, 0 because the map has its own image; the layout's offset is applied only when
  // the rows are copied to the canvas.
  s.frame = {0, 0, layout.map_width, layout.map_height};
  s.extent = fitted_extent(s.projector, double(layout.map_width) / layout.map_height);
  auto map = image::RgbaImage::filled(layout.map_width, layout.map_height, pres.map_color);
  const std::optional<render::ClipRect> clip;
  const auto u8mode = static_cast<std::uint8_t>(mode);

  // Map background, then land, ocean and lake fills.
  std::vector<overlay::ProjectedPolygon> back = {overlay::ProjectedPolygon{
      {{{s.extent.x_min, s.extent.y_min}, {s.extent.x_max, s.extent.y_min}, {s.extent.x_max, s.extent.y_max},
        {s.extent.x_min, s.extent.y_max}}},
      {200, 220, 236, 255}, 3}};
  // Each drawing step covers the one before it: background, basemap fills, field, then lines and
  // markers.
  render::draw_projected_polygons(map, s.frame, s.extent, back, u8mode, clip);
  std::vector<overlay::ProjectedPolygon> basemap;
  for (const auto& layer : features::load_styled_conus_polygons_for(false)) {
    for (const auto& poly : layer.polygons) {
      // Rings around the South Pole wrap the whole conic map; this example leaves them out.
      std::vector<features::Ring> kept;
      for (const auto& ring : poly) {
        // A single vertex at or below 60 degrees south drops the whole ring, while the polygon's
        // other rings are kept.
        if (std::all_of(ring.begin(), ring.end(), [](const auto& p) { return p.second > -60.0; })) kept.push_back(ring);
      }
      basemap.push_back(projected(kept, s.projector, layer.color, static_cast<std::uint8_t>(layer.role)));
    }
  }
  render::draw_projected_polygons(map, s.frame, s.extent, basemap, u8mode, clip);

  // The field, one filled quadrilateral per 0.5 degree cell, coloured by the CAPE preset.
  const auto scale = request::ColorScale::preset(request::WeatherPreset::Cape);
  // Densities and interpolation of 1 replace the defaults of 8 for the fill, so each level
  // interval keeps one flat colour and the colour bar shows the same steps.
  const auto cmap = render::build_colormap(scale, colormap::ColormapOptions{1, 5, 1, 1, static_cast<std::size_t>(-1), false});
  std::vector<overlay::ProjectedPolygon> cells;
  for (double lat = 22; lat < 50; lat += 0.5) {
    for (double lon = -115; lon < -72; lon += 0.5) {
      // The value is sampled at the centre of the cell, a quarter degree in from its corner.
      const double v = field_value(lon + 0.25, lat + 0.25);
      // Weak cells are left out altogether, so the basemap shows there unchanged.
      if (v < 250) continue;
      // Finds the last level not above v. With levels 0, 500, 1000 and two colours, 700 gives bin
      // 1, while 1200 gives bin 2, which is past the colours and takes the over colour. The scale
      // must therefore have one if values can reach its last level.
      std::size_t bin = 0;
      while (bin + 1 < cmap.levels.size() && cmap.levels[bin + 1] <= v) ++bin;
      auto c = bin < cmap.colors.size() ? cmap.colors[bin] : *cmap.over;
      // Slightly translucent, so land and water still show through the field.
      c.a = 210;
      // Steps of 0.5 are exact in a double, so adjacent cells compute identical shared corners and
      // project to the same points.
      std::vector<std::vector<std::pair<double, double>>> ring = {
          {{lon, lat}, {lon + 0.5, lat}, {lon + 0.5, lat + 0.5}, {lon, lat + 0.5}}};
      cells.push_back(projected(ring, s.projector, c, 3));
    }
  }
  render::draw_projected_polygons(map, s.frame, s.extent, cells, u8mode, clip);

  // Basemap lines in this mode's line styles.
  for (const auto& layer : features::load_styled_conus_features_for(false)) {
    const auto style = pres.linework_style(static_cast<std::uint8_t>(layer.role), layer.color, layer.width);
    // No style means this mode does not draw the layer.
    if (!style) continue;
    for (const auto& line : layer.lines) {
      std::vector<std::pair<double, double>> pts;
      // Strokes take pixel coordinates, unlike the polygon fills, so each vertex goes through
      // to_canvas first.
      for (const auto& [lon, lat] : line) pts.push_back(s.to_canvas(lon, lat));
      draw::draw_polyline_aa(map, pts, style->first, style->second);
    }
  }

  // Primitives: a contour-like ring, station markers and a wind-barb-like staff.
  std::vector<std::pair<double, double>> ring;
  // k = 72 is 360 degrees and repeats the first point, which closes the ring. It is an ellipse in
  // degrees, 7 by 5, around the stronger blob's centre.
  for (int k = 0; k <= 72; ++k) {
    const double a = k * 5.0 * M_PI / 180.0;
    ring.push_back(s.to_canvas(-97 + 7 * std::cos(a), 33 + 5 * std::sin(a)));
  }
  draw::draw_polyline_aa(map, ring, {120, 20, 20, 230}, 2);
  // Naming std::pair in the first element fixes the list's type; the other braces convert to it.
  for (const auto& [lon, lat] : {std::pair{-97.5, 35.4}, {-104.9, 39.7}, {-87.6, 41.9}, {-84.4, 33.7}}) {
    const auto [x, y] = s.to_canvas(lon, lat);
    draw::draw_circle_fill_aa(map, {255, 255, 255, 255}, x, y, 5);
    draw::draw_circle_stroke_aa(map, {20, 20, 20, 255}, 2, x, y, 5);
    // Staff offsets are in pixels, so the symbol keeps its size at any map scale; a negative y
    // offset points up.
    draw::draw_line_aa_width(map, {20, 20, 20, 255}, 2, x, y, x + 18, y - 26);
    draw::draw_line_aa_width(map, {20, 20, 20, 255}, 2, x + 18, y - 26, x + 28, y - 20);
  }
  text::draw_text_inner(map, "OKC", static_cast<std::int32_t>(s.to_canvas(-97.5, 35.4).first) + 8,
                        static_cast<std::int32_t>(s.to_canvas(-97.5, 35.4).second) + 4, {20, 20, 20, 255}, 3, true, 1.0f);

  // Copied row by row because the map is narrower than the canvas and their rows differ in length,
  // at 4 bytes per pixel. Anything drawn on the map image after this no longer reaches the output.
  for (std::uint32_t y = 0; y < map.height; ++y) {
    std::copy_n(map.at(0, y), std::size_t{map.width} * 4, canvas.at(layout.map_x, layout.map_y + y));
  }

  // Frame border, title and subtitles.
  const double fx0 = layout.map_x, fy0 = layout.map_y, fx1 = layout.map_x + layout.map_width - 1.0,
               fy1 = layout.map_y + layout.map_height - 1.0;
  // Runs along the map's outermost pixels and repeats the first corner to close. It has to follow
  // the copy, which would overwrite it.
  const std::vector<std::pair<double, double>> border = {{fx0, fy0}, {fx1, fy0}, {fx1, fy1}, {fx0, fy1}, {fx0, fy0}};
  draw::draw_polyline_aa(canvas, border, {40, 44, 52, 255}, 1);
  // Limited to half the canvas so a long title leaves room for the right-aligned time.
  const auto title = render::ellipsize_text_to_width("SBCAPE (J/KG) - SYNTHETIC WARM SECTOR", W / 2, layout.text_size_class, true);
  text::draw_text_inner(canvas, title, layout.map_x, layout.title_y, pres.title_color, layout.text_size_class, true, 1.0f);
  const std::string right = "Valid 2026-12-16 00Z";
  // Must be measured with the same size class, flag and scale as the draw call below, or the right
  // edge no longer meets the map's.
  const auto rw = text::measure_text(right, layout.text_size_class - 1, false, 1.0f);
  text::draw_text_inner(canvas, right, layout.map_x + layout.map_width - rw, layout.title_y + 4, pres.subtitle_color,
                        layout.text_size_class - 1, false, 1.0f);

  // Colour bar: one block per colour-bar bin, border and tick labels every 1000.
  const auto& lv = cmap.colorbar_levels;
  const double span = lv.back() - lv.front();
  for (std::size_t i = 0; i + 1 < lv.size(); ++i) {
    // Block edges follow the level values, so a bin twice as wide in value is twice as wide on the
    // bar.
    const double x0 = layout.colorbar_x + (lv[i] - lv.front()) / span * layout.colorbar_width;
    const double x1 = layout.colorbar_x + (lv[i + 1] - lv.front()) / span * layout.colorbar_width;
    overlay::ProjectedPolygon block{{{{x0, 0}, {x1, 0}, {x1, 1}, {x0, 1}}}, cmap.colorbar_colors[i], 3};
    // The frame spans the full canvas and the extent 0 to W - 1, so by the formula in to_canvas x
    // passes through unchanged. The extra row offsets the height - 1 there, letting y 0..1 cover
    // the full bar height.
    render::draw_projected_polygons(canvas, render::MapFrame{0, layout.colorbar_y, W, layout.colorbar_height + 1},
                                    render::Extent{0, double(W - 1), 0, 1}, {block}, u8mode, std::nullopt);
  }
  // Whole thousands are exact in a double, so the <= test reliably reaches the ninth tick at 8000.
  for (double t = 0; t <= 8000; t += 1000) {
    const double x = layout.colorbar_x + t / span * layout.colorbar_width;
    draw::draw_line_aa_width(canvas, pres.tick_color, 1, x, layout.colorbar_y + layout.colorbar_height,
                             x, layout.colorbar_y + layout.colorbar_height + 4.0);
    const auto label = text::format_tick(t);
    const auto lw = text::measure_text(label, 3, false, 1.0f);
    // Half the measured width is taken off to centre the label on its tick.
    text::draw_text_inner(canvas, label, static_cast<std::int32_t>(x - lw / 2.0),
                          layout.colorbar_y - 22, pres.tick_label_color, 3, false, 1.0f);
  }

  // The 8 x 8 bitmap glyphs that stand in when no TrueType face loads.
  text::draw_text_with(nullptr, canvas, "Bitmap fallback: 0123456789 AaBbGgJjQq?!",
                       static_cast<std::int32_t>(layout.map_x) + 6, static_cast<std::int32_t>(layout.map_y) + 6,
                       {60, 60, 60, 255}, 2, false, 1.0f);

  const auto [png, ms] = render::encode_rgba_png_profile_with_options(canvas, {});
  render::write_png_bytes(out, png);
  std::printf("wrote %s (%zu bytes, %llu ms encode)\n", out.c_str(), png.size(), static_cast<unsigned long long>(ms));
  return 0;
}
