// The windowed render jobs and the window of scoped render threads that runs them.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "freed_memory.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_products::windowed {

namespace {

using Clock = std::chrono::steady_clock;
namespace gp = ombrix_core::grid_projection;
using ombrix_render::projection::ProjectionSpec;

Millis elapsed_ms(Clock::time_point start) {
  return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The renderer's projection of the same kind as the grid's, for the place labels.
ProjectionSpec projection_spec_of(const ombrix_core::GridProjection& projection) {
  return std::visit(
      [](const auto& p) -> ProjectionSpec {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, gp::LatitudeLongitude>) {
          return ProjectionSpec::geographic();
        } else if constexpr (std::is_same_v<T, gp::LambertConformal>) {
          return ProjectionSpec::lambert(p.latin1, p.latin2, p.lov);
        } else if constexpr (std::is_same_v<T, gp::PolarStereographic>) {
          return ProjectionSpec::polar_stereographic(p.south_pole, p.true_lat, p.lov);
        } else if constexpr (std::is_same_v<T, gp::Mercator>) {
          return ProjectionSpec::mercator(p.true_lat, p.central_lon);
        } else {
          return ProjectionSpec::unsupported(p.template_number);
        }
      },
      projection);
}

ombrix_render::request::MapRenderRequest map_request(const WindowedRenderContext& c, HrrrWindowedProduct product,
                                                     ComputedWindowedField computed) {
  using namespace ombrix_render::request;
  const bool uh = input_family(product) == WindowedInputFamily::Uh;
  Field2D field{computed.field.name, computed.field.units,
                LatLonGrid{std::move(computed.field.grid.lat_deg), std::move(computed.field.grid.lon_deg),
                           computed.field.grid.nx, computed.field.grid.ny},
                std::move(computed.field.values)};
  MapRenderRequest r = uh ? MapRenderRequest::for_weather_product(std::move(field), WeatherProduct::Uh)
                          : MapRenderRequest(std::move(field), ColorScale::discrete(std::move(*computed.scale)));
  if (!uh) {
    r.colorbar = true;
    r.tick_step = std::nullopt;
  }
  r.title = computed.title;
  r.subtitle_left = fmt::format("{} {}Z {}  {}", c.date_yyyymmdd, c.cycle_utc,
                                windowed_window_label(product, computed.metadata, c.forecast_hour), c.model);
  r.subtitle_center = std::nullopt;
  r.subtitle_right = fmt::format("source: {}", c.source);
  shared_context::apply_product_map_chrome(r);  // the filled product maps' frame: nothing drawn outside the map
  r.width = c.request.width;
  r.height = c.request.height;
  r.visual_mode = uh ? ProductVisualMode::SevereDiagnostic : ProductVisualMode::FilledMeteorology;
  r.apply_projected_map(c.projected_map);
  return r;
}

}  // namespace

std::size_t windowed_parallelism_for(std::size_t job_count, std::optional<std::size_t> processors,
                                     std::optional<std::string_view> variable) {
  const std::size_t cap = std::max<std::size_t>(job_count, 1);
  if (!processors) return 1;
  const auto setting = variable ? parse_render_threads(*variable) : std::nullopt;
  const std::size_t size = setting ? *setting : (*processors > 3 ? *processors / 2 : 1);
  return std::min(size, cap);
}

std::size_t windowed_parallelism(std::size_t job_count) {
  const std::optional<std::size_t> processors = usable_processors();
  const char* variable = std::getenv("OMBRIX_RENDER_THREADS");
  return windowed_parallelism_for(job_count, processors,
                                  variable ? std::optional<std::string_view>(variable) : std::nullopt);
}

std::string windowed_file_name(const std::string& date_yyyymmdd, std::uint8_t cycle_utc, std::uint16_t forecast_hour,
                               const std::string& domain_slug, HrrrWindowedProduct product) {
  return fmt::format("ombrix_hrrr_{}_{}z_f{:03}_{}_{}.png", date_yyyymmdd, cycle_utc, forecast_hour, domain_slug,
                     slug(product));
}

aero_core::Result<IndexedOutcome, WindowedRenderError> windowed_render_job(const WindowedRenderContext& c,
                                                                          std::size_t index,
                                                                          HrrrWindowedProduct product) {
  const MapSlot slot;
  const auto job_start = Clock::now();
  auto computed = compute_windowed_product(c, product);
  if (!computed) return IndexedOutcome{index, HrrrWindowedBlocker{product, computed.error()}};
  HrrrWindowedRenderTiming timing;
  timing.compute_ms = elapsed_ms(job_start);
  HrrrWindowedProductMetadata metadata = computed->metadata;

  const auto path =
      c.output_dir / windowed_file_name(c.date_yyyymmdd, c.cycle_utc, c.forecast_hour, c.domain_slug, product);
  const auto render_start = Clock::now();
  try {
    auto request = map_request(c, product, std::move(computed).value());
    if (c.request.place_label_overlay) {
      const auto projection =
          c.grid_projection ? std::optional<ProjectionSpec>(projection_spec_of(*c.grid_projection)) : std::nullopt;
      apply_place_label_overlay_with_density_styling(request, *c.request.place_label_overlay, c.request.domain,
                                                     request.field.grid.lat, request.field.grid.lon, projection);
    }
    ombrix_render::QuillRenderer{}.save_png_profile_with_options(request, path, {c.request.png_compression});
  } catch (const std::exception& e) {
    return WindowedRenderError{e.what()};
  }
  timing.render_ms = elapsed_ms(render_start);
  timing.total_ms = timing.compute_ms + timing.render_ms;
  return IndexedOutcome{index, HrrrWindowedRenderedProduct{product, path, timing, std::move(metadata)}};
}

namespace {

using JobResult = aero_core::Result<IndexedOutcome, WindowedRenderError>;

// A job that throws becomes "windowed worker panicked: {}": nothing escapes a render thread.
JobResult run_windowed_job(const WindowedRenderContext& context, std::size_t index, HrrrWindowedProduct product) {
  try {
    return windowed_render_job(context, index, product);
  } catch (const std::exception& e) {
    return WindowedRenderError{fmt::format("windowed worker panicked: {}", e.what())};
  } catch (...) {
    return WindowedRenderError{"windowed worker panicked: unknown panic payload"};
  }
}

}  // namespace

aero_core::Result<std::vector<IndexedOutcome>, WindowedRenderError> windowed_render_scope(
    const WindowedRenderContext& context, const std::vector<HrrrWindowedProduct>& products, std::size_t window) {
  // The window's threads live for the whole batch and each takes the next product as soon as its
  // map is written. The renderer keeps the grid's pixel table, coverage and static base per
  // thread: a thread drawing many maps of one grid reuses them, where a thread per map rebuilt
  // them for every map. Taking the next product, rather than waiting for the oldest map, keeps
  // every thread busy while one slow map is drawn.
  window = std::clamp<std::size_t>(window, 1, std::max<std::size_t>(products.size(), 1));
  std::mutex mutex;
  std::size_t next = 0;
  bool stopped = false;  // a job failed or a thread could not start: no further job is taken
  std::vector<std::optional<JobResult>> results(products.size());
  const auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(mutex);
        if (stopped || next == products.size()) return;
        index = next++;
      }
      JobResult result = run_windowed_job(context, index, products[index]);
      const std::lock_guard lock(mutex);
      if (!result) stopped = true;
      results[index] = std::move(result);
    }
  };
  std::optional<WindowedRenderError> failure;
  {
    std::vector<std::thread> threads;
    threads.reserve(window);
    for (std::size_t t = 0; t < window; ++t) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error& e) {  // a thread that cannot start ends the scope, never the process
        const std::lock_guard lock(mutex);
        stopped = true;
        failure = WindowedRenderError{fmt::format("windowed render thread could not start: {}", e.what())};
        break;
      }
    }
    // Every started thread is joined before the scope returns, whatever happened; after a failure
    // the maps still in hand are finished but not reported (their files may already be written).
    for (std::thread& thread : threads) thread.join();
  }
  // The threads' canvases and cached tables went with them: hand that memory back at once.
  release_freed_memory();
  if (failure) return *failure;
  std::vector<IndexedOutcome> outcomes;
  outcomes.reserve(products.size());
  for (auto& result : results) {
    if (!result) continue;  // not started after a failure
    if (!*result) return std::move(*result).error();  // the failure of the earliest product
    outcomes.push_back(std::move(*result).value());
  }
  return outcomes;
}

}  // namespace ombrix_products::windowed
