/*
 * Plain records that carry a cross-section request from parsed JSON to its normalised answer.
 * read_cross_section_request_spec fills a CrossSectionRequestSpec;
 * normalize_cross_section_request_impl then checks it, completes its defaults and returns it
 * beside the measured path. The records enforce nothing themselves, and an empty optional means
 * the request left that choice open.
 */
#pragma once

// The cross-section request: a great-circle path, the field drawn along it
// with its colour scale, contoured fields, an overlay, wind barbs, the
// vertical axis and the image settings, and the normalised answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_core/json_read.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::spec {

struct CrossSectionPointSpec {
  // Degrees. The default 0, 0 is a real place, so an unset point can't be told from a given one.
  double lat = 0.0;
  double lon = 0.0;
  std::optional<std::string> label;
};

struct CrossSectionPathSpec {
  CrossSectionPointSpec start;
  CrossSectionPointSpec end;
  // May be empty here, but CrossSectionPathMetrics holds a plain count, so normalising has to
  // settle a number.
  std::optional<std::uint64_t> sample_count;
};

struct CrossSectionFieldSpec {
  std::string product_key;
  std::optional<std::string> field_units;
  std::optional<ScaleSpec> scale;
};

struct CrossSectionContourFieldSpec {
  std::string product_key;
  std::vector<double> levels;
  std::optional<std::string> field_units;
  std::optional<ContourStyle> style;
};

struct CrossSectionOverlayFieldSpec {
  std::string product_key;
  // Required, unlike the main field's scale.
  ScaleSpec scale;
  std::optional<std::string> field_units;
};

struct CrossSectionWindSpec {
  std::string u_product_key;
  std::string v_product_key;
  std::optional<std::string> field_units;
  std::optional<WindBarbStyle> style;
};

enum class CrossSectionVerticalCoordinate : std::uint8_t { Pressure, Height, Altitude };
std::string_view vertical_coordinate_text(CrossSectionVerticalCoordinate coordinate);

struct CrossSectionAxisSpec {
  CrossSectionVerticalCoordinate coordinate = CrossSectionVerticalCoordinate::Pressure;
  // Which of top and bottom is the larger number depends on the coordinate: pressure falls upwards
  // (top 100, bottom 1000), while heights grow.
  std::optional<double> top;
  std::optional<double> bottom;
  std::optional<std::string> units;
  std::optional<double> vertical_scale;
};

struct CrossSectionRenderSpec {
  std::optional<std::string> output_path;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
};

struct CrossSectionRequestSpec {
  CrossSectionPathSpec path;
  CrossSectionFieldSpec field;
  std::vector<CrossSectionContourFieldSpec> contours;
  std::optional<CrossSectionOverlayFieldSpec> overlay;
  std::optional<CrossSectionWindSpec> wind;
  CrossSectionAxisSpec axis;
  CrossSectionRenderSpec render;
};

struct CrossSectionPathMetrics {
  std::uint64_t sample_count = 0;
  // On the 6370 km sphere, a path from 0, 0 to latitude 0, longitude 1 measures about 111.18 km
  // with an initial bearing of 90.
  double great_circle_km = 0.0;
  double initial_bearing_deg = 0.0;
};

struct CrossSectionRequestMetadata {
  std::string kind = "cross_section_request";
  std::uint8_t schema_version = 1;
  std::string status = "validated_only";
  CrossSectionRequestSpec request;
  CrossSectionPathMetrics path_metrics;
};

// Reader errors are ombrix_core::json::ReadError; a render.output_path holding a NUL is ValueError.
CrossSectionRequestSpec read_cross_section_request_spec(const ombrix_core::json::Value& value);

}  // namespace ombrix_python::wrf_render::spec
