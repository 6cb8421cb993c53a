#pragma once
// The sheet's parameter table: fixed-width bitmap text in four boxes
// (parcels and storm motions; shear, helicity and lapse rates; indices and
// composites), numbers right-aligned and coloured against severe-weather
// thresholds. Needs no font file.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sondrix/render/param_table_data.hpp"

namespace sondrix::render::param_table {

// R | G << 8 | B << 16 | A << 24 (bytes R, G, B, A in memory).
using Word = std::uint32_t;

// Largest table allocated: 2^28 pixels.
inline constexpr std::uint64_t kMaxTablePixels = std::uint64_t{1} << 28;

struct PixelBuf {
  std::vector<std::uint8_t> data;  // RGBA, row-major, top row first
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Opaque black; above kMaxTablePixels throws std::length_error.
  PixelBuf(std::uint32_t width, std::uint32_t height);

  // Stores the word as it is; pixels off the buffer are skipped.
  void put(std::int64_t x, std::int64_t y, Word color);
  Word get(std::uint32_t x, std::uint32_t y) const;
  // Each byte's glyph at scale 2 (12 x 20 px), advancing 12 px per byte;
  // returns x after the text.
  std::int64_t draw_str(std::string_view text, std::int64_t x, std::int64_t y, Word color);
  // Rows y and y + 1 from min(x0, x1) to max(x0, x1), clipped on the right.
  void hline_thick(std::int64_t x0, std::int64_t x1, std::int64_t y, Word color);
};

// The ten rows of the table glyph of one byte; bit 0x80 is the leftmost column.
std::array<std::uint8_t, 10> table_glyph(unsigned char byte);

PixelBuf render_sized(const ParamTableData& data, std::uint32_t width, std::uint32_t height);

}  // namespace sondrix::render::param_table
