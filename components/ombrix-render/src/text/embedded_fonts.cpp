// The built-in Source Sans 3 faces (SIL Open Font License, see fonts/), embedded
// into the library at build time.
#include "text/embedded_fonts.hpp"

// The assembler copies the file into read-only data. The end label follows the last file byte, so
// end minus begin is the size, and the extra zero lies outside it. The closing .previous returns
// to the section in use before, or later code would land in .rodata.
#define OMBRIX_EMBED(sym, path)                                 \
  __asm__(".section .rodata\n"                                  \
          ".global " #sym "_begin\n"                            \
          ".type " #sym "_begin, @object\n"                     \
          ".balign 16\n" #sym "_begin:\n"                       \
          ".incbin \"" path "\"\n"                              \
          ".global " #sym "_end\n"                              \
          ".type " #sym "_end, @object\n" #sym "_end:\n"        \
          ".byte 0\n"                                           \
          ".previous\n")

OMBRIX_EMBED(ombrix_render_font_regular, OMBRIX_FONT_REGULAR_PATH);
OMBRIX_EMBED(ombrix_render_font_bold, OMBRIX_FONT_BOLD_PATH);

extern "C" {
// C linkage keeps these names equal to the assembler labels.
extern const unsigned char ombrix_render_font_regular_begin[];
extern const unsigned char ombrix_render_font_regular_end[];
extern const unsigned char ombrix_render_font_bold_begin[];
extern const unsigned char ombrix_render_font_bold_end[];
}

namespace ombrix_render::text {

// The span views static data: it stays valid for the whole run and needs no freeing.
std::span<const unsigned char> embedded_font(bool bold) {
  if (bold) return {ombrix_render_font_bold_begin, ombrix_render_font_bold_end};
  return {ombrix_render_font_regular_begin, ombrix_render_font_regular_end};
}

}  // namespace ombrix_render::text
