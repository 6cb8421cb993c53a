/*
 * Writes the JSON fragments that several documents share, so that a colour, scale, projection or
 * geometry has the same shape wherever it appears. Every function appends at the writer's current
 * position and closes whatever it opens, which lets callers chain them in any open object. Larger
 * fragments are built from smaller ones: the geometry run calls the projection, extent, layout and
 * corner writers. Nothing is kept between calls except the writer's own state.
 */
#include "member_writers.hpp"

#include <array>

namespace ombrix_python::wrf_render::render {

namespace {

// Indexed by the numeric value of the extend mode, so the order must match the enumerators and the
// value must lie between 0 and 3.
constexpr std::array<std::string_view, 4> kExtendNames = {"Neither", "Min", "Max", "Both"};

void write_pixel_bounds(PrettyWriter& w, const spec::PixelBounds& b) {
  w.key("pixel_bounds").begin_object();
  w.member("x_start", b.x_start);
  w.member("y_start", b.y_start);
  w.member("x_end", b.x_end);
  w.member("y_end", b.y_end);
  w.end_object();
}

// The compact form of an extent, where position alone gives the meaning: x from 1 to 5 and y from
// 2 to 9 becomes [1, 5, 2, 9]. write_extent_object writes the same four values under names.
void write_extent_array(PrettyWriter& w, std::string_view name, const spec::ProjectedExtent& e) {
  w.key(name).begin_array();
  for (const double v : {e.x_min, e.x_max, e.y_min, e.y_max}) w.number(v);
  w.end_array();
}

void write_layout(PrettyWriter& w, const spec::ProjectedLayout& layout) {
  w.key("layout").begin_object();
  w.member("width", layout.width);
  w.member("height", layout.height);
  w.member("colorbar", layout.colorbar);
  w.member("has_title", layout.has_title);
  w.member("visual_mode", ombrix_render::request::visual_mode_text(layout.visual_mode));
  w.member("crop_top", layout.crop_top);
  write_pixel_bounds(w, layout.pixel_bounds);
  w.end_object();
}

// The array type fixes the number of corners at four, and they are written in stored order, each
// with its own index.
void write_corners(PrettyWriter& w, const std::array<spec::ProjectedCorner, 4>& corners) {
  w.key("projected_corners").begin_array();
  for (const auto& c : corners) {
    w.begin_object();
    w.member("index", std::uint64_t{c.index});
    w.member("grid_corner", c.grid_corner);
    w.member("lat", c.lat);
    w.member("lon", c.lon);
    w.member("x", c.x);
    w.member("y", c.y);
    w.end_object();
  }
  w.end_array();
}

void write_levels(PrettyWriter& w, const std::vector<double>& levels) {
  w.key("levels").begin_array();
  for (const double level : levels) w.number(level);
  w.end_array();
}

}  // namespace

void write_color(PrettyWriter& w, std::string_view name, const spec::Color& color) {
  w.key(name);
  write_color_value(w, color);
}

// Writes the object without a key, as array elements require; write_color puts a name in front of
// it for use as a member.
void write_color_value(PrettyWriter& w, const spec::Color& color) {
  w.begin_object();
  w.member("r", std::uint32_t{color.r});
  w.member("g", std::uint32_t{color.g});
  w.member("b", std::uint32_t{color.b});
  w.member("a", std::uint32_t{color.a});
  w.end_object();
}

// Turns a list of named values into one object, keeping the list's order. Each value is written as
// a number or as text, depending on what it holds.
void write_proj_parameters(PrettyWriter& w, std::string_view name, const spec::ProjParameters& parameters) {
  w.key(name).begin_object();
  for (const auto& p : parameters) {
    if (const double* number = std::get_if<double>(&p.value)) {
      w.member(p.name, *number);
    } else {
      // Reached only when the value is not a double. std::get throws if it is not a string either,
      // so another alternative in the variant would need its own branch here.
      w.member(p.name, std::string_view(std::get<std::string>(p.value)));
    }
  }
  w.end_object();
}

void write_projection(PrettyWriter& w, const spec::ProjectionDescription& projection) {
  w.key("projection").begin_object();
  w.member("map_proj", projection.map_proj);
  w.member("kind", std::string_view(projection.kind));
  w.member("earth_radius_m", projection.earth_radius_m);
  const auto& p = projection.parameters;
  w.key("parameters").begin_object();
  // map_proj appears twice in the output, above and here, and each comes from its own field;
  // nothing in this function checks that they agree.
  w.member("map_proj", p.map_proj);
  w.member("truelat1", p.truelat1);
  w.member("truelat2", p.truelat2);
  w.member("stand_lon", p.stand_lon);
  w.member("cen_lat", p.cen_lat);
  w.member("cen_lon", p.cen_lon);
  w.end_object();
  write_proj_parameters(w, "projected_crs", projection.projected_crs);
  w.end_object();
}

void write_extent_object(PrettyWriter& w, std::string_view name, const spec::ProjectedExtent& e) {
  w.key(name).begin_object();
  w.member("x_min", e.x_min);
  w.member("x_max", e.x_max);
  w.member("y_min", e.y_min);
  w.member("y_max", e.y_max);
  w.end_object();
}

// Opens no object around the run, so the caller must already be inside one and must not use these
// member names itself. Reordering the calls reorders the members in every document that includes
// the run.
void write_geometry_members(PrettyWriter& w, const spec::ProjectedGeometryMetadata& meta) {
  w.key("grid_shape").begin_object();
  w.member("ny", std::uint64_t{meta.grid_shape.ny});
  w.member("nx", std::uint64_t{meta.grid_shape.nx});
  w.end_object();
  write_pixel_bounds(w, meta.pixel_bounds);
  write_extent_array(w, "data_extent", meta.data_extent);
  write_extent_array(w, "valid_data_extent", meta.valid_data_extent);
  write_proj_parameters(w, "projection_info", meta.projection_info);
  write_projection(w, meta.projection);
  // "extents" repeats no values from the arrays above by itself: it reads the padded and valid
  // extents from their own record and names each bound.
  w.key("extents").begin_object();
  write_extent_object(w, "padded", meta.extents.padded);
  write_extent_object(w, "valid", meta.extents.valid);
  w.end_object();
  write_layout(w, meta.layout);
  write_corners(w, meta.projected_corners);
}

void write_scale(PrettyWriter& w, std::string_view name, const spec::ScaleSpec& scale) {
  w.key(name).begin_object();
  // The kind member tells a reader which shape follows: a palette scale names its palette, while a
  // discrete one lists its colours. Levels, extend and mask_below are common to both.
  if (const auto* palette = std::get_if<spec::PaletteScale>(&scale.value)) {
    w.member("kind", "palette");
    w.member("palette", spec::palette_name(palette->palette));
    write_levels(w, palette->levels);
    w.member("extend", kExtendNames[static_cast<std::size_t>(palette->extend)]);
    w.member("mask_below", palette->mask_below);
  } else {
    const auto& discrete = std::get<spec::DiscreteScale>(scale.value);
    w.member("kind", "discrete");
    write_levels(w, discrete.levels);
    w.key("colors").begin_array();
    // Colours are array elements here, so the writer without a name is used; a key inside an array
    // would not be valid JSON.
    for (const auto& color : discrete.colors) write_color_value(w, color);
    w.end_array();
    w.member("extend", kExtendNames[static_cast<std::size_t>(discrete.extend)]);
    w.member("mask_below", discrete.mask_below);
  }
  w.end_object();
}

}  // namespace ombrix_python::wrf_render::render
