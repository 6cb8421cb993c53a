// The parameter table image: fixed-width text at scale 2, one 12 x 20 cell
// per byte.
#include "sondrix/render/param_table.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "ombrix_render/text.hpp"

namespace sondrix::render::param_table {

namespace {

// Red sits in the low byte and alpha in the high one, the order in which PixelBuf::put and get
// split and join a word. rgb(255, 165, 0) is 0xff00a5ff.
constexpr Word rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16 | 0xff000000u; }
constexpr Word kBlack = rgb(0, 0, 0);
constexpr Word kCyan = rgb(0, 255, 255);
constexpr Word kRule = rgb(110, 110, 110);
constexpr Word kUnit = rgb(80, 80, 80);
constexpr Word kWhite = rgb(255, 255, 255);
constexpr Word kYellow = rgb(255, 255, 0);
constexpr Word kOrange = rgb(255, 165, 0);
constexpr Word kRed = rgb(255, 80, 80);
constexpr Word kGreen = rgb(0, 255, 0);

// std::isalnum depends on the locale, hence the extra test below 0x80. Every byte accepted here
// must have a bitmap glyph, because build_table dereferences the lookup without a check.
bool drawn_glyph(unsigned char b) {
  if (std::isalnum(b) && b < 0x80) return true;
  return std::string_view(" #%&()*+,-./:<=>[]^_|~").find(static_cast<char>(b)) != std::string_view::npos;
}

// The 5 x 7 map glyphs one column in and one row down; '@' and 0xB0 are a
// degree ring, every byte without a glyph a filled box.
std::array<std::array<std::uint8_t, 10>, 256> build_table() {
  std::array<std::array<std::uint8_t, 10>, 256> table{};
  for (int b = 0; b < 256; ++b) {
    auto& g = table[b];
    if (!drawn_glyph(static_cast<unsigned char>(b))) {
      // 0x7c sets the five columns that the glyphs use, so a box keeps the same blank margin to
      // its neighbours as a letter.
      g.fill(0x7c);
      continue;
    }
    const auto& src = *ombrix_render::text::bitmap_glyph(static_cast<char32_t>(b));
    for (int r = 0; r < 8; ++r) {
      std::uint8_t row = 0;
      for (int j = 0; j < 5; ++j) {
        // The source keeps its leftmost column in bit 0, the table in bit 6, so the row is
        // mirrored: 0x11, the two outer columns, becomes 0x44.
        if (src[r] >> j & 1) row |= static_cast<std::uint8_t>(0x40 >> j);
      }
      // Eight source rows land on rows 1 to 8; rows 0 and 9 stay blank as spacing between lines.
      g[r + 1] = row;
    }
  }
  // These entries are assigned after the loop because they replace what it stored, for '@' and
  // 0xB0 the filled box.
  table['A'] = {0x00, 0x10, 0x28, 0x44, 0x44, 0x7c, 0x44, 0x44, 0x00, 0x00};
  table[','] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x10, 0x20, 0x00};  // tail below the baseline
  table['@'] = table[0xb0] = {0x10, 0x28, 0x10, 0, 0, 0, 0, 0, 0, 0};
  return table;
}

// -9999 marks a missing value, with a tolerance of 1: -9998.5 counts as missing, -9997 is printed.
// number() shows both missing and non-finite values as "M".
bool printable(double v) { return std::isfinite(v) && std::fabs(v + 9999.0) > 1.0; }

std::string number(double v, int decimals) { return printable(v) ? fmt::format("{:.{}f}", v, decimals) : "M"; }

// The result is exactly n bytes long, which keeps the columns aligned; a longer string keeps its
// first n bytes.
std::string fit_right(std::string s, std::size_t n) {
  if (s.size() >= n) return s.substr(0, n);
  return std::string(n - s.size(), ' ') + s;
}

std::string fit_left(std::string s, std::size_t n) {
  if (s.size() >= n) return s.substr(0, n);
  return s + std::string(n - s.size(), ' ');
}

// Threshold colours: the first bound reached, from the highest.
Word graded(double v, std::initializer_list<std::pair<double, Word>> steps) {
  // The steps must be listed from the highest bound down, since the first match wins: with 4000,
  // 3000, 2000 a value of 3500 takes the colour of 3000. A missing -9999 reaches none of the
  // bounds used here and stays white.
  if (!std::isfinite(v)) return kWhite;
  for (const auto& [bound, color] : steps) {
    if (v >= bound) return color;
  }
  return kWhite;
}

// Holds only a reference, so the buffer must outlive the Table. It turns column positions into
// draw_str calls on the 12 pixel cell.
class Table {
 public:
  explicit Table(PixelBuf& buf) : b_(buf) {}

  void text(std::string_view s, std::int64_t x, std::int64_t y, Word color) { b_.draw_str(s, x, y, color); }
  // A field of n characters whose right edge is at `right`.
  void field(const std::string& s, std::size_t n, std::int64_t right, std::int64_t y, Word color) {
    // The left edge follows from the right one: 5 characters ending at 172 start at 172 - 60 =
    // 112. It is held at 0 so that a field does not start off the left edge.
    b_.draw_str(fit_right(s, n), std::max<std::int64_t>(right - 12 * std::int64_t(n), 0), y, color);
  }
  void label(const std::string& s, std::size_t n, std::int64_t x, std::int64_t y, Word color) {
    b_.draw_str(fit_left(s, n), x, y, color);
  }
  void thin(std::int64_t x0, std::int64_t x1, std::int64_t y) {
    // A line below the image would have each of its pixels rejected by put, so the loop is
    // skipped.
    if (b_.height <= y) return;
    for (std::int64_t x = x0; x <= x1; ++x) b_.put(x, y, kUnit);
  }

 private:
  PixelBuf& b_;
};

}  // namespace

// The table is built on the first call and kept; C++ makes that initialisation happen once even
// when threads race to it. An unsigned char index covers exactly the 256 entries.
std::array<std::uint8_t, 10> table_glyph(unsigned char byte) {
  static const auto kTable = build_table();
  return kTable[byte];
}

PixelBuf::PixelBuf(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
  // The product is taken in 64 bits and checked before any memory is requested; 70000 x 70000
  // would already wrap in 32 bits.
  const std::uint64_t count = std::uint64_t{w} * h;
  if (count > kMaxTablePixels) {
    throw std::length_error(fmt::format("table of {} x {} pixels exceeds the limit of {} pixels", w, h,
                                        kMaxTablePixels));
  }
  data.resize(count * 4);
  // resize leaves zeros, so setting each fourth byte turns the image into opaque black.
  for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 255;
}

// Pixels outside the image are dropped, which lets the text and line code draw across any edge.
// The coordinates are signed 64-bit, so a negative one is caught instead of wrapping to a large
// index.
void PixelBuf::put(std::int64_t x, std::int64_t y, Word color) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = data.data() + (std::uint64_t(y) * width + std::uint64_t(x)) * 4;
  p[0] = static_cast<std::uint8_t>(color);
  p[1] = static_cast<std::uint8_t>(color >> 8);
  p[2] = static_cast<std::uint8_t>(color >> 16);
  p[3] = static_cast<std::uint8_t>(color >> 24);
}

// Unlike put, this does no bounds check: x and y must lie inside the image.
Word PixelBuf::get(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = data.data() + (std::uint64_t(y) * width + x) * 4;
  return Word{p[0]} | Word{p[1]} << 8 | Word{p[2]} << 16 | Word{p[3]} << 24;
}

std::int64_t PixelBuf::draw_str(std::string_view text, std::int64_t x, std::int64_t y, Word color) {
  // Reading the bytes as unsigned char keeps those above 0x7f as table indices 128 to 255. A
  // multi-byte UTF-8 character takes one cell for each byte.
  for (unsigned char byte : text) {
    // Cells past the right or bottom edge are skipped as a whole, but x still advances, so the
    // returned end position does not depend on clipping. Cells partly off the left or top are
    // trimmed in put.
    if (x < std::int64_t{width} && y < std::int64_t{height}) {
      const auto g = table_glyph(byte);
      for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 6; ++c) {
          if ((g[r] & (0x80 >> c)) == 0) continue;
          for (int dy = 0; dy < 2; ++dy) {
            // Each glyph bit becomes a 2 x 2 block, which makes 6 x 10 bits into the 12 x 20 cell.
            // Clear bits draw nothing, so the background shows through.
            for (int dx = 0; dx < 2; ++dx) put(x + 2 * c + dx, y + 2 * r + dy, color);
          }
        }
      }
    }
    x += 12;
  }
  return x;
}

void PixelBuf::hline_thick(std::int64_t x0, std::int64_t x1, std::int64_t y, Word color) {
  const std::int64_t from = std::min(x0, x1);
  // Both ends are inclusive and may come in either order. They are cut to the image before the
  // loop so that a far-off end does not cost a long run of rejected pixels.
  const std::int64_t to = std::min<std::int64_t>(std::max(x0, x1), std::int64_t{width} - 1);
  if (from >= std::int64_t{width}) return;
  for (std::int64_t row = y; row <= y + 1; ++row) {
    if (row < 0 || row >= height) continue;
    for (std::int64_t x = std::max<std::int64_t>(from, 0); x <= to; ++x) put(x, row, color);
  }
}

PixelBuf render_sized(const ParamTableData& d, std::uint32_t width, std::uint32_t height) {
  PixelBuf buf(width, height);
  if (width == 0 || height == 0) return buf;
  Table t(buf);
  // Three columns starting at 16, 33 % and 66 % of the width. The positions inside a column are
  // fixed in pixels: at width 2400, c2 is 792, and the first rule ends at c2 - 20 = 772, just
  // where the EL field ends.
  const std::int64_t c1 = 16, c2 = std::int64_t{width} * 33 / 100, c3 = std::int64_t{width} * 33 / 50;

  // Parcels.
  t.text("PARCELS", c1, 6, kCyan);
  buf.hline_thick(c1, c2 - 20, 30, kRule);
  // Each number heading is placed so that it ends where its field does: "CAPE" at 268 plus 4 x 12
  // gives 316, the right edge used for p.cape below. Move a heading and its field together.
  const std::pair<const char*, int> parcel_heads[] = {{"PCL", 16},  {"ECAPE", 112}, {"NCAPE", 184}, {"CAPE", 268},
                                                      {"3CAPE", 328}, {"6CAPE", 400}, {"CINH", 484},  {"LCL", 568},
                                                      {"LFC", 652},  {"EL", 748}};
  for (const auto& [s, x] : parcel_heads) t.text(s, x, 34, kCyan);
  for (int x : {124, 196, 268, 340, 412, 484}) t.text("J/kg", x, 58, kUnit);
  for (int x : {592, 676, 760}) t.text("m", x, 58, kUnit);
  t.thin(c1, c2 - 20, 82);
  std::int64_t y = 85;
  for (const auto& p : d.parcels) {
    t.label(p.label, 7, c1, y, kWhite);
    t.field(number(p.ecape, 0), 5, 172, y, kWhite);
    t.field(number(p.ncape, 1), 5, 244, y, kWhite);
    t.field(number(p.cape, 0), 5, 316, y, graded(p.cape, {{4000, kRed}, {3000, kOrange}, {2000, kYellow}}));
    t.field(number(p.cape_0_3km, 0), 5, 388, y, kWhite);
    t.field(number(p.cape_0_6km, 0), 5, 460, y, kWhite);
    t.field(number(p.cinh, 0), 5, 532, y, kWhite);
    t.field(number(p.lcl, 0), 5, 604, y, kWhite);
    t.field(number(p.lfc, 0), 5, 688, y, kWhite);
    t.field(number(p.el, 0), 5, 772, y, kWhite);
    // Rows are 24 pixels apart: 20 for the cell and 4 of space.
    y += 24;
  }

  // Shear and helicity.
  t.text("SHEAR / HELICITY", c2, 6, kCyan);
  buf.hline_thick(c2, c3 - 20, 30, kRule);
  const std::pair<const char*, int> shear_heads[] = {{"Layer", 0},   {"EHI", 192},   {"SRH", 264},
                                                     {"Shear", 312}, {"MnWnd", 384}, {"SRWind", 468}};
  for (const auto& [s, x] : shear_heads) t.text(s, c2 + x, 34, kCyan);
  t.text("m2/s2", c2 + 240, 58, kUnit);
  t.text("kts", c2 + 336, 58, kUnit);
  t.text("kts", c2 + 408, 58, kUnit);
  t.text("deg/kt", c2 + 468, 58, kUnit);
  t.thin(c2, c3 - 20, 82);
  y = 85;
  for (const auto& r : d.shear_rows) {
    t.label(r.label, 13, c2, y, kWhite);
    t.field(number(r.ehi, 1), 5, c2 + 228, y, kWhite);
    t.field(number(r.srh, 0), 5, c2 + 300, y, graded(r.srh, {{400, kRed}, {200, kOrange}, {100, kYellow}}));
    t.field(number(r.shear, 0), 5, c2 + 372, y, graded(r.shear, {{60, kRed}, {40, kYellow}}));
    t.field(number(r.mean_wind, 0), 5, c2 + 444, y, kWhite);
    // If either part is missing the whole entry is a single "M", not a mix such as "M/25". Seven
    // characters hold the longest usual form, "270/100".
    const std::string srw = printable(r.srw_dir) && printable(r.srw_speed)
                                ? number(r.srw_dir, 0) + "/" + number(r.srw_speed, 0)
                                : std::string("M");
    t.field(srw, 7, c2 + 540, y, kWhite);
    y += 24;
  }

  // Indices.
  t.text("INDICES", c3, 6, kCyan);
  buf.hline_thick(c3, std::int64_t{width} - 16, 30, kRule);
  const struct {
    const char* label;
    double value;
    int decimals;
  } left[] = {{"PW (in)", d.pw_in, 2},    {"MeanW g/kg", d.mean_w, 1}, {"SfcRH %", d.sfc_rh, 0},
              {"LowRH %", d.low_rh, 0},   {"MidRH %", d.mid_rh, 0},    {"DGZRH %", d.dgz_rh, 0},
              {"FrzLvl m", d.frz_lvl, 0}, {"WBZ m", d.wbz, 0},         {"MU MPL m", d.mu_mpl, 0},
              {"3km Theta", d.theta_3km, 0}, {"LCL Tmp C", d.lcl_temp, 1}, {"0-3km CAPE", d.cape_0_3km, 0}};
  for (std::size_t j = 0; j < std::size(left); ++j) {
    const std::int64_t ry = 34 + 24 * std::int64_t(j);
    t.text(left[j].label, c3, ry, kCyan);
    t.field(number(left[j].value, left[j].decimals), 7, c3 + 192, ry, kWhite);
  }
  const struct {
    const char* label;
    double value;
    int decimals;
    Word color;
  } right[] = {{"K-Index", d.k_index, 1, kWhite}, {"TotTots", d.tot_tots, 1, kWhite}, {"TEI", d.tei, 1, kWhite},
               {"TEHI", d.tehi, 1, kWhite},       {"TTS", d.tts, 1, kWhite},           {"ConvT", d.conv_t, 1, kWhite},
               {"MaxT", d.max_t, 1, kWhite},      {"DCAPE", d.dcape, 0, kWhite},       {"DwnT", d.dwn_t, 1, kWhite},
               {"MMP", d.mmp, 2, kWhite},         {"SigSvr", d.sig_svr, 0, kYellow},   {"ESP", d.esp, 1, kWhite},
               {"WNDG", d.wndg, 1, kWhite}};
  // Thirteen rows end at 322 + 20 = 342, just above the COMPOSITES heading at 354. A fourteenth
  // row would start at 346 and run into it.
  for (std::size_t j = 0; j < std::size(right); ++j) {
    const std::int64_t ry = 34 + 24 * std::int64_t(j);
    t.text(right[j].label, c3 + 216, ry, kCyan);
    t.field(number(right[j].value, right[j].decimals), 7, c3 + 408, ry, right[j].color);
  }

  // Storm motions below the parcels.
  const std::int64_t y0 = 85 + 24 * std::int64_t(d.parcels.size());
  t.text("STORM MOTIONS", c1, y0 + 8, kCyan);
  buf.hline_thick(c1, c2 - 20, y0 + 32, kRule);
  t.text("Motion", 16, y0 + 36, kCyan);
  t.text("Dir", 244, y0 + 36, kCyan);
  t.text("Spd kts", 304, y0 + 36, kCyan);
  t.thin(c1, c2 - 20, y0 + 60);
  // The labels follow the order of d.storm_motions, whose pairs hold direction first and speed
  // second.
  const char* motion_labels[4] = {"Bunkers R", "Bunkers L", "Corfidi DN", "Corfidi UP"};
  for (int i = 0; i < 4; ++i) {
    const std::int64_t ry = y0 + 63 + 24 * i;
    t.text(motion_labels[i], 16, ry, kWhite);
    t.field(number(d.storm_motions[i].first, 0), 4, 280, ry, kWhite);
    t.field(number(d.storm_motions[i].second, 0), 4, 388, ry, kWhite);
  }
  t.text(fmt::format("1km: {}/{} kt  6km: {}/{} kt", number(d.wind_1km_dir, 0), number(d.wind_1km_spd, 0),
                     number(d.wind_6km_dir, 0), number(d.wind_6km_spd, 0)),
         16, y0 + 163, kGreen);

  // Lapse rates below the shear rows.
  const std::int64_t y1 = 85 + 24 * std::int64_t(d.shear_rows.size());
  t.text("LAPSE RATES (C/km)", c2, y1 + 8, kCyan);
  buf.hline_thick(c2, c3 - 20, y1 + 32, kRule);
  y = y1 + 36;
  for (const auto& r : d.lapse_rates) {
    t.label(r.label, 12, c2, y, kWhite);
    t.field(number(r.value, 1), 5, c2 + 228, y, graded(r.value, {{9, kRed}, {8, kOrange}, {7, kYellow}}));
    y += 24;
  }

  // Composites below the indices.
  t.text("COMPOSITES", c3, 354, kCyan);
  buf.hline_thick(c3, std::int64_t{width} - 16, 378, kRule);
  // graded would return white for a non-finite value; the two STP rows show their "M" in yellow
  // instead. A finite value below 1 is still white.
  auto stp_color = [](double v) {
    return std::isfinite(v) ? graded(v, {{4, kRed}, {2, kOrange}, {1, kYellow}}) : kYellow;
  };
  const struct {
    const char* label;
    double value;
    Word color;
  } composites[] = {{"STP(cin)", d.stp_cin, stp_color(d.stp_cin)},
                    {"STP(fix)", d.stp_fixed, stp_color(d.stp_fixed)},
                    {"SHIP", d.ship, graded(d.ship, {{2, kRed}, {1, kYellow}})},
                    {"Supercell", d.scp, graded(d.scp, {{8, kRed}, {4, kOrange}, {1, kYellow}})},
                    {"DCP", d.dcp, kWhite},
                    {"LHP", d.lhp, kWhite},
                    {"BRN Shear", d.brn_shear, kWhite}};
  for (std::size_t k = 0; k < std::size(composites); ++k) {
    const std::int64_t ry = 382 + 24 * std::int64_t(k);
    t.text(composites[k].label, c3, ry, kCyan);
    t.field(number(composites[k].value, 1), 7, c3 + 228, ry, composites[k].color);
  }

  // The column dividers run the full height, 10 pixels left of each column, in the gap the rules
  // leave by stopping 20 pixels short.
  for (std::uint32_t row = 0; row < height; ++row) {
    buf.put(c2 - 10, row, kUnit);
    buf.put(c3 - 10, row, kUnit);
  }
  return buf;
}

}  // namespace sondrix::render::param_table
