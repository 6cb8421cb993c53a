#pragma once

// The document texts of the projected-map service: pretty-printed JSON written
// straight from the records, members in record order, two-space indent, no
// trailing newline, non-finite floats as null.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "ombrix_python/wrf_render/cross_section_spec.hpp"
#include "ombrix_python/wrf_render/metadata.hpp"
#include "ombrix_python/wrf_render/projection.hpp"
#include "ombrix_render/image.hpp"

namespace ombrix_python::wrf_render::render {

std::string serialize_pretty(const spec::ProjectedProjectionDescription& record);
std::string serialize_pretty(const spec::ProjectedGeometryMetadata& record);
std::string serialize_pretty(const spec::ProjectedBasemapOverlayMetadata& record);
std::string serialize_pretty(const spec::CrossSectionRequestMetadata& record);
std::string serialize_pretty(const spec::ProjectedMapRenderMetadata& record);

// Largest canvas side and area a render specification may ask for.
inline constexpr std::uint32_t kMaxCanvasSide = 16384;
inline constexpr std::uint64_t kMaxCanvasArea = std::uint64_t{1} << 26;

// ValueError naming `width` or `height` when a side is 0 or above the bound,
// or the area above its bound; checked before anything is allocated.
void check_canvas_size(const spec::FrameMembers& frame);
// ValueError naming the scale ("scale", "overlay.scale") whose levels are fewer
// than 2, not finite or not strictly increasing, or whose colour list is
// empty: the renderer would draw an empty map from them without complaint.
void check_scale(const spec::ScaleSpec& scale, std::string_view name);
// The checks a render specification passes before any array is read.
void check_render_spec(const spec::RenderSpec& spec);

// The render pipeline: checks the arrays against the specification, renders
// the base map (and the overlay pass), writes the PNG and describes it.
spec::ProjectedMapRenderMetadata render_projected_map_impl(spec::RenderSpec spec,
                                                           projection::ProjectedRenderArrays arrays);

// Clears pixels within a total channel distance of 6 from white.
void strip_overlay_background(ombrix_render::image::RgbaImage& image);
// Straight-alpha source-over of `overlay` onto `base` over their common area.
void alpha_composite(ombrix_render::image::RgbaImage& base, const ombrix_render::image::RgbaImage& overlay);

// An 8-bit RGBA PNG: IHDR, IDAT (level-6 zlib of adaptively filtered rows), IEND.
// RuntimeError on a buffer that does not match the size or an empty canvas.
std::vector<std::uint8_t> encode_png(const ombrix_render::image::RgbaImage& image);
// Creates the parent folders and writes the PNG atomically (temporary file
// beside it, then rename). RuntimeError on failure.
void write_png(const std::filesystem::path& path, const ombrix_render::image::RgbaImage& image);

}  // namespace ombrix_python::wrf_render::render
