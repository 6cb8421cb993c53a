#pragma once
#include <span>

namespace ombrix_render::text {
// Bytes of the built-in Regular (bold = false) or Semibold (bold = true) face.
std::span<const unsigned char> embedded_font(bool bold);
}
