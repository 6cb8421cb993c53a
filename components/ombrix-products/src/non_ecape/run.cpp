// The hour runner's entry: domain checks, the prepared hour, the domain fan-out, the hour report.
#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "ombrix_core/text.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/orchestrator.hpp"
#include "ombrix_products/render_window.hpp"
#include "non_ecape/internal.hpp"

namespace ombrix_products::non_ecape {

namespace {

using DomainResult = std::variant<NonEcapeDomainReport, std::string>;

// Whatever a domain run throws, as text: nothing escapes a worker thread.
DomainResult run_domain_caught(const NonEcapeMultiDomainRequest& request, const PreparedNonEcapeHour& prepared,
                               const DomainSpec& domain, std::size_t render_threads) {
  try {
    return run_prepared_non_ecape_domain(request, prepared, domain, render_threads);
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return fmt::format("domain '{}' panicked: {}", domain.slug, orchestrator::panic_message(std::current_exception()));
  }
}

std::vector<NonEcapeDomainReport> run_domains(const NonEcapeMultiDomainRequest& request,
                                              const PreparedNonEcapeHour& prepared, std::size_t jobs) {
  const auto& domains = request.domains;
  std::vector<NonEcapeDomainReport> reports;
  // What one domain's maps keep for the next map serves the next domain's too.
  const ombrix_render::DrawingSession drawing;
  if (jobs <= 1) {
    for (const auto& domain : domains) reports.push_back(run_prepared_non_ecape_domain(request, prepared, domain));
    return reports;
  }
  // Every worker renders on its share of one batch's render threads: each of them holds map
  // buffers, so jobs that each took the whole window would need that memory once per job.
  const std::size_t render_threads = render_thread_share(jobs);
  std::mutex queue_mutex;
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < domains.size(); ++i) queue.push_back(i);
  std::vector<std::optional<DomainResult>> slots(domains.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (std::size_t w = 0; w < jobs; ++w) {
      // Workers take indices in request order; each writes only its own slot.
      workers.emplace_back([&] {
        for (;;) {
          std::size_t index = 0;
          {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) return;
            index = queue.front();
            queue.pop_front();
          }
          slots[index] = run_domain_caught(request, prepared, domains[index], render_threads);
        }
      });
    }
  }  // every worker joined here
  for (auto& slot : slots) {
    if (!slot) throw ProductsError::other("domain worker dropped a result");
    if (auto* text = std::get_if<std::string>(&*slot)) throw ProductsError::other(*text);
    reports.push_back(std::move(std::get<NonEcapeDomainReport>(*slot)));
  }
  return reports;
}

NonEcapeFanoutTiming fanout_timing(const std::vector<NonEcapeDomainReport>& domains, Millis wall) {
  NonEcapeFanoutTiming t;
  t.domain_fanout_wall_ms = wall;
  bool conus_seen = false;
  for (const auto& domain : domains) {
    t.domain_render_sum_ms += domain.total_ms;
    t.domain_render_max_ms = std::max(t.domain_render_max_ms, domain.total_ms);
    if (domain.domain.slug == "conus") {
      if (!conus_seen) t.conus_wall_ms = domain.total_ms;
      conus_seen = true;
    } else {
      t.city_domains_sum_ms += domain.total_ms;
      t.city_domains_max_ms = std::max(t.city_domains_max_ms, domain.total_ms);
    }
  }
  return t;
}

}  // namespace

void check_domains(const std::vector<DomainSpec>& domains) {
  if (domains.empty()) throw ProductsError::other("multi-domain non-ECAPE hour runner needs at least one domain");
  std::set<std::string> seen;
  for (const auto& domain : domains) {
    const auto& slug = domain.slug;
    // The slug is a folder name and part of every file name: it must stay one plain name.
    if (slug.empty() || slug == "." || slug == ".." || slug.find_first_of("/\\") != std::string::npos ||
        slug.find('\0') != std::string::npos || !ombrix_core::is_valid_utf8(slug)) {
      throw ProductsError::other(fmt::format("multi-domain slug '{}' cannot be a folder name", slug));
    }
    if (!seen.insert(slug).second) throw ProductsError::other(fmt::format("duplicate multi-domain slug '{}'", slug));
  }
}

std::size_t domain_job_count(const NonEcapeMultiDomainRequest& request, std::optional<std::string_view> variable) {
  const std::size_t domains = request.domains.size();
  if (domains <= 1) return 1;
  std::size_t jobs = 1;
  if (request.domain_jobs) {
    jobs = std::max<std::size_t>(*request.domain_jobs, 1);
  } else if (variable) {
    jobs = parse_render_threads(*variable).value_or(1);
  }
  return std::min(jobs, domains);
}

NonEcapeMultiDomainReport run_model_non_ecape_hour_multi_domain(const NonEcapeMultiDomainRequest& request) {
  check_domains(request.domains);
  const auto start = Clock::now();
  const PreparedNonEcapeHour prepared = prepare_non_ecape_hour(request);
  // The shared derived fields computed afresh (hundreds of megabytes on a full grid) are written to
  // the cache while the domains draw from them, rather than before; the writer only reads them and
  // is joined before `prepared` goes, whatever the domains do.
  std::jthread keeping_derived_fields;
  if (prepared.shared_derived_fields && prepared.shared_derived_fields->unkept) {
    keeping_derived_fields =
        std::jthread([&fields = *prepared.shared_derived_fields] { derived::keep_shared_derived_fields(fields); });
  }

  std::optional<std::string_view> variable;
  if (request.domains.size() > 1) {
    if (const char* text = std::getenv("OMBRIX_DOMAIN_JOBS")) variable = text;
  }
  const std::size_t jobs = domain_job_count(request, variable);
  const auto fanout_start = Clock::now();
  auto domains = run_domains(request, prepared, jobs);
  const Millis wall = ms_since(fanout_start);

  NonEcapeMultiDomainReport report;
  report.model = request.model;
  report.date_yyyymmdd = prepared.run.cycle.date_yyyymmdd;
  report.cycle_utc = prepared.run.cycle.hour_utc;
  report.forecast_hour = request.forecast_hour;
  report.source = prepared.source;
  report.out_dir = request.out_dir;
  report.cache_root = request.cache_root;
  report.use_cache = request.use_cache;
  report.source_mode = request.source_mode;
  report.requested = prepared.requested;
  report.shared_timing = prepared.shared_timing;
  report.fanout_timing = fanout_timing(domains, wall);
  report.domains = std::move(domains);
  report.total_ms = ms_since(start);
  return report;
}

}  // namespace ombrix_products::non_ecape
