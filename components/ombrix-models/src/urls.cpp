/*
 * Turns a model run request into download URLs, one per source of the model's spec, ordered so
 * that the smallest priority number comes first. A URL is a base address joined to an archive
 * path, and a source lacking either keeps its place with a placeholder. Separately, a bundle id is
 * put together from run, source and descriptor, with a table supplying the product name when the
 * caller gives none.
 */
#include "ombrix_models/urls.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "archive_paths.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_models/registry.hpp"

namespace ombrix_models {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;
using ombrix_core::ResolvedUrl;
using ombrix_core::SourceId;

namespace {

ResolvedUrl resolve_one(const ombrix_core::ModelRunRequest& request, const SourceSpec& source) {
  ResolvedUrl url;
  url.source = source.id;
  const auto path = detail::archive_path(request, source.id);
  const auto base = base_address(request.model, source.id);
  if (path && base) {
    url.grib_url = *base + *path;
  } else {
    // The placeholder keeps the list at one entry per source. The .idx suffix below is added to it
    // as well.
    url.grib_url = fmt::format("unsupported://{}/{}", source.id.slug(), request.model.slug());
  }
  if (source.idx_available) url.idx_url = url.grib_url + ".idx";
  return url;
}

int priority_of(const ModelSpec& spec, SourceId source) {
  for (const SourceSpec& s : spec.sources) {
    if (s.id == source) return s.priority;
  }
  return 255;
}

}  // namespace

std::vector<ResolvedUrl> resolve_urls(const ombrix_core::ModelRunRequest& request) {
  const ModelSpec& spec = model_spec(request.model);
  std::vector<ResolvedUrl> urls;
  for (const SourceSpec& source : spec.sources) urls.push_back(resolve_one(request, source));
  // Stable, so sources of equal priority stay in the order of the spec.
  std::stable_sort(urls.begin(), urls.end(), [&](const ResolvedUrl& a, const ResolvedUrl& b) {
    return priority_of(spec, a.source) < priority_of(spec, b.source);
  });
  return urls;
}

ombrix_core::CanonicalBundleId resolve_canonical_bundle_id(ModelId model, const ombrix_core::CycleSpec& cycle,
                                                           std::uint16_t forecast_hour, std::optional<SourceId> source,
                                                           CanonicalBundleDescriptor descriptor,
                                                           const std::optional<std::string>& native_product) {
  // The file family each model uses for each descriptor: surface, pressure, native.
  static constexpr std::string_view kProducts[ModelId::kCount][3] = {
      {"sfc", "prs", "nat"},
      {"pgrb2.0p25", "pgrb2.0p25", "pgrb2.0p25"},
      {"oper", "oper", "oper"},
      {"nat-na", "prs-na", "nat-na"},
      {"d612005-hist2d", "d612005-hist3d", "d612005-hist3d"},
  };
  // A given native product wins unchanged. Otherwise the row is the model's index and the column
  // the descriptor's numeric value, so the table must keep the order of both enumerations.
  std::string product = native_product ? *native_product
                                       : std::string(kProducts[model.index()][static_cast<std::size_t>(descriptor)]);
  return ombrix_core::CanonicalBundleId{model, cycle, forecast_hour, source, descriptor, std::move(product)};
}

}  // namespace ombrix_models
