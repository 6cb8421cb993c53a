/*
 * Draws one planned recipe from loaded fields, writes it as a PNG and returns a record of the
 * source, timings and file. The recipe's slug decides the path: a slug with a composite layout
 * becomes a grid of panels under a shared header, any other a single map. Both paths find the
 * filled field, obtain a map frame, build the request and add places before drawing. Frames come
 * from a provider, a prepared set or a mutex-guarded cache, keyed by size and visual mode, so keys
 * computed ahead must equal those asked for while drawing. The requests can also be had without
 * writing a file.
 */
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/direct/lane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ombrix_products/render_window.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/panel.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_products::direct {

namespace {

namespace render = ombrix_render::render;
using ombrix_render::projection::ProjectionSpec;

// Used in a title when neither the planned product nor an override holds a dataset token.
constexpr std::string_view kFallbackDatasetToken = "d612005";

// A composite recipe: its components in panel order, rows by columns, base panel size and header.
struct CompositeLayout {
  std::string_view slug;
  std::vector<std::string_view> components;
  std::uint32_t rows, columns, base_width, base_height, base_header;
};

// The table is built once and never changes, so the pointer stays valid for the rest of the
// program. Null means that the recipe is drawn as a single map.
const CompositeLayout* composite_layout(std::string_view slug) {
  static const std::vector<CompositeLayout> layouts = {
      {"cloud_cover_levels", {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}, 1, 3, 420, 320, 64},
      {"precipitation_type",
       {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"},
       2, 2, 600, 415, 70},
  };
  for (const auto& layout : layouts) {
    if (layout.slug == slug) return &layout;
  }
  return nullptr;
}

std::string_view source_route(std::string_view slug) {
  // The route is a label, separate from the layout table: composite_reflectivity_uh is reported as
  // composite but has no layout, so it is drawn as a single map.
  const bool composite = slug == "cloud_cover_levels" || slug == "precipitation_type" || slug == "composite_reflectivity_uh";
  return composite ? "direct_native_composite_exact" : "direct_native_exact";
}

// max(1, round(base * size / reference)), halves away from zero.
std::uint32_t scaled_panel_length(std::uint32_t base, std::uint32_t size, double reference) {
  // Multiplying as doubles avoids overflow of the 32-bit product. A base of 420 at width 1600
  // against 1200 gives 560.
  const double scaled = static_cast<double>(base) * static_cast<double>(size) / reference;
  return std::max<std::uint32_t>(ombrix_render::round_saturating<std::uint32_t>(scaled), 1);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

struct PanelSize {
  std::uint32_t width, height, header;
};

// The base sizes hold for a 1200 by 900 output. Width follows the output width, while height and
// header both follow the output height: cloud_cover_levels at 2400 by 1350 gets panels of 840 by
// 480 and a header of 96.
PanelSize composite_panel_size(const CompositeLayout& layout, const DirectBatchRequest& request) {
  return {scaled_panel_length(layout.base_width, request.output_width, 1200.0),
          scaled_panel_length(layout.base_height, request.output_height, 900.0),
          scaled_panel_length(layout.base_header, request.output_height, 900.0)};
}

// Reads the fill selector without checking it, so callers must first make sure that the recipe has
// one.
ProductVisualMode single_map_mode(const ombrix_models::PlotRecipe& recipe) {
  return visual_mode_for_direct_recipe(recipe, *recipe.fill->selector, is_overlay_recipe(recipe));
}

// The time is taken when the object is constructed, so where it is declared decides what the total
// covers.
struct RecipeClock {
  std::uint64_t start = render::monotonic_ns();
};

ProjectedMap projected_map_for(const DirectRenderInputs& inputs, const SelectedField2D& field, std::uint32_t width,
                               std::uint32_t height, ProductVisualMode mode) {
  // Sources are tried in order: the provider, which may decline a size, then the maps prepared
  // ahead, then the shared cache.
  if (inputs.provider != nullptr && *inputs.provider) {
    if (auto map = (*inputs.provider)(width, height)) return std::move(*map);
  }
  const ProjectedMapKey key{width, height, mode};
  if (const auto it = inputs.prepared.find(key); it != inputs.prepared.end()) return it->second;
  // Fields cut to a window are drawn only in the frames fitted on their whole grid.
  if (inputs.frame_grid != nullptr) {
    throw ProductsError::other(fmt::format("no map frame prepared for {}x{} maps of the domain's window", width, height));
  }
  // The key names no grid, so the first field to ask fixes the frame for later ones of the same
  // size and mode; fields that share this cache must share a grid.
  return inputs.projected_cache.get_or_build(key, [&] {
    return build_projected_map_with_projection(field.grid.lat_deg, field.grid.lon_deg, field.projection,
                                               inputs.request.domain.bounds, frame_aspect_of(key),
                                               inputs.request.frames.get());
  });
}

// Without a projection the overlays receive an empty optional, whereas the frame builder is told
// to infer one.
std::optional<ProjectionSpec> render_projection(const SelectedField2D& field) {
  if (!field.projection) return std::nullopt;
  return projection_spec_of(*field.projection);
}

void decorate(MapRenderRequest& map, const DirectRenderInputs& inputs, const SelectedField2D& field) {
  const auto& request = inputs.request;
  const auto [west, east, south, north] = request.domain.bounds;
  // The projection is read from the field even when the grid comes from the frame, so a cut field
  // must keep the projection of its whole grid.
  const auto projection = render_projection(field);
  // Places are projected like the frame: from the grid it was fitted on.
  const ombrix_core::LatLonGrid& grid = inputs.frame_grid != nullptr ? *inputs.frame_grid : field.grid;
  if (request.custom_pois) {
    custom_poi::apply_custom_poi_overlay(map, *request.custom_pois, custom_poi::Bounds{west, east, south, north},
                                         grid.lat_deg, grid.lon_deg, projection);
  }
  if (request.place_label_overlay) {
    apply_place_label_overlay_with_density_styling(map, *request.place_label_overlay, request.domain, grid.lat_deg,
                                                   grid.lon_deg, projection);
  }
}

// Finds the field that a map is coloured by, or throws with the caller's wording, adding the
// selector's key when the field is not loaded. The reference points into the field map, which must
// outlive its use.
const SelectedField2D& filled_field_of(const ombrix_models::PlotRecipe& recipe, const FieldMap& fields,
                                       std::string_view missing_binding, std::string_view missing_selector) {
  if (recipe.fill == nullptr || !recipe.fill->selector) throw ProductsError::other(std::string(missing_binding));
  const SelectedField2D* field = find_field(fields, *recipe.fill->selector);
  if (field == nullptr) {
    throw ProductsError::other(fmt::format("{} {}", missing_selector, recipe.fill->selector->key()));
  }
  return *field;
}

void create_out_dir(const std::filesystem::path& path) {
  std::error_code ec;
  // The error-code form lets a failure be reported as a products error that names the directory. A
  // directory that already exists is no failure.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw ProductsError::io(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
}

std::string subtitle_run(const DirectBatchRequest& request, const DirectRunHeader& run) {
  // The forecast hour is padded to three digits, so hour 6 reads F006.
  return fmt::format("{} {}Z F{:03}  {}", run.cycle.date_yyyymmdd, run.cycle.hour_utc, request.forecast_hour,
                     request.model);
}

MapRenderRequest single_map_request(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned,
                                    DirectRenderTiming& timing) {
  const auto& recipe = *planned.recipe;
  const auto& request = inputs.request;
  // Comes before the visual mode, which reads the fill selector unchecked, and before projection,
  // so that a missing field fails before the costly work.
  const SelectedField2D& filled =
      filled_field_of(recipe, inputs.fields, "recipe filled field missing selector binding", "missing filled selector");
  const ProductVisualMode mode = single_map_mode(recipe);

  const std::uint64_t project_start = render::monotonic_ns();
  const ProjectedMap projected = projected_map_for(inputs, filled, request.output_width, request.output_height, mode);
  timing.project_ms = render::elapsed_ms(project_start);

  // The clock starts again here to keep projection out of the build time.
  const std::uint64_t build_start = render::monotonic_ns();
  PreparedDirectRequest prepared = build_render_request(
      recipe, filled, inputs.fields, projected, request.domain.bounds, request.output_width, request.output_height,
      inputs.caches, request.contour_mode, request.contour_densify_factor);
  timing.request_build_ms = render::elapsed_ms(build_start);
  timing.field_prepare_ms = prepared.field_prepare_ms;
  timing.contour_prepare_ms = prepared.contour_prepare_ms;
  timing.barb_prepare_ms = prepared.barb_prepare_ms;

  MapRenderRequest& map = prepared.request;
  // Titles and places are set on the finished request, since the builder is given neither the run
  // nor the planned product.
  map.title = direct_title_for_request(request, planned.fetch_plan.product, recipe.title);
  map.subtitle_left = subtitle_run(request, inputs.run);
  map.subtitle_right = fmt::format("source: {}", inputs.run.source);
  decorate(map, inputs, filled);
  // The map is a reference into a local object, so without the explicit move its data would be
  // copied.
  return std::move(map);
}

void render_single(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned, const std::filesystem::path& path,
                   DirectRenderTiming& timing) {
  // The request is complete before any directory is made, so a recipe that fails while being built
  // leaves nothing on disk.
  const MapRenderRequest map = single_map_request(inputs, planned, timing);
  create_out_dir(path);
  const render::PngWriteOptions options{inputs.request.png_compression};
  copy_renderer_timing(timing, ombrix_render::QuillRenderer{}.save_png_profile_with_options(map, path, options));
}

PanelSize checked_panel_size(const CompositeLayout& layout, const DirectBatchRequest& request) {
  // Must come before the scaling, which raises every length to at least 1 and would turn an empty
  // canvas into one-pixel panels.
  if (request.output_width == 0 || request.output_height == 0) {
    throw ombrix_render::OmbrixRenderError::empty_canvas(request.output_width, request.output_height);
  }
  return composite_panel_size(layout, request);
}

// Builds one request per component, in layout order. Projection and preparation times are added to
// the timing passed in, so it must start at zero.
std::vector<MapRenderRequest> composite_panel_requests(const DirectRenderInputs& inputs, const CompositeLayout& layout,
                                                       const PanelSize& size, DirectRenderTiming& timing) {
  const auto& request = inputs.request;
  const auto [panel_width, panel_height, header] = size;
  std::vector<MapRenderRequest> panels;
  // Zero means not started: the clock begins after the first panel's projection.
  std::uint64_t build_start = 0;
  for (const std::string_view component_slug : layout.components) {
    const ombrix_models::PlotRecipe* component = ombrix_models::plot_recipe(component_slug);
    if (component == nullptr) throw ProductsError::other(fmt::format("missing component recipe '{}'", component_slug));
    const SelectedField2D& filled = filled_field_of(*component, inputs.fields,
                                                    "component recipe filled field missing selector binding",
                                                    "missing component selector");
    const std::uint64_t project_start = render::monotonic_ns();
    // All panels share one size and mode, so when the cache supplies the frames the first
    // component builds one and the others reuse it.
    const ProjectedMap projected =
        projected_map_for(inputs, filled, panel_width, panel_height, ProductVisualMode::PanelMember);
    timing.project_ms += render::elapsed_ms(project_start);
    if (build_start == 0) build_start = render::monotonic_ns();

    PreparedDirectRequest prepared =
        build_render_request(*component, filled, inputs.fields, projected, request.domain.bounds, panel_width,
                             panel_height, inputs.caches, request.contour_mode, request.contour_densify_factor);
    timing.field_prepare_ms += prepared.field_prepare_ms;
    timing.contour_prepare_ms += prepared.contour_prepare_ms;
    timing.barb_prepare_ms += prepared.barb_prepare_ms;
    MapRenderRequest& panel = prepared.request;
    panel.width = panel_width;
    panel.height = panel_height;
    // The mode is set to the one the frame was made for, and the panel's own subtitles go because
    // the canvas header carries run and source for all panels.
    panel.visual_mode = ProductVisualMode::PanelMember;
    panel.subtitle_left.reset();
    panel.subtitle_right.reset();
    decorate(panel, inputs, filled);
    panels.push_back(std::move(panel));
  }
  // Runs from the end of the first projection to the last panel, so the projections of later
  // panels are counted both here and in project_ms.
  timing.request_build_ms = render::elapsed_ms(build_start);
  return panels;
}

void render_composite(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned,
                      const CompositeLayout& layout, const std::filesystem::path& path, DirectRenderTiming& timing) {
  const auto& request = inputs.request;
  const PanelSize size = checked_panel_size(layout, request);
  const auto [panel_width, panel_height, header] = size;
  const std::vector<MapRenderRequest> panels = composite_panel_requests(inputs, layout, size, timing);

  ombrix_render::panel::PanelGridLayout grid;
  // The margin above the panels is where the two header lines are drawn after composing.
  grid.margin_top = header;
  grid.rows = layout.rows;
  grid.columns = layout.columns;
  grid.panel_width = panel_width;
  grid.panel_height = panel_height;
  grid.background = Color{255, 255, 255, 255};
  const std::uint64_t compose_start = render::monotonic_ns();
  ombrix_render::image::RgbaImage canvas = ombrix_render::panel::render_panel_grid(grid, panels);

  const Color black{0, 0, 0, 255};
  // No planned product is passed, so a title that needs a dataset token takes it from the
  // overrides or the fallback.
  ombrix_render::draw_centered_text_line(canvas, direct_title_for_request(request, std::nullopt, planned.recipe->title),
                                         10, black, 2);
  ombrix_render::draw_centered_text_line(
      canvas,
      fmt::format("{} | source: {}", subtitle_run(request, inputs.run), inputs.run.source),
      35, black, 1);
  // Includes drawing the header text as well as the panels.
  timing.render_to_image_ms = render::elapsed_ms(compose_start);
  timing.panel_compose_ms = timing.render_to_image_ms;

  create_out_dir(path);
  const auto png = render::save_rgba_png_profile_with_options(canvas, path, render::PngWriteOptions{request.png_compression});
  // The panel grid returns no timing profile, so the detailed parts are cleared and only the total
  // is filled in.
  timing.state_timing = {};
  timing.image_timing = {};
  timing.image_timing.total_ms = timing.render_to_image_ms;
  timing.png_encode_ms = png.png_encode_ms;
  timing.file_write_ms = png.file_write_ms;
}

}  // namespace

// ---------------------------------------------------------------- projected maps

ProjectedMap ProjectedMapCache::get_or_build(const ProjectedMapKey& key, const std::function<ProjectedMap()>& build) {
  // Each key is built by one caller at a time while others who want it wait; different keys may be
  // built at once. A build must not ask this cache for its own key, since it would wait for
  // itself.
  std::unique_lock lock(mutex_);
  for (;;) {
    if (poisoned_) throw ProductsError::other("projected map cache poisoned");
    if (const auto it = map_.find(key); it != map_.end()) return it->second;
    if (!building_.contains(key)) break;
    // After waking, everything is checked again: the signal may concern another key, or the build
    // may have failed, in which case a waiter takes it over.
    built_.wait(lock);
  }
  building_.insert(key);
  // Whatever happens below, the key is no longer being built and the waiters look again.
  struct Done {
    ProjectedMapCache& cache;
    const ProjectedMapKey& key;
    std::unique_lock<std::mutex>& lock;
    ~Done() {
      // A build that throws arrives here unlocked, a finished one still holding the lock. This
      // object is declared after the lock and so is destroyed first, which keeps the set guarded
      // while the key is removed.
      if (!lock.owns_lock()) lock.lock();
      cache.building_.erase(key);
      cache.built_.notify_all();
    }
  };
  const Done done{*this, key, lock};
  // Building happens outside the lock, so finished maps and other keys stay available meanwhile.
  lock.unlock();
  ProjectedMap map = build();
  lock.lock();
  try {
    map_.insert_or_assign(key, map);
  } catch (...) {
    // Only a failure to store poisons the cache; from then on every call throws, even for maps
    // already held. A failed build leaves it usable.
    poisoned_ = true;
    throw;
  }
  return map;
}

ProjectionSpec projection_spec_of(const ombrix_core::GridProjection& projection) {
  using namespace ombrix_core::grid_projection;
  // The four named projections carry their parameters over; any other alternative becomes an
  // unsupported projection that keeps its template number.
  return std::visit(
      [](const auto& p) -> ProjectionSpec {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, LatitudeLongitude>) {
          return ProjectionSpec::geographic();
        } else if constexpr (std::is_same_v<T, LambertConformal>) {
          return ProjectionSpec::lambert(p.latin1, p.latin2, p.lov);
        } else if constexpr (std::is_same_v<T, PolarStereographic>) {
          return ProjectionSpec::polar_stereographic(p.south_pole, p.true_lat, p.lov);
        } else if constexpr (std::is_same_v<T, Mercator>) {
          return ProjectionSpec::mercator(p.true_lat, p.central_lon);
        } else {
          return ProjectionSpec::unsupported(p.template_number);
        }
      },
      projection);
}

ProjectedMap build_projected_map_with_projection(std::span<const float> lat, std::span<const float> lon,
                                                 const std::optional<ombrix_core::GridProjection>& projection,
                                                 const DomainBounds& bounds, double aspect,
                                                 ombrix_render::projected_map::FrameStore* frames) {
  ombrix_render::projected_map::ProjectedMapOptions options;
  // South and north are put in ascending order, while west and east are passed on as given.
  options.bounds = ombrix_render::projected_map::Bounds{bounds[0], bounds[1], std::min(bounds[2], bounds[3]),
                                                        std::max(bounds[2], bounds[3])};
  options.projection = projection ? projection_spec_of(*projection) : ProjectionSpec::infer();
  options.target_aspect = aspect;
  options.extent_margin = 0.0;
  options.polygon_margin = 0.5;
  options.line_margin = 0.1;
  // A frame store, when there is one, takes over both lookup and building; without it the map is
  // built afresh on each call.
  if (frames != nullptr) return frames->get_or_build(lat, lon, options);
  return ombrix_render::projected_map::build_projected_map_with_options(lat, lon, options);
}

// ---------------------------------------------------------------- titles and names

void check_file_name_slug(std::string_view what, std::string_view slug) {
  // Accepts 1 to 128 letters, digits, '_', '-' or '.', not starting with a dot. With no separator
  // allowed, a slug cannot add a directory to the output path.
  const bool safe = !slug.empty() && slug.size() <= 128 && slug.front() != '.' &&
                    std::all_of(slug.begin(), slug.end(), [](unsigned char c) {
                      // The character is taken as unsigned because isalnum is undefined for
                      // negative values.
                      return std::isalnum(c) || c == '_' || c == '-' || c == '.';
                    });
  if (!safe) throw ProductsError::other(fmt::format("{} slug '{}' cannot be part of a file name", what, slug));
}


std::optional<std::string> dataset_token_from_product(std::string_view product) {
  // Without a separator the whole product is the token: "d612005-hist3d" and "d612005" both give
  // "d612005", while "sfc" gives none.
  const auto end = product.find_first_of("_-");
  const std::string_view token = product.substr(0, end);
  if (token.size() < 2 || token.front() != 'd') return std::nullopt;
  if (!std::all_of(token.begin() + 1, token.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  return std::string(token);
}

std::string direct_title_for_request(const DirectBatchRequest& request, const std::optional<std::string>& planned_product,
                                     const std::string& recipe_title) {
  if (request.model != ombrix_core::ModelId::WrfGdex) return recipe_title;
  std::optional<std::string> token;
  // The override of the planned product is preferred, since it names what is fetched; if it holds
  // no token, the planned name is tried.
  if (planned_product) {
    if (const auto it = request.product_overrides.find(*planned_product); it != request.product_overrides.end()) {
      token = dataset_token_from_product(it->second);
    }
    if (!token) token = dataset_token_from_product(*planned_product);
  }
  // The last resort before the fallback is the first override, in map order, that holds a token.
  // The loop is skipped when one is already known.
  for (auto it = request.product_overrides.begin(); !token && it != request.product_overrides.end(); ++it) {
    token = dataset_token_from_product(it->second);
  }
  return fmt::format("{} ({})", recipe_title, token.value_or(std::string(kFallbackDatasetToken)));
}

std::filesystem::path direct_output_path(const DirectBatchRequest& request, const DirectRunHeader& run,
                                         std::string_view recipe_slug) {
  // Both slugs are checked before any path is formed, so a refused one throws before anything is
  // written.
  check_file_name_slug("domain", request.domain.slug);
  check_file_name_slug("recipe", recipe_slug);
  std::string model(request.model.slug());
  std::replace(model.begin(), model.end(), '-', '_');
  return request.out_dir / fmt::format("ombrix_{}_{}_{}z_f{:03}_{}_{}.png", model, run.cycle.date_yyyymmdd,
                                       run.cycle.hour_utc, request.forecast_hour, request.domain.slug, recipe_slug);
}

// ---------------------------------------------------------------- one recipe

std::vector<MapRenderRequest> direct_recipe_requests(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned,
                                                     DirectRenderTiming& timing) {
  // Takes the same branch as the drawing path but stops at the requests: one per panel for a
  // composite, otherwise exactly one.
  if (const CompositeLayout* layout = composite_layout(planned.recipe->slug)) {
    return composite_panel_requests(inputs, *layout, checked_panel_size(*layout, inputs.request), timing);
  }
  return {single_map_request(inputs, planned, timing)};
}

DirectRenderedRecipe render_direct_recipe(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned) {
  // Declared first, so the slot is held until everything else in this function is finished; the
  // clock starts after it, which leaves the time taken to obtain the slot out of the total.
  const MapSlot slot;
  const RecipeClock clock;
  const auto& recipe = *planned.recipe;
  const std::filesystem::path path = direct_output_path(inputs.request, inputs.run, recipe.slug);
  // Repeats the naming used when fetches were grouped, with the same selectors, because the
  // runtime records are looked up by that name.
  const std::string group = canonical_fetch_product_for_selectors(inputs.request, planned.fetch_plan.product,
                                                                  plan_selectors(planned.fetch_plan));
  const auto runtime = inputs.runtime.find(group);
  // A missing record stops the recipe before anything is drawn, as the result could not name its
  // source.
  if (runtime == inputs.runtime.end()) {
    throw ProductsError::other(fmt::format("missing direct fetch runtime truth for canonical family '{}'", group));
  }

  DirectRenderedRecipe rendered;
  if (const CompositeLayout* layout = composite_layout(recipe.slug)) {
    render_composite(inputs, planned, *layout, path, rendered.timing);
  } else {
    render_single(inputs, planned, path, rendered.timing);
  }
  // The identity is computed from the file on disk, so this has to follow the write.
  rendered.content_identity = publication::artifact_identity_from_path(path);
  rendered.timing.total_ms = render::elapsed_ms(clock.start);
  // Everything apart from projection, including the file write and the identity. The subtraction
  // stops at zero rather than wrapping.
  rendered.timing.render_ms = saturating_sub(rendered.timing.total_ms, rendered.timing.project_ms);

  rendered.recipe_slug = recipe.slug;
  rendered.title = recipe.title;
  rendered.source_route = std::string(source_route(recipe.slug));
  // The planned product and the one actually fetched are both kept, since an override or a model
  // rule can make them differ.
  rendered.grib_product = planned.fetch_plan.product;
  rendered.fetched_grib_product = runtime->second.fetched_product;
  rendered.resolved_source = runtime->second.resolved_source;
  rendered.resolved_url = runtime->second.resolved_url;
  rendered.output_path = path;
  rendered.input_fetch_keys = {runtime->second.fetch_key};
  return rendered;
}

double frame_aspect_of(const ProjectedMapKey& key) {
  const auto [width, height, mode] = key;
  // The aspect depends on the key alone, so a frame prepared ahead and one built on demand have
  // the same shape.
  return shared_context::product_map_frame_aspect(mode, mode != ProductVisualMode::OverlayAnalysis, width, height);
}

// Tells a caller which frames to prepare. The keys must be formed just as they are while drawing:
// cloud_cover_levels at 1200 by 900 needs one panel frame of 420 by 320, shared by its three
// components.
std::vector<ProjectedMapKey> projected_map_keys(const DirectBatchRequest& request, const PlannedDirectRecipe& planned) {
  const auto& recipe = *planned.recipe;
  if (const CompositeLayout* layout = composite_layout(recipe.slug)) {
    // An empty canvas gives no keys here; the error is raised when the recipe is drawn.
    if (request.output_width == 0 || request.output_height == 0) return {};
    const PanelSize panel = composite_panel_size(*layout, request);
    return {ProjectedMapKey{panel.width, panel.height, ProductVisualMode::PanelMember}};
  }
  if (recipe.fill == nullptr || !recipe.fill->selector) return {};
  return {ProjectedMapKey{request.output_width, request.output_height, single_map_mode(recipe)}};
}

std::vector<std::string_view> composite_components(std::string_view slug) {
  // An empty result means a single map. The views refer to string literals, so they stay valid
  // after the list is copied.
  const CompositeLayout* layout = composite_layout(slug);
  return layout ? layout->components : std::vector<std::string_view>{};
}

}  // namespace ombrix_products::direct
