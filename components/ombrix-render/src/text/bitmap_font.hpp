#pragma once
#include <array>
#include <cstdint>

namespace ombrix_render::text {
// The 8 x 8 glyph of a basic Latin character, or null for any other.
const std::array<std::uint8_t, 8>* bitmap_glyph(char32_t code);
}  // namespace ombrix_render::text
