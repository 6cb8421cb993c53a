#pragma once

// Fetching one family file of a model run (surface, pressure or native) with only the index
// inventory entries its loaders read, and resolving the run of a surface/pressure pair. A file
// comes back only once its bytes decode (ombrix_io::fetch_decodable_bytes_with_cache: bytes that
// do not are moved aside and fetched once more).
// Failures are thrown with their own display texts: ombrix_core::OmbrixError (forecast hour,
// cycle), ombrix_models::ModelError (no available run), ombrix_io::IoError (downloads, cache, a
// file that cannot be decoded).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/bundle.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"

namespace ombrix_products::gridded {

// A resolved model run. The catalogue's search result always names the source that answered; a
// run taken from a named cycle keeps the caller's source choice, absent meaning "any source in
// registry order" (pinning it to the first source would drop the fallback to the others).
struct ResolvedModelRun {
  ombrix_core::CycleSpec cycle;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::optional<ombrix_core::SourceId> source;

  static ResolvedModelRun from_search(const ombrix_models::LatestAvailableRun& found) {
    return ResolvedModelRun{found.cycle, found.model, found.source};
  }

  friend bool operator==(const ResolvedModelRun&, const ResolvedModelRun&) = default;
};

// The index patterns ("VAR:level" or a bare "VAR") of a bundle's file; empty = the whole file.
std::vector<std::string> bundle_fetch_variable_patterns(ombrix_core::ModelId model,
                                                        ombrix_core::CanonicalBundleDescriptor descriptor,
                                                        std::string_view product);

// The model's own surface and pressure products ("sfc"/"prs" for HRRR, ...).
std::string default_surface_product(ombrix_core::ModelId model);
std::string default_pressure_product(ombrix_core::ModelId model);

FetchedModelFile fetch_family_file_with_patterns(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                                 std::uint16_t forecast_hour,
                                                 std::optional<ombrix_core::SourceId> source_override,
                                                 const std::string& product, std::vector<std::string> patterns,
                                                 const std::filesystem::path& cache_root, bool use_cache);
FetchedModelFile fetch_family_file_with_patterns(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                                 std::uint16_t forecast_hour,
                                                 std::optional<ombrix_core::SourceId> source_override,
                                                 const std::string& product, std::vector<std::string> patterns,
                                                 const std::filesystem::path& cache_root, bool use_cache,
                                                 const ombrix_io::DownloadClient& client);

// The RRFS-A file of a planned fetch, with that bundle's patterns.
FetchedModelFile fetch_family_file(const ombrix_core::CycleSpec& cycle, std::uint16_t forecast_hour,
                                   std::optional<ombrix_core::SourceId> source_override, const PlannedFetch& planned,
                                   const std::filesystem::path& cache_root, bool use_cache,
                                   const ombrix_io::DownloadClient& client = ombrix_io::build_download_client());

// The named cycle (no probe), or the newest run on which both products answer for the forecast
// hour on one source (the model's default products when none are named).
ResolvedModelRun resolve_thermo_pair_run(ombrix_core::ModelId model, std::string_view date,
                                         std::optional<std::uint8_t> cycle_hour, std::uint16_t forecast_hour,
                                         std::optional<ombrix_core::SourceId> source,
                                         const std::optional<std::string>& surface_product,
                                         const std::optional<std::string>& pressure_product);

}  // namespace ombrix_products::gridded
