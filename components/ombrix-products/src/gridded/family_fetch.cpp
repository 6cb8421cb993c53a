/*
 * Builds the request for one model file, fetches it through the cache and returns the request
 * together with the result. The fetch functions funnel into one: fetch_family_file fixes the model
 * and looks up the patterns, the overload without a client supplies one, and both end in the
 * overload that takes patterns and a client. Resolving a run is a separate step that settles the
 * cycle, either as named by the caller or by a search over a surface and a pressure product. The
 * catalogue's default products stand in where that caller names none.
 */
#include "ombrix_products/gridded/family_fetch.hpp"

#include "ombrix_core/error.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/decodable_fetch.hpp"
#include "ombrix_models/urls.hpp"

namespace ombrix_products::gridded {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;

namespace {

// A model-run request refuses forecast hours of 1000 or more wherever one is built from parts.
constexpr std::uint32_t kForecastHourLimit = 1000;

// Only the product of the resolved id is kept, so a default-constructed cycle and forecast hour 0
// are enough to ask with.
std::string default_product(ModelId model, CanonicalBundleDescriptor descriptor) {
  // The catalogue's bundle resolution holds the model's own family per descriptor.
  return ombrix_models::resolve_canonical_bundle_id(model, ombrix_core::CycleSpec{}, 0, std::nullopt, descriptor,
                                                    std::nullopt)
      .product;
}

ombrix_io::FetchRequest family_request(ModelId model, const ombrix_core::CycleSpec& cycle, std::uint16_t forecast_hour,
                                       std::optional<ombrix_core::SourceId> source_override,
                                       const std::string& product, std::vector<std::string> patterns) {
  // The 16-bit type admits hours up to 65535, so the limit has to be tested here, before the
  // request exists: 999 passes, 1000 throws.
  if (forecast_hour >= kForecastHourLimit) throw ombrix_core::OmbrixError::invalid_forecast_hour(forecast_hour);
  return ombrix_io::FetchRequest{ombrix_core::ModelRunRequest{model, cycle, forecast_hour, product}, source_override,
                                 std::move(patterns)};
}

}  // namespace

std::string default_surface_product(ModelId model) {
  return default_product(model, CanonicalBundleDescriptor::SurfaceAnalysis);
}

std::string default_pressure_product(ModelId model) {
  return default_product(model, CanonicalBundleDescriptor::PressureAnalysis);
}

FetchedModelFile fetch_family_file_with_patterns(ModelId model, const ombrix_core::CycleSpec& cycle,
                                                 std::uint16_t forecast_hour,
                                                 std::optional<ombrix_core::SourceId> source_override,
                                                 const std::string& product, std::vector<std::string> patterns,
                                                 const std::filesystem::path& cache_root, bool use_cache,
                                                 const ombrix_io::DownloadClient& client) {
  ombrix_io::FetchRequest request =
      family_request(model, cycle, forecast_hour, source_override, product, std::move(patterns));
  // The fetch reads the request, which is moved into the returned file only afterwards; moving it
  // earlier would fetch with an emptied request. It is kept because runtime_info later reads the
  // product and the source override from it.
  ombrix_io::cache::CachedFetchResult fetched =
      ombrix_io::fetch_decodable_bytes_with_cache(request, cache_root, use_cache, client);
  return FetchedModelFile{std::move(request), std::move(fetched)};
}

FetchedModelFile fetch_family_file_with_patterns(ModelId model, const ombrix_core::CycleSpec& cycle,
                                                 std::uint16_t forecast_hour,
                                                 std::optional<ombrix_core::SourceId> source_override,
                                                 const std::string& product, std::vector<std::string> patterns,
                                                 const std::filesystem::path& cache_root, bool use_cache) {
  // A client is built for each call. Code that fetches several files can build one itself and pass
  // it to the other overload.
  return fetch_family_file_with_patterns(model, cycle, forecast_hour, source_override, product, std::move(patterns),
                                         cache_root, use_cache, ombrix_io::build_download_client());
}

// The model is fixed to RRFS-A, both in the request and in the pattern lookup, so files of other
// models go through fetch_family_file_with_patterns. The planned bundle and product must fit each
// other: a surface bundle with product "prs-na", for example, gets an empty pattern list.
FetchedModelFile fetch_family_file(const ombrix_core::CycleSpec& cycle, std::uint16_t forecast_hour,
                                   std::optional<ombrix_core::SourceId> source_override, const PlannedFetch& planned,
                                   const std::filesystem::path& cache_root, bool use_cache,
                                   const ombrix_io::DownloadClient& client) {
  return fetch_family_file_with_patterns(ModelId::RrfsA, cycle, forecast_hour, source_override, planned.product,
                                         bundle_fetch_variable_patterns(ModelId::RrfsA, planned.bundle, planned.product),
                                         cache_root, use_cache, client);
}

// With a cycle hour given, the forecast hour and both products play no part in the answer; they
// matter only to the search.
ResolvedModelRun resolve_thermo_pair_run(ModelId model, std::string_view date, std::optional<std::uint8_t> cycle_hour,
                                         std::uint16_t forecast_hour, std::optional<ombrix_core::SourceId> source,
                                         const std::optional<std::string>& surface_product,
                                         const std::optional<std::string>& pressure_product) {
  // A named cycle is taken as it is, unprobed: availability shows when its files are fetched.
  if (cycle_hour) return ResolvedModelRun{ombrix_core::CycleSpec::new_cycle(std::string(date), *cycle_hour), model, source};
  // value_or evaluates its argument in either case, so the catalogue is asked for the default even
  // when the caller names a product.
  const std::vector<std::string> products = {surface_product.value_or(default_surface_product(model)),
                                             pressure_product.value_or(default_pressure_product(model))};
  return ResolvedModelRun::from_search(ombrix_models::latest_available_run_for_products_at_forecast_hour(
      model, source, date, products, forecast_hour));
}

}  // namespace ombrix_products::gridded
