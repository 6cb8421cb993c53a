// The windowed render jobs and the sliding window of scoped threads that runs them.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ombrix_products/places.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "ombrix_render/renderer.hpp"
#include "windowed/freed_memory.hpp"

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
                LatLonGrid{computed.field.grid.lat_deg, computed.field.grid.lon_deg, computed.field.grid.nx,
                           computed.field.grid.ny},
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
  r.chrome_scale = ChromeScale::fixed(1.5f);
  r.supersample_factor = 2;
  r.domain_frame = DomainFrameStyle{};  // the filled product maps' frame: nothing drawn outside the map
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
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const std::optional<std::size_t> processors =
      online > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(online)) : std::nullopt;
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

using JobResult = aero_core::Result<IndexedOutcome, WindowedRenderError>;

// One started render thread and the result it will hand over.
struct WindowedJobHandle {
  std::thread thread;
  std::future<JobResult> result;
};

// A job that throws is joined as "windowed worker panicked: {}": nothing escapes a thread.
JobResult join_windowed_job(WindowedJobHandle& handle) {
  if (handle.thread.joinable()) handle.thread.join();
  try {
    return handle.result.get();
  } catch (const std::exception& e) {
    return WindowedRenderError{fmt::format("windowed worker panicked: {}", e.what())};
  } catch (...) {
    return WindowedRenderError{"windowed worker panicked: unknown panic payload"};
  }
}

aero_core::Result<std::vector<IndexedOutcome>, WindowedRenderError> windowed_render_scope(
    const WindowedRenderContext& context, const std::vector<HrrrWindowedProduct>& products, std::size_t window) {
  window = std::max<std::size_t>(window, 1);
  std::deque<WindowedJobHandle> queue;
  std::vector<IndexedOutcome> outcomes;
  std::optional<WindowedRenderError> failure;
  const auto join_oldest = [&] {
    auto joined = join_windowed_job(queue.front());
    queue.pop_front();
    release_freed_memory();
    if (!joined) {
      if (!failure) failure = std::move(joined).error();
    } else if (!failure) {
      outcomes.push_back(std::move(joined).value());
    }
  };
  for (std::size_t i = 0; i < products.size() && !failure; ++i) {
    std::packaged_task<JobResult()> task([&context, i, product = products[i]] {
      return windowed_render_job(context, i, product);
    });
    WindowedJobHandle handle{{}, task.get_future()};
    try {
      handle.thread = std::thread(std::move(task));
    } catch (const std::system_error& e) {  // a thread that cannot start ends the scope, never the process
      failure = WindowedRenderError{fmt::format("windowed render thread could not start: {}", e.what())};
      break;
    }
    queue.push_back(std::move(handle));
    if (queue.size() >= window) join_oldest();
  }
  // Every started thread is joined before the scope returns, whatever happened; after a failure
  // their outcomes are dropped (their files may already be written).
  while (!queue.empty()) join_oldest();
  if (failure) return *failure;
  return outcomes;
}

}  // namespace ombrix_products::windowed
