// The render pipeline: layout, projected pixel table, data rectangle, static
// base (cached across threads), variable layers, chrome and colour bar.
#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "ombrix_core/shared_list.hpp"
#include "image/pixel_pool.hpp"
#include "image/row_bands.hpp"
#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/text.hpp"
#include "render/banded_triangles.hpp"
#include "render/centre_test.hpp"
#include "render/pixel_coverage.hpp"
#include "render/static_base_use.hpp"

namespace ombrix_render::render {
namespace {

// ---- caches ----

struct PixelTableKey {
  std::size_t nx = 0, ny = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t extent_bits[4] = {};
  ombrix_core::SharedDoubles x, y;
  SeamCells seam_cells;  // the coverage box below depends on them
};

// Render threads drawing the same grid on the same frame share one entry: the
// table, the box and the coverage are the same for all of them, and a batch
// drawing on several threads would otherwise hold and compute a copy of each
// per thread. The key and table never change once the entry is made; the rest
// is filled in under the entry's mutex.
struct PixelTableEntry {
  PixelTableKey key;
  std::shared_ptr<const ProjectedPixelTable> table;
  std::mutex mutex;
  // The shrunk coverage box of this table (before the inset), once computed:
  // the coverage mask depends only on the table and the frame size, both in the key.
  std::optional<std::optional<DataRect>> covered_box;
  // Maps filled from this table, and the pixel coverage of its triangles once
  // a second map asks for it.
  std::size_t filled_maps = 0;
  std::shared_ptr<const PixelCoverage> coverage;
};

// Static bases (canvas, map background and basemap polygons) by the hash of
// what they are drawn from. The maps of a batch use a few dozen bases, each by
// many maps spread over the render threads; a base kept per thread was drawn
// again whenever a thread moved between domains or grids. One cache for all
// threads, most recently used first, holds about one base per render thread.
// A base is drawn once: a thread asking for one that another is drawing waits
// for it.
class StaticBaseCache {
 public:
  // A copy of the base for `hash`, or null when the caller is to draw it and
  // then call `finish` (or `abandon` when drawing fails).
  std::shared_ptr<const RgbaImage> find_or_claim(std::uint64_t hash) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.hash == hash; });
      if (it == entries_.end()) {
        entries_.push_front({hash, nullptr});
        return nullptr;
      }
      if (it->image) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->image;
      }
      drawn_.wait(lock);
    }
  }

  void finish(std::uint64_t hash, const RgbaImage& base) {
    auto image = std::make_shared<RgbaImage>(image::pooled_copy(base));
    std::vector<std::shared_ptr<RgbaImage>> evicted;
    {
      const std::lock_guard lock(mutex_);
      for (auto& e : entries_) {
        if (e.hash == hash && !e.image) e.image = std::move(image);
      }
      // Bases still being drawn are not counted against the capacity.
      std::size_t held = 0;
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->image && ++held > capacity()) {
          evicted.push_back(std::move(it->image));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    drawn_.notify_all();
    for (auto& e : evicted) {
      if (e.use_count() == 1) image::recycle(std::move(*e));
    }
  }

  void use() {
    const std::lock_guard lock(mutex_);
    ++users_;
  }

  // The last map being drawn is done: all bases but the latest drawn go.
  // Whether this was the last map.
  bool unuse() {
    std::vector<std::shared_ptr<RgbaImage>> freed;  // freed after the lock is let go
    {
      const std::lock_guard lock(mutex_);
      if (users_ > 0 && --users_ > 0) return false;
      bool kept = false;
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->image && std::exchange(kept, true)) {
          freed.push_back(std::move(it->image));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    return true;
  }

  void abandon(std::uint64_t hash) {
    {
      const std::lock_guard lock(mutex_);
      entries_.remove_if([&](const Entry& e) { return e.hash == hash && !e.image; });
    }
    drawn_.notify_all();
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::shared_ptr<RgbaImage> image;  // null while a thread draws it
  };

  static std::size_t capacity() {
    return static_cast<std::size_t>(std::clamp(oneapi::tbb::this_task_arena::max_concurrency(), 4, 8));
  }

  std::mutex mutex_;
  std::condition_variable drawn_;
  std::list<Entry> entries_;
  std::size_t users_ = 0;
};

// Each cache is borrowed for one lookup or update; a nested borrow would mean a
// render inside a render on this thread, which the entry points refuse.
thread_local std::shared_ptr<PixelTableEntry> PROJECTED_PIXEL_CACHE;
StaticBaseCache STATIC_BASES;

// The pixel table entries some thread's cache holds, for another thread to take
// up. Weak references: an entry goes when the last thread holding it moves on to
// another grid or ends.
std::mutex SHARED_PIXEL_TABLES_MUTEX;
std::vector<std::weak_ptr<PixelTableEntry>> SHARED_PIXEL_TABLES;
// The entries used last, most recent first, kept even while no thread holds
// them: a batch's threads move between the grids of a domain (a window, the
// whole grid, a cropped grid), and an entry let go when its last thread moved
// on was made again, with its coverage, by the next map of that grid. An entry
// whose grid nobody else holds any more (its batch is done) is let go at the
// next lookup, and no more than kKeptPixelTables are kept.
constexpr std::size_t kKeptPixelTables = 8;
std::deque<std::shared_ptr<PixelTableEntry>> KEPT_PIXEL_TABLES;

// Under SHARED_PIXEL_TABLES_MUTEX.
void keep_pixel_table(const std::shared_ptr<PixelTableEntry>& entry) {
  std::erase_if(KEPT_PIXEL_TABLES, [&](const auto& kept) { return kept == entry || kept->key.x.holders() == 1; });
  KEPT_PIXEL_TABLES.push_front(entry);
  if (KEPT_PIXEL_TABLES.size() > kKeptPixelTables) KEPT_PIXEL_TABLES.pop_back();
}

std::array<std::uint64_t, 4> extent_bits(const Extent& e) {
  return {std::bit_cast<std::uint64_t>(e.x_min), std::bit_cast<std::uint64_t>(e.x_max),
          std::bit_cast<std::uint64_t>(e.y_min), std::bit_cast<std::uint64_t>(e.y_max)};
}

bool key_matches(const PixelTableKey& k, const overlay::ProjectedGrid& g, const MapFrame& f, const Extent& e) {
  const auto bits = extent_bits(e);
  return k.nx == g.nx && k.ny == g.ny && k.width == f.width && k.height == f.height &&
         std::equal(bits.begin(), bits.end(), k.extent_bits) && k.x == g.x && k.y == g.y &&
         k.seam_cells == g.seam_cells;
}

ProjectedPixelTable compute_pixel_table(const overlay::ProjectedGrid& g, const MapFrame& f, const Extent& e) {
  const std::size_t n = std::min(g.x.size(), g.y.size());
  ProjectedPixelTable table(n);
  const double dx = e.x_max - e.x_min, dy = e.y_max - e.y_min;
  if (!(std::abs(dx) >= 1e-12) || !(std::abs(dy) >= 1e-12)) return table;
  const double W1 = f.width == 0 ? 0.0 : double(f.width - 1), H1 = f.height == 0 ? 0.0 : double(f.height - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double fx = (g.x[i] - e.x_min) / dx;
    const double fy = 1.0 - (g.y[i] - e.y_min) / dy;
    if (!(fx >= -0.1 && fx <= 1.1 && fy >= -0.1 && fy <= 1.1)) continue;
    const double px = fx * W1, py = fy * H1;
    if (px >= 0 && px < f.width && py >= 0 && py < f.height) table[i] = {px, py};
  }
  return table;
}

std::shared_ptr<const ProjectedPixelTable> projected_pixel_table(const overlay::ProjectedGrid& g, const MapFrame& f,
                                                                 const Extent& e) {
  auto& cache = PROJECTED_PIXEL_CACHE;
  if (cache && key_matches(cache->key, g, f, e)) return cache->table;
  cache.reset();  // this thread's entry for another grid may go before a new one is made
  const std::lock_guard lock(SHARED_PIXEL_TABLES_MUTEX);
  for (auto it = SHARED_PIXEL_TABLES.begin(); it != SHARED_PIXEL_TABLES.end();) {
    auto entry = it->lock();
    if (!entry) {
      it = SHARED_PIXEL_TABLES.erase(it);
      continue;
    }
    if (key_matches(entry->key, g, f, e)) {
      keep_pixel_table(entry);
      cache = std::move(entry);
      return cache->table;
    }
    ++it;
  }
  auto entry = std::make_shared<PixelTableEntry>();
  entry->table = std::make_shared<const ProjectedPixelTable>(compute_pixel_table(g, f, e));
  entry->key = PixelTableKey{g.nx, g.ny, f.width, f.height, {}, g.x, g.y, g.seam_cells};
  const auto bits = extent_bits(e);
  std::copy(bits.begin(), bits.end(), entry->key.extent_bits);
  SHARED_PIXEL_TABLES.push_back(entry);
  keep_pixel_table(entry);
  cache = std::move(entry);
  return cache->table;
}

// ---- data rectangle ----

RgbaImage coverage_mask(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny, std::size_t nx,
                        const MapFrame& f) {
  RgbaImage mask = RgbaImage::transparent(f.width, f.height);
  if (ny > 1 && nx > 1 && px.size() == ny * nx) {
    for_each_grid_triangle_in_bands(
        px, seam, nx, ny, mask.height, [&](std::size_t a, std::size_t b, std::size_t c, rasterize::RowSpan rows) {
          if (!may_cover_pixel_centre(px[a].x, px[a].y, px[b].x, px[b].y, px[c].x, px[c].y)) return;
          rasterize::rasterize_mask_triangle(mask, {px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[c].x, px[c].y}, rows);
        });
  }
  return mask;
}

std::optional<DataRect> coverage_bounds(const RgbaImage& mask) {
  std::optional<DataRect> box;
  for (std::uint32_t y = 0; y < mask.height; ++y) {
    for (std::uint32_t x = 0; x < mask.width; ++x) {
      if (mask.at(x, y)[3] < 128) continue;
      if (!box) {
        box = DataRect{x, x, y, y};
      } else {
        box->min_x = std::min(box->min_x, x);
        box->max_x = std::max(box->max_x, x);
        box->min_y = std::min(box->min_y, y);
        box->max_y = std::max(box->max_y, y);
      }
    }
  }
  return box;
}

// One pass of shrinking the box to rows and columns at least 90 % covered.
std::optional<DataRect> shrink_pass(const RgbaImage& mask, DataRect b) {
  const std::uint32_t tx = std::max<std::uint32_t>((sat_sub(b.max_x, b.min_x) + 1) * 9 / 10, 1);
  if (b.min_y > b.max_y) return std::nullopt;
  std::optional<std::uint32_t> top, bottom, left, right;
  for (std::uint32_t y = b.min_y; y <= b.max_y; ++y) {
    if (row_coverage_count(mask, y, b.min_x, b.max_x) >= tx) {
      top = y;
      break;
    }
  }
  if (!top) return std::nullopt;
  for (std::uint32_t y = b.max_y + 1; y-- > b.min_y;) {
    if (row_coverage_count(mask, y, b.min_x, b.max_x) >= tx) {
      bottom = y;
      break;
    }
  }
  if (!bottom || *bottom <= *top) return std::nullopt;
  const std::uint32_t ty = std::max<std::uint32_t>((*bottom - *top + 1) * 9 / 10, 1);
  if (b.min_x > b.max_x) return std::nullopt;
  for (std::uint32_t x = b.min_x; x <= b.max_x; ++x) {
    if (col_coverage_count(mask, x, *top, *bottom) >= ty) {
      left = x;
      break;
    }
  }
  if (!left) return std::nullopt;
  for (std::uint32_t x = b.max_x + 1; x-- > b.min_x;) {
    if (col_coverage_count(mask, x, *top, *bottom) >= ty) {
      right = x;
      break;
    }
  }
  if (!right || *left >= *right) return std::nullopt;
  return DataRect{*left, *right, *top, *bottom};
}

std::uint64_t covered_pixels(const RgbaImage& mask, const DataRect& b) {
  std::uint64_t n = 0;
  for (std::uint32_t y = b.min_y; y <= b.max_y; ++y) n += row_coverage_count(mask, y, b.min_x, b.max_x);
  return n;
}

std::optional<DataRect> covered_box(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny,
                                    std::size_t nx, const MapFrame& f) {
  RgbaImage mask = coverage_mask(px, seam, ny, nx, f);
  const auto bounds = coverage_bounds(mask);
  auto box = bounds;
  for (int pass = 0; pass < 3 && box; ++pass) box = shrink_pass(mask, *box);
  // Data that ends inside its frame along a slanted or curved edge (a satellite scan
  // that covers only part of the map's box) has few rows and columns 90 % covered: the
  // shrunk box would be a thin strip of the map that hides most of the data. Such a map
  // keeps the whole extent of its data instead.
  if (box && 2 * covered_pixels(mask, *box) < covered_pixels(mask, *bounds)) box = bounds;
  image::recycle(std::move(mask));
  return box;
}

std::optional<DataRect> data_rectangle(const std::shared_ptr<const ProjectedPixelTable>& table, const SeamCells& seam,
                                       std::size_t ny, std::size_t nx, const MapFrame& f, std::uint32_t inset) {
  auto& cache = PROJECTED_PIXEL_CACHE;
  std::optional<DataRect> box;
  if (cache && cache->table == table) {
    // Found once per entry: threads sharing it wait for the first one's box.
    const std::lock_guard lock(cache->mutex);
    if (!cache->covered_box) cache->covered_box = covered_box(*table, seam, ny, nx, f);
    box = *cache->covered_box;
  } else {
    box = covered_box(*table, seam, ny, nx, f);
  }
  if (!box || inset > std::uint32_t{INT32_MAX}) return std::nullopt;
  const std::uint32_t twice = sat_mul(2, inset);
  if (!(box->max_x > sat_add(box->min_x, twice) && box->max_y > sat_add(box->min_y, twice))) return std::nullopt;
  return DataRect{box->min_x + inset, box->max_x - inset, box->min_y + inset, box->max_y - inset};
}

}  // namespace

std::shared_ptr<const PixelCoverage> cached_pixel_coverage(const ProjectedPixelTable& table, const SeamCells& seam,
                                                           std::size_t ny, std::size_t nx, std::uint32_t width,
                                                           std::uint32_t height) {
  auto& cache = PROJECTED_PIXEL_CACHE;
  if (!cache || cache->table.get() != &table) return nullptr;
  // The key holds the frame's size; a raster of another size is not this frame's.
  if (cache->key.width != width || cache->key.height != height) return nullptr;
  const std::lock_guard lock(cache->mutex);
  if (cache->coverage) return cache->coverage;
  if (cache->filled_maps++ == 0) return nullptr;
  if (auto coverage = pixel_coverage(table, seam, ny, nx, width, height)) {
    cache->coverage = std::make_shared<const PixelCoverage>(std::move(*coverage));
  }
  return cache->coverage;
}

namespace {

// ---- static base ----

struct Hasher {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  template <class T>
  void put(const T& v) {
    bytes(&v, sizeof v);
  }
};

std::uint64_t static_base_hash(const RenderOpts& o, const MapFrame& f, Rgba canvas_color, Rgba map_color,
                               const std::optional<DataRect>& rect) {
  Hasher h;
  h.put(o.width);
  h.put(o.height);
  h.put(f.x);
  h.put(f.y);
  h.put(f.width);
  h.put(f.height);
  h.put(canvas_color);
  h.put(map_color);
  h.put(o.domain_frame.has_value());
  if (o.domain_frame) h.put(o.domain_frame->clear_outside);
  h.put(rect.has_value());
  if (rect) h.put(*rect);
  h.put(o.projected_extent.has_value());
  if (o.projected_extent) h.put(extent_bits(*o.projected_extent));
  h.put(o.basemap_polygons.size());
  for (const auto& p : o.basemap_polygons) {
    h.put(p.color);
    h.put(p.style);
    h.put(p.rings.size());
    for (const auto& ring : p.rings) {
      h.put(ring.size());
      if (!ring.empty()) h.bytes(ring.data(), ring.size() * sizeof(ring[0]));
    }
  }
  return h.h;
}

void fill_rect(RgbaImage& canvas, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, Rgba c) {
  x1 = std::min<std::uint64_t>(x1, canvas.width);
  y1 = std::min<std::uint64_t>(y1, canvas.height);
  if (y0 >= y1) return;
  image::for_each_row_band(std::uint32_t(y1 - y0), canvas.width, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint64_t y = y0 + first; y < y0 + end; ++y) {
      for (std::uint64_t x = x0; x < x1; ++x) canvas.put(std::uint32_t(x), std::uint32_t(y), c);
    }
  });
}

struct StaticBase {
  RgbaImage canvas;
  StageMillis background_ms = 0, polygon_fill_ms = 0;
};

StaticBase static_base(const RenderOpts& o, const MapFrame& f, Rgba canvas_color, Rgba map_color,
                       const std::optional<DataRect>& rect, const ClipRect& clip) {
  const std::uint64_t hash = static_base_hash(o, f, canvas_color, map_color, rect);
  if (const auto kept = STATIC_BASES.find_or_claim(hash)) return {image::pooled_copy(*kept), 0, 0};
  StaticBase out;
  try {
    // Isolated: while its bands run this thread takes no other map, which could
    // wait for the very base it is drawing.
    oneapi::tbb::this_task_arena::isolate([&] {
      std::uint64_t t = monotonic_ns();
      out.canvas = RgbaImage::filled(o.width, o.height, canvas_color);
      const bool clear_outside = rect && o.domain_frame && o.domain_frame->clear_outside;
      if (clear_outside) {
        fill_rect(out.canvas, std::uint64_t{f.x} + rect->min_x, std::uint64_t{f.y} + rect->min_y,
                  std::uint64_t{f.x} + rect->max_x + 1, std::uint64_t{f.y} + rect->max_y + 1, map_color);
      } else {
        fill_rect(out.canvas, f.x, f.y, std::uint64_t{f.x} + f.width, std::uint64_t{f.y} + f.height, map_color);
      }
      out.background_ms = elapsed_ms(t);
      t = monotonic_ns();
      if (o.projected_extent) {
        draw_projected_polygons(out.canvas, f, *o.projected_extent, o.basemap_polygons,
                                static_cast<std::uint8_t>(o.presentation.mode), clip);
      }
      out.polygon_fill_ms = elapsed_ms(t);
    });
    STATIC_BASES.finish(hash, out.canvas);
  } catch (...) {
    STATIC_BASES.abandon(hash);
    throw;
  }
  return out;
}

// ---- chrome ----

std::uint32_t chrome_line_height(std::uint32_t size_class) {
  const auto& fonts = text::fonts();
  const double regular_px = double(size_class - 1) * 4 + 12, bold_px = double(size_class - 1) * 4 + 15;
  const std::uint32_t bitmap = std::max<std::uint32_t>(sat_mul(8, size_class), 12);
  const std::uint32_t r = fonts.regular ? text::line_height(*fonts.regular, regular_px) : bitmap;
  const text::Font* bold = fonts.bold ? fonts.bold.get() : fonts.regular.get();
  const std::uint32_t b = bold ? text::line_height(*bold, bold_px) : bitmap;
  return std::max(r, b);
}

std::string trim_space(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

std::optional<std::string> subtitle_line(const RenderOpts& o) {
  std::string line;
  for (const auto* part : {&o.subtitle_left, &o.subtitle_center, &o.subtitle_right}) {
    if (!*part) continue;
    const std::string t = trim_space(**part);
    if (t.empty()) continue;
    if (!line.empty()) line += " | ";
    line += t;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// The title and subtitle line as drawn in a band of `band` pixels, and the
// size class they are set in.
struct TitleBandText {
  std::uint32_t size_class = 0;
  std::optional<std::string> title, subtitle;
  std::uint32_t subtitle_width = 0;
};

// The subtitle line takes at most two fifths of the band when there is a title
// and the title the rest less a gap, each shortened with "..." to its share.
TitleBandText title_band_at(const std::optional<std::string>& title, const std::optional<std::string>& sub,
                            std::uint32_t band, std::uint32_t size) {
  TitleBandText out;
  out.size_class = size;
  const std::uint32_t cls = std::max<std::uint32_t>(size, 1);
  if (sub) {
    const std::uint32_t max_w = title ? std::max<std::uint32_t>(2 * std::uint64_t{band} / 5, 1) : std::max(band, 1u);
    out.subtitle = ellipsize_text_to_width(*sub, max_w, size, false);
    out.subtitle_width = text::measure_text(*out.subtitle, size, false, 1.0f);
  }
  if (title) {
    const std::uint32_t title_w = (sub && out.subtitle_width != 0)
                                      ? std::max<std::uint32_t>(sat_sub(sat_sub(band, out.subtitle_width), sat_mul(14, cls)), 1)
                                      : std::max(band, 1u);
    out.title = ellipsize_text_to_width(*title, title_w, size, true);
  }
  return out;
}

// A title that does not fit the band at the layout's size class is set one
// class smaller at a time, down to the smallest, before it is shortened: on a
// narrow canvas "..." would otherwise leave only the first word of the title,
// and the map could not be told from its neighbours.
TitleBandText fit_title_band(const std::optional<std::string>& title, const std::optional<std::string>& sub,
                             std::uint32_t band, std::uint32_t size_class) {
  TitleBandText out = title_band_at(title, sub, band, size_class);
  for (std::uint32_t size = size_class; title && out.title != title && size > 1;) {
    out = title_band_at(title, sub, band, --size);
  }
  return out;
}

void draw_chrome(RgbaImage& canvas, const RenderOpts& o, const RenderLayout& L, const std::optional<DataRect>& rect) {
  const MapFrame f{L.map_x, L.map_y, L.map_width, L.map_height};
  const std::uint32_t cls = std::max<std::uint32_t>(L.text_size_class, 1);
  std::uint32_t left, right, title_y, subtitle_y;
  if (rect && o.domain_frame && o.domain_frame->enabled) {
    left = sat_add(f.x, rect->min_x);
    right = sat_add(f.x, rect->max_x);
    const std::uint32_t h = chrome_line_height(cls);
    // Above a data rectangle near the top of the frame the rule would put the
    // text against the top edge of the image; it keeps the layout's margin.
    title_y = subtitle_y = std::max(sat_sub(sat_add(f.y, rect->min_y), sat_add(h, sat_mul(8, cls))), L.title_y);
  } else {
    left = f.x;
    right = sat_add(f.x, f.width);
    title_y = L.title_y;
    subtitle_y = L.subtitle_y;
  }
  const std::uint32_t band = sat_sub(right, left);
  const TitleBandText text = fit_title_band(o.title, subtitle_line(o), band, L.text_size_class);
  const std::uint32_t size = text.size_class;
  if (size < L.text_size_class) {
    // Smaller text keeps its foot where the layout's line ends, next to the map.
    const std::uint32_t drop = sat_sub(chrome_line_height(cls), chrome_line_height(std::max<std::uint32_t>(size, 1)));
    title_y = sat_add(title_y, drop);
    subtitle_y = sat_add(subtitle_y, drop);
  }
  if (text.title) {
    std::int64_t x = left;
    if (!text.subtitle && !o.presentation.title_flag) {
      const std::uint32_t tw = text::measure_text(*text.title, size, true, 1.0f);
      x = std::int64_t{left} + (std::int64_t{band} - std::int64_t{tw}) / 2;
    }
    text::draw_text_inner(canvas, *text.title, static_cast<std::int32_t>(std::min<std::int64_t>(x, INT32_MAX)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(title_y, INT32_MAX)),
                          o.presentation.title_color, size, true, 1.0f);
  }
  if (text.subtitle) {
    const std::int64_t x = std::int64_t{right} - text.subtitle_width;
    text::draw_text_inner(canvas, *text.subtitle, static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(subtitle_y, INT32_MAX)),
                          o.presentation.subtitle_color, size, false, 1.0f);
  }
  if (rect && o.domain_frame) {
    const double x0 = double(f.x) + rect->min_x, y0 = double(f.y) + rect->min_y;
    const double x1 = double(f.x) + rect->max_x, y1 = double(f.y) + rect->max_y;
    const Rgba c = o.domain_frame->color;
    const std::uint32_t w = o.domain_frame->line_width_px;
    draw::draw_line_aa_width(canvas, c, w, x0, y0, x1, y0);
    draw::draw_line_aa_width(canvas, c, w, x1, y0, x1, y1);
    draw::draw_line_aa_width(canvas, c, w, x1, y1, x0, y1);
    draw::draw_line_aa_width(canvas, c, w, x0, y1, x0, y0);
  }
}

BarRect colorbar_rect(const RenderOpts& o, const RenderLayout& L, const std::optional<DataRect>& rect) {
  BarRect bar{L.colorbar_x, L.colorbar_y, L.colorbar_width, L.colorbar_height};
  if (rect && o.domain_frame && o.domain_frame->outline) {
    bar.y = std::min(L.colorbar_y, sat_add(sat_add(sat_add(L.map_y, rect->max_y), L.colorbar_label_height), 8));
    const std::uint32_t left = sat_add(L.map_x, rect->min_x);
    const std::uint32_t span = sat_sub(rect->max_x, rect->min_x);
    const std::uint32_t i = std::min(span / 4, sat_sub(L.colorbar_x, L.map_x));
    bar.x = sat_add(left, i);
    bar.width = std::max<std::uint32_t>(sat_sub(span, sat_mul(2, i)), 1);
  }
  return bar;
}

ClipRect polygon_clip_rect(const MapFrame& f, const std::optional<DataRect>& rect, const RenderOpts& o) {
  if (rect && o.domain_frame && o.domain_frame->clear_outside) {
    return {std::int64_t{f.x} + rect->min_x, std::int64_t{f.y} + rect->min_y, std::int64_t{f.x} + rect->max_x,
            std::int64_t{f.y} + rect->max_y};
  }
  const std::uint32_t xr = sat_add(f.x, f.width), yb = sat_add(f.y, f.height);
  return {f.x, f.y, xr == 0 ? 0 : xr - 1, yb == 0 ? 0 : yb - 1};
}

}  // namespace

RenderLayout drawn_layout(const RenderOpts& o) {
  const bool has_title = o.title || o.subtitle_left || o.subtitle_center || o.subtitle_right;
  RenderLayout L = compute_layout(o.width, o.height, o.show_colorbar, has_title, o.presentation, o.chrome_scale);
  L.map_height = domain_frame_map_height(L, o.show_colorbar, o.domain_frame.has_value());
  return L;
}

std::shared_ptr<const ProjectedPixelTable> drawn_pixel_table(const RenderOpts& o, const MapFrame& f, std::size_t ny,
                                                             std::size_t nx) {
  if (!o.projected_grid || !o.projected_extent || o.projected_grid->ny != ny || o.projected_grid->nx != nx) {
    return nullptr;
  }
  return projected_pixel_table(*o.projected_grid, f, *o.projected_extent);
}

std::optional<DataRect> drawn_data_rect(const RenderOpts& o, const std::shared_ptr<const ProjectedPixelTable>& table,
                                        const MapFrame& f, std::size_t ny, std::size_t nx) {
  if (!table || !o.domain_frame) return std::nullopt;
  return data_rectangle(table, o.projected_grid->seam_cells, ny, nx, f, o.domain_frame->padding_px);
}

namespace {

std::pair<RgbaImage, RenderImageTiming> render_stages(std::span<const double> values, std::size_t ny, std::size_t nx,
                                                      const RenderOpts& o) {
  RenderImageTiming timing;
  const std::uint64_t start = monotonic_ns();
  const RenderLayout L = drawn_layout(o);
  timing.layout_ms = elapsed_ms(start);
  const MapFrame f = map_frame_of(L);

  std::uint64_t t = monotonic_ns();
  const std::shared_ptr<const ProjectedPixelTable> table = drawn_pixel_table(o, f, ny, nx);
  timing.projected_pixel_ms = elapsed_ms(t);

  const std::optional<DataRect> rect = drawn_data_rect(o, table, f, ny, nx);

  const bool white = o.background == Rgba{255, 255, 255, 255};
  const Rgba canvas_color = white ? o.presentation.canvas_color : o.background;
  const Rgba map_color = white ? o.presentation.map_color : o.background;
  const ClipRect clip = polygon_clip_rect(f, rect, o);
  StaticBase base = static_base(o, f, canvas_color, map_color, rect, clip);
  timing.background_ms = base.background_ms;
  timing.polygon_fill_ms = base.polygon_fill_ms;
  RgbaImage canvas = std::move(base.canvas);

  const LayerDrawReport layers =
      draw_variable_layers(canvas, values, ny, nx, o, f, table.get(), rect, clip, canvas_color);
  timing.rasterize_ms = layers.rasterize_ms;
  timing.raster_blit_ms = layers.raster_blit_ms;
  timing.linework_ms = layers.linework_ms;
  timing.contour_ms = layers.contour_ms;
  timing.barb_ms = layers.barb_ms;
  timing.outside_frame_clear_ms = layers.outside_frame_clear_ms;

  t = monotonic_ns();
  draw_chrome(canvas, o, L, rect);
  timing.chrome_ms = elapsed_ms(t);

  t = monotonic_ns();
  if (o.show_colorbar) draw_colorbar(canvas, colorbar_rect(o, L, rect), o, L);
  timing.colorbar_ms = elapsed_ms(t);
  timing.total_ms = elapsed_ms(start);
  return {std::move(canvas), timing};
}

}  // namespace

StaticBaseUse::StaticBaseUse() { STATIC_BASES.use(); }
StaticBaseUse::~StaticBaseUse() {
  if (!STATIC_BASES.unuse()) return;
  // No map is being drawn: the kept pixel tables go too, so a finished batch
  // leaves behind only what its threads' own caches held.
  std::deque<std::shared_ptr<PixelTableEntry>> kept;
  {
    const std::lock_guard lock(SHARED_PIXEL_TABLES_MUTEX);
    kept.swap(KEPT_PIXEL_TABLES);
  }
}

std::uint32_t row_coverage_count(const RgbaImage& mask, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  if (x1 < x0) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t x = x0; x <= x1; ++x) n += mask.at(x, y)[3] != 0;
  return n;
}

std::uint32_t col_coverage_count(const RgbaImage& mask, std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
  if (y1 < y0) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t y = y0; y <= y1; ++y) n += mask.at(x, y)[3] != 0;
  return n;
}

std::pair<RgbaImage, RenderImageTiming> render_to_image_profile(std::span<const double> values, std::size_t ny,
                                                                std::size_t nx, const RenderOpts& opts) {
  if (opts.supersample < 2) return render_stages(values, ny, nx, opts);
  RenderOpts big = opts;
  return render_to_image_in_place(values, ny, nx, big);
}

std::pair<RgbaImage, RenderImageTiming> render_to_image_in_place(std::span<const double> values, std::size_t ny,
                                                                 std::size_t nx, RenderOpts& opts) {
  const std::uint64_t start = monotonic_ns();
  if (opts.supersample < 2) return render_stages(values, ny, nx, opts);
  const std::uint32_t width = opts.width, height = opts.height;
  scale_for_supersampling(opts, opts.supersample);
  auto [canvas, timing] = render_stages(values, ny, nx, opts);
  const std::uint64_t t1 = monotonic_ns();
  RgbaImage resized = lanczos3_resize(canvas, width, height);
  image::recycle(std::move(canvas));
  RgbaImage out = sharpen_image(resized);
  image::recycle(std::move(resized));
  timing.downsample_ms = timing.postprocess_ms = elapsed_ms(t1);
  timing.total_ms = elapsed_ms(start);
  return {std::move(out), timing};
}

}  // namespace ombrix_render::render
