#pragma once
// PNG encoding of a finished RGBA canvas: 8-bit RGBA, no interlacing, adaptive
// per-row filters, zlib-compressed IDAT, and nothing but IHDR, IDAT and IEND.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/image.hpp"

namespace ombrix_render::render {

enum class PngCompressionMode : std::uint8_t {
  Default = 0,  // deflate level 6
  Fast = 1,     // single-pass run-length deflate, stored blocks when that would be larger
  Fastest = 2,  // deflate level 9 (the strongest; the name is historical)
};
std::string_view png_compression_text(PngCompressionMode mode);

struct PngWriteOptions {
  PngCompressionMode compression = PngCompressionMode::Default;
  // Largest IDAT chunk; the compressed stream is split only beyond it
  // (at most 2^31 - 1, the format's chunk limit).
  std::size_t max_idat_bytes = std::size_t{1} << 20;
};

// Whole milliseconds of one stage.
using StageMillis = std::uint64_t;

// Encodes the canvas in memory; identical input gives identical bytes.
// A pixel buffer of the wrong length is a caller error (std::logic_error with
// "Invalid buffer length: ..."); a zero width or height throws "PNG encoding failed".
std::pair<std::vector<std::uint8_t>, StageMillis> encode_rgba_png_profile_with_options(
    const image::RgbaImage& image, const PngWriteOptions& options);

// Writes the bytes in one write, replacing an existing file; throws WriteFile.
void write_png_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Milliseconds elapsed since `start` on the monotonic clock.
StageMillis elapsed_ms(std::uint64_t start_ns);
std::uint64_t monotonic_ns();

}  // namespace ombrix_render::render
