// Shared reads of the maps of one scan: scenes, views, meshes and decoded channel windows, each
// made once and dropped after the last map that announced it.
#include "ombrix_products/satellite/scene_reuse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "satellite/render/map_request.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::render {

namespace {

namespace fs = std::filesystem;
namespace req = ombrix_render::request;
using netcdf::GridWindow;

using GridKey = std::pair<fs::path, MapFrame>;
using WindowKey = std::pair<fs::path, std::string>;  // channel file, variable

// The comparison is negated so that a NaN coordinate counts as a difference and not as a match.
bool same_axes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::abs(a[i] - b[i]) <= 1e-12)) return false;
  }
  return true;
}

// Scans that match here share row and column indices, which lets place reuse the view's window
// without resampling.
bool same_grid(const abi::GoesAbiScene& a, const abi::GoesAbiScene& b) {
  return a.nx == b.nx && a.ny == b.ny && same_axes(a.x, b.x) && same_axes(a.y, b.y);
}

// Whether the points held for `outer` include every point `inner` keeps: a
// whole window holds any window inside it, a thinned one only itself.
bool holds(const GridWindow& outer, const GridWindow& inner) {
  // A thinned window lacks the points between its steps, so it can serve nothing but an identical
  // request.
  if (outer.row_step != 1 || outer.col_step != 1) return outer == inner;
  // Row and column ends are exclusive. An outer window of 200 rows from 100 holds an inner one of
  // 100 rows from 150, since 250 does not pass 300. The inner one may be thinned.
  return inner.row0 >= outer.row0 && inner.col0 >= outer.col0 && inner.row0 + inner.rows <= outer.row0 + outer.rows &&
         inner.col0 + inner.cols <= outer.col0 + outer.cols;
}

// Gives the smallest box around both windows, including any gap between them: rows 10 to 19 and 30
// to 39 become 30 rows from 10. The steps of a and b are not carried over, because the result must
// serve both.
GridWindow union_of(const GridWindow& a, const GridWindow& b) {
  const std::size_t r0 = std::min(a.row0, b.row0), c0 = std::min(a.col0, b.col0);
  const std::size_t r1 = std::max(a.row0 + a.rows, b.row0 + b.rows), c1 = std::max(a.col0 + a.cols, b.col0 + b.cols);
  return {r0, r1 - r0, c0, c1 - c0};
}

// Counts the full rows times columns even for a thinned window. The product is formed in 64 bits
// so that it cannot wrap before the comparison.
void check_window_size(const GridWindow& w) {
  if (std::uint64_t{w.cols} * w.rows > kMaxMapWindowPoints) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowTooLarge), w.cols, w.rows, kMaxMapWindowPoints));
  }
}

// The valid samples' span of source indices; nothing when no sample is valid.
std::optional<std::pair<std::size_t, std::size_t>> sample_span(const std::vector<rgb::AxisSample>& samples) {
  // These starting values are the wrong way round on purpose: if no sample is valid, first stays
  // above last and the test below reports nothing.
  std::size_t first = std::numeric_limits<std::size_t>::max(), last = 0;
  for (const auto& s : samples) {
    if (!s.valid) continue;
    first = std::min(first, s.lower);
    last = std::max(last, s.upper);
  }
  if (first > last) return std::nullopt;
  return std::pair{first, last - first + 1};
}

// The samples made relative to the start of a decoded window.
void shift(std::vector<rgb::AxisSample>& samples, std::size_t origin) {
  // Invalid samples are skipped because their indices need not lie in the window, and an unsigned
  // subtraction could wrap. For valid ones the origin must not exceed lower.
  for (auto& s : samples) {
    if (!s.valid) continue;
    s.lower -= origin;
    s.upper -= origin;
  }
}

// Runs one read of a channel file, noting the file when the read throws.
template <typename Read>
auto noting_failure(std::optional<fs::path>& unreadable, const fs::path& path, Read&& read) {
  // The exception goes on to the caller unchanged. The path is kept aside until take_unreadable
  // collects it.
  try {
    return read();
  } catch (...) {
    unreadable = path;
    throw;
  }
}

}  // namespace

struct SceneReuse::Impl {
  MapBounds bounds;
  std::uint32_t width, height;
  std::optional<fs::path> unreadable;

  // Grids hold plain pointers to these scenes, so a loaded scene must stay at its address. finish
  // does not remove any.
  std::map<fs::path, std::unique_ptr<abi::GoesAbiScene>> scenes;

  // The use count governs the mesh alone: finish drops the mesh at zero, while the grid stays for
  // later calls.
  struct GridEntry {
    Grid grid;
    std::unique_ptr<Mesh> mesh;
    std::size_t uses = 0;
  };
  // The frame is part of the key because the aspect, and with it the view, differs between a band
  // map and a composite of the same scan.
  std::map<GridKey, std::unique_ptr<GridEntry>> grids;

  struct WindowEntry {
    std::optional<GridWindow> planned;  // the union of the announced reads
    // The one window every announced read wants, thinning included; none once two differ.
    std::optional<GridWindow> sole_need;
    // Stays set once two needs have differed, so that a third read cannot become the sole need
    // again.
    bool several_needs = false;
    std::optional<GridWindow> window;   // what `values` holds
    // Row by row, kept rows times kept columns of `window`, with skipped points left out.
    std::vector<float> values;
    std::optional<std::string> units;
    std::size_t uses = 0;
  };
  std::map<WindowKey, WindowEntry> windows;

  // A channel read on a view: the window of its file it needs (on the view's own grid only
  // the view's kept rows and columns), and for another grid the samples, which need every point.
  struct Placement {
    bool same = true;
    std::optional<GridWindow> window;  // none: the view lies outside the channel's scan
    std::vector<rgb::AxisSample> columns, rows;
  };

  // Only works out indices and decodes nothing, so expect can plan with it before any channel is
  // read.
  Placement place(const abi::GoesAbiScene& channel, const Grid& grid) {
    Placement p;
    // The pointer test spares the comparison of both axes when the channel is the reference
    // itself.
    if (&channel == grid.scene || same_grid(channel, *grid.scene)) {
      p.window = grid.view.window;
      p.window->row_step = grid.view.row_stride;
      p.window->col_step = grid.view.col_stride;
      return p;
    }
    p.same = false;
    // The samples refer to the view's kept points, but their source indices are in the channel's
    // own grid.
    p.columns = rgb::build_axis_resample(channel.x, grid.view.x);
    p.rows = rgb::build_axis_resample(channel.y, grid.view.y);
    const auto cols = sample_span(p.columns), rows = sample_span(p.rows);
    // Both axes need at least one valid sample. Otherwise the window stays empty and values
    // answers with NaN.
    if (cols && rows) p.window = GridWindow{rows->first, rows->second, cols->first, cols->second};
    return p;
  }
};

std::vector<ChannelRead> band_reads(const fs::path& path, const std::string& variable) {
  return {ChannelRead{path, MapFrame::Band, path, variable}};
}

// Without the reference channel there is no grid to read on, so the list is empty. Another missing
// channel is only left out here; the composite builder throws for it when it looks up the path.
std::vector<ChannelRead> composite_reads(rgb::GoesAbiRgbCompositeStyle style,
                                         const std::map<std::uint8_t, fs::path>& channel_paths) {
  std::vector<ChannelRead> reads;
  const auto reference = channel_paths.find(rgb::reference_channel(style));
  if (reference == channel_paths.end()) return reads;
  for (const std::uint8_t channel : rgb::required_channels(style)) {
    const auto it = channel_paths.find(channel);
    if (it != channel_paths.end()) reads.push_back(ChannelRead{reference->second, MapFrame::Composite, it->second, "CMI"});
  }
  return reads;
}

SceneReuse::SceneReuse(const MapBounds& bounds, std::uint32_t width, std::uint32_t height)
    : impl_(std::make_unique<Impl>(Impl{bounds, width, height, {}, {}, {}, {}})) {}
SceneReuse::~SceneReuse() = default;

// Grids and meshes are built from the bounds and size but not keyed by them, so a request with
// another frame would silently get the wrong view.
void SceneReuse::check_frame(const MapBounds& bounds, std::uint32_t width, std::uint32_t height) const {
  if (bounds != impl_->bounds || width != impl_->width || height != impl_->height) {
    throw ProductsError::other("the shared scene reads were made for another map domain or size");
  }
}

const abi::GoesAbiScene& SceneReuse::scene(const fs::path& path) {
  // Makes an empty slot on first use. A read that throws leaves it empty, so the next call tries
  // the file again.
  auto& slot = impl_->scenes[path];
  if (!slot) {
    auto scene = noting_failure(impl_->unreadable, path,
                                [&] { return std::make_unique<abi::GoesAbiScene>(abi::read_goes_abi_scene(path)); });
    if (scene->nx == 0 || scene->ny == 0) {
      impl_->scenes.erase(path);
      throw ombrix_render::OmbrixRenderError::invalid_grid_shape(scene->nx, scene->ny);
    }
    slot = std::move(scene);
  }
  return *slot;
}

lightning::CollectedGlmFlashes SceneReuse::glm_flashes(const std::vector<fs::path>& files, const fs::path& origin) {
  return lightning::collect_glm_files(files, origin, [this](const fs::path& path) { impl_->unreadable = path; });
}

// Taking the path also clears it, so one failure is reported once and does not cling to a later
// map.
std::optional<fs::path> SceneReuse::take_unreadable() { return std::exchange(impl_->unreadable, std::nullopt); }

const SceneReuse::Grid& SceneReuse::grid(const fs::path& reference, MapFrame frame) {
  const GridKey key{reference, frame};
  if (const auto it = impl_->grids.find(key); it != impl_->grids.end()) return it->second->grid;
  const abi::GoesAbiScene& s = scene(reference);
  const bool band = frame == MapFrame::Band;
  auto entry = std::make_unique<Impl::GridEntry>();
  entry->grid.scene = &s;
  entry->grid.aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
      req::ProductVisualMode::OverlayAnalysis, impl_->width, impl_->height, band, true, true);
  entry->grid.centre_lon = geo::GeoBox::of(impl_->bounds).centre_lon();
  entry->grid.view = goes_abi_map_view(s, impl_->bounds, impl_->width, impl_->height, entry->grid.aspect,
                                       entry->grid.centre_lon);
  // Stored only after the view is complete. If goes_abi_map_view throws, no half-built entry
  // remains to be found by the next call.
  return impl_->grids.emplace(key, std::move(entry)).first->second->grid;
}

// Calling grid first ensures that the entry exists for the lookup below. The mesh is made on first
// demand, and made again if asked for after finish has dropped it.
const SceneReuse::Mesh& SceneReuse::mesh(const fs::path& reference, MapFrame frame) {
  const Grid& g = grid(reference, frame);
  auto& entry = *impl_->grids.at({reference, frame});
  if (!entry.mesh) {
    auto mesh = std::make_unique<Mesh>();
    std::tie(mesh->lat, mesh->lon) = view_lat_lon(*g.scene, g.view);
    if (mesh->lat.size() != g.view.nx() * g.view.ny() || mesh->lon.size() != mesh->lat.size()) {
      throw ombrix_render::OmbrixRenderError::invalid_grid_shape(g.view.nx(), g.view.ny());
    }
    mesh->map = ombrix_render::projected_map::build_projected_map_with_options(
        mesh->lat, mesh->lon, satellite_map_options(impl_->bounds, g.aspect, g.centre_lon));
    entry.mesh = std::move(mesh);
  }
  return *entry.mesh;
}

// Announce reads before calling values, so that the first decode can cover them all, and later
// pass the same list to finish to balance the counts.
void SceneReuse::expect(const std::vector<ChannelRead>& reads) {
  // Everything is worked out first, so that a read that cannot be placed records nothing.
  std::vector<std::pair<WindowKey, std::optional<GridWindow>>> placed;
  for (const auto& read : reads) {
    const Grid& g = grid(read.reference, read.frame);
    placed.emplace_back(WindowKey{read.channel, read.variable}, impl_->place(scene(read.channel), g).window);
  }
  for (std::size_t i = 0; i < reads.size(); ++i) {
    ++impl_->grids.at({reads[i].reference, reads[i].frame})->uses;
    auto& w = impl_->windows[placed[i].first];
    ++w.uses;
    // A read outside the channel's scan is still counted, so that finish stays in balance, but it
    // adds nothing to the planned window.
    if (!placed[i].second) continue;
    w.planned = w.planned ? union_of(*w.planned, *placed[i].second) : *placed[i].second;
    if (!w.several_needs && (!w.sole_need || *w.sole_need == *placed[i].second)) {
      w.sole_need = placed[i].second;
    } else {
      w.several_needs = true;
      w.sole_need.reset();
    }
  }
}

// Reads that were not announced, or whose count is already zero, are passed over.
void SceneReuse::finish(const std::vector<ChannelRead>& reads) {
  for (const auto& read : reads) {
    if (const auto g = impl_->grids.find({read.reference, read.frame}); g != impl_->grids.end() && g->second->uses > 0) {
      // References returned by mesh for this grid are invalid from here on.
      if (--g->second->uses == 0) g->second->mesh.reset();
    }
    if (const auto w = impl_->windows.find({read.channel, read.variable}); w != impl_->windows.end() && w->second.uses > 0) {
      if (--w->second.uses == 0) impl_->windows.erase(w);
    }
  }
}

// Returns one value per kept point of the view, row by row. The result is a copy, so it outlives
// the shared window.
std::vector<float> SceneReuse::values(const ChannelRead& read, std::optional<std::string>* units) {
  const Grid& g = grid(read.reference, read.frame);
  Impl::Placement p = impl_->place(scene(read.channel), g);
  const std::size_t n = g.view.nx() * g.view.ny();
  // The view misses the channel's scan: nothing is decoded and units is left untouched.
  if (!p.window) return std::vector<float>(n, std::numeric_limits<float>::quiet_NaN());

  auto& entry = impl_->windows[WindowKey{read.channel, read.variable}];
  if (!entry.window || !holds(*entry.window, *p.window)) {
    // The union of every announced read, unless it grows past the window ceiling; a window
    // that only this view's kept points are wanted from is read thinned.
    GridWindow wanted = *p.window;
    // When every announced read wants this same window, it is read with its thinning. Otherwise
    // the full union is read once, so that the other reads find their points in it.
    if (entry.planned && !(entry.sole_need && *entry.sole_need == wanted)) {
      const GridWindow all = union_of(*entry.planned, wanted);
      // A union over the ceiling is given up for this read's own window. It replaces the held one,
      // so other reads may have to decode again.
      if (std::uint64_t{all.cols} * all.rows <= kMaxMapWindowPoints) wanted = all;
    }
    check_window_size(wanted);
    abi::GoesAbiField field = noting_failure(impl_->unreadable, read.channel, [&] {
      return abi::read_goes_abi_field_window(read.channel, read.variable, wanted);
    });
    // Checked before the entry changes, so a wrong size leaves the previously held window intact.
    if (field.values.size() != wanted.kept_rows() * wanted.kept_cols()) {
      throw ombrix_render::OmbrixRenderError::invalid_grid_shape(wanted.kept_cols(), wanted.kept_rows());
    }
    ++decodes_;
    entry.values = std::move(field.values);
    entry.units = std::move(field.units);
    entry.window = wanted;
  }
  if (units != nullptr) *units = entry.units;
  const GridWindow& held = *entry.window;

  if (!p.same) {
    // Samples are placed in whole-scan indices, while the held values start at the window's
    // origin. This path's windows are unthinned, so held.cols is the true row length.
    shift(p.columns, held.col0);
    shift(p.rows, held.row0);
    return rgb::resample_channel(entry.values, held.cols, p.columns, p.rows);
  }
  // The view's kept rows and columns, taken from the held window.
  const GoesAbiMapView& view = g.view;
  // Same origin, size and steps: the held values are already in the view's order.
  if (held == *p.window) return entry.values;
  std::vector<float> out(n);
  const std::size_t held_cols = held.kept_cols();
  for (std::size_t r = 0; r < view.ny(); ++r) {
    // Turns a scan row into an offset in the held values. With a whole window of 500 columns
    // starting at row 100, scan row 140 begins at 40 * 500 = 20000.
    const float* src = entry.values.data() + (view.rows[r] - held.row0) / held.row_step * held_cols;
    for (std::size_t c = 0; c < view.nx(); ++c) out[r * view.nx() + c] = src[(view.columns[c] - held.col0) / held.col_step];
  }
  return out;
}

}  // namespace ombrix_products::satellite::render
