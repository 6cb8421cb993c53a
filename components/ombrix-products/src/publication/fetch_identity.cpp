/*
 * Builds the record that ties a planned fetch to the bytes it yielded, combining the request, the
 * result's source and URL, and a digest.
 */
#include <algorithm>

#include <fmt/format.h>

#include "ombrix_products/publication.hpp"

namespace ombrix_products::publication {

PublishedFetchIdentity fetch_identity_from_cached_result_with_aliases(std::string_view planned_family,
                                                                      std::vector<std::string> aliases,
                                                                      const ombrix_io::FetchRequest& fetch_request,
                                                                      const ombrix_io::FetchResult& fetch_result,
                                                                      std::string_view bytes_sha256) {
  // The planned family is not listed as its own alias. Sorting comes before unique, which drops
  // only neighbouring duplicates: planned "b" with {"c", "b", "a", "c"} leaves {"a", "c"}.
  std::erase(aliases, planned_family);
  std::sort(aliases.begin(), aliases.end());
  aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());

  const auto& request = fetch_request.request;
  PublishedFetchIdentity identity;
  // Hour and forecast hour are zero-padded: slug "m", date 20240102, hour 6, forecast hour 3,
  // family "a" and product "b" give "m:20240102:06z:f003:a->b".
  identity.fetch_key = fmt::format("{}:{}:{:02}z:f{:03}:{}->{}", request.model.slug(), request.cycle.date_yyyymmdd,
                                   request.cycle.hour_utc, request.forecast_hour, planned_family, request.product);
  identity.planned_family = std::string(planned_family);
  identity.planned_family_aliases = std::move(aliases);
  identity.request = request;
  identity.source_override = fetch_request.source_override;
  identity.resolved_source = fetch_result.resolved_source;
  identity.resolved_url = fetch_result.resolved_url;
  identity.resolved_family = request.product;
  identity.bytes_len = fetch_result.bytes.size();
  // A digest the caller already holds is taken as given; an empty one means the bytes are hashed
  // here.
  identity.bytes_sha256 = bytes_sha256.empty() ? sha256_hex(fetch_result.bytes) : std::string(bytes_sha256);
  return identity;
}

}  // namespace ombrix_products::publication
