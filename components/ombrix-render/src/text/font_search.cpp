// Which font files the map text uses: environment overrides, the built-in
// faces, then known files in user, plotting-library and system font folders.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_render/text.hpp"
#include "text/embedded_fonts.hpp"
#include "text/font.hpp"

namespace ombrix_render::text {
namespace {

namespace fs = std::filesystem;

// Finds a usable face for each weight and keeps the pair for the life of the process. load_font
// tries up to two environment overrides, then the built-in face, then a fixed list of files, and
// the first that parses wins. Failures along the way are null pointers, so each step simply falls
// through to the next. fonts runs this search once per weight, on first use.
bool valid_utf8(std::string_view s) {
  for (char32_t c : decode_utf8(s)) {
    if (c == 0xfffd) return false;
  }
  return true;
}

// A value that is not valid UTF-8 counts as unset, so load_font moves on to the next variable as
// if this one were missing.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

struct Family {
  const char* regular;
  const char* bold;
};
constexpr Family kDejaVu{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
constexpr Family kLiberation{"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"};
constexpr Family kNoto{"NotoSans-Regular.ttf", "NotoSans-Bold.ttf"};
constexpr Family kArial{"arial.ttf", "arialbd.ttf"};
constexpr Family kSegoe{"segoeui.ttf", "segoeuib.ttf"};

// Lists paths in order of preference without touching the disk; load_font finds out which exist by
// trying them. Since the first loadable file wins, moving a line here can change the font a
// machine uses.
std::vector<fs::path> candidate_files(bool bold) {
  std::vector<fs::path> out;
  const auto add = [&](const fs::path& dir, const Family& fam) { out.push_back(dir / (bold ? fam.bold : fam.regular)); };
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    const fs::path d = fs::path(xdg) / "fonts";
    for (const auto& fam : {kDejaVu, kLiberation, kNoto}) add(d, fam);
  }
  if (const char* home = std::getenv("HOME")) {
    for (const auto& d : {fs::path(home) / ".local" / "share" / "fonts", fs::path(home) / ".fonts"}) {
      for (const auto& fam : {kDejaVu, kLiberation, kNoto}) add(d, fam);
    }
  }
  if (const char* profile = std::getenv("USERPROFILE")) {
    const fs::path p(profile);
    add(p / "AppData" / "Roaming" / "Python" / "Python313" / "site-packages" / "matplotlib" / "mpl-data" / "fonts" / "ttf",
        kDejaVu);
    add(p / "AppData" / "Local" / "Microsoft" / "Windows" / "Fonts", kDejaVu);
  }
  add("/usr/share/fonts/truetype/dejavu", kDejaVu);
  add("/usr/share/fonts/dejavu", kDejaVu);
  add("/usr/share/fonts/truetype/liberation2", kLiberation);
  add("/usr/share/fonts/truetype/liberation", kLiberation);
  add("/usr/share/fonts/truetype/noto", kNoto);
  add("/usr/share/fonts/opentype/noto", kNoto);
  add("/usr/local/share/fonts", kDejaVu);
  add("/usr/local/share/fonts", kLiberation);
  add("/mnt/c/Windows/Fonts", kArial);
  add("/mnt/c/Windows/Fonts", kSegoe);
  add("C:\\Python313\\Lib\\site-packages\\matplotlib\\mpl-data\\fonts\\ttf", kDejaVu);
  add("C:\\Windows\\Fonts", kSegoe);
  add("C:\\Windows\\Fonts", kArial);
  return out;
}

}  // namespace

std::shared_ptr<const Font> load_font_from_path(const fs::path& path) {
  // A folder, a device or a file that fails mid-read is an unusable font, never an error of
  // the render: the standard library reports a failed read of a folder by throwing.
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false where the other overload
  // would throw.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return Font::parse(std::move(bytes));
  } catch (const std::ios_base::failure&) {
    return nullptr;
  }
}

// The font borrows the embedded bytes, so they have to stay in place as long as any font made from
// them.
std::shared_ptr<const Font> builtin_font(bool bold) { return Font::parse_static(embedded_font(bold)); }

std::shared_ptr<const Font> load_font(bool bold) {
  // An override that is set but unusable falls straight to the built-in face.
  bool skip_second = false;
  if (const auto path = env_text(bold ? "OMBRIX_RENDER_FONT_BOLD" : "OMBRIX_RENDER_FONT_REGULAR")) {
    if (auto font = load_font_from_path(*path)) return font;
    skip_second = true;
  }
  if (!skip_second) {
    if (const auto path = env_text(bold ? "WRF_RENDER_FONT_BOLD" : "WRF_RENDER_FONT_REGULAR")) {
      if (auto font = load_font_from_path(*path)) return font;
    }
  }
  if (auto font = builtin_font(bold)) return font;
  // Reached only when the built-in face does not parse. If no file loads either, the null result
  // makes the drawing code use bitmap glyphs.
  for (const auto& file : candidate_files(bold)) {
    if (auto font = load_font_from_path(file)) return font;
  }
  return nullptr;
}

const FontPair& fonts() {
  // Process-wide, shared read-only by every render thread once loaded.
  static const FontPair kFonts = [] {
    FontPair p;
    p.regular = load_font(false);
    p.bold = load_font(true);
    return p;
  }();
  return kFonts;
}

FontMetrics font_metrics(const Font& font) { return font.metrics(); }

}  // namespace ombrix_render::text
