// The process-wide country list: loaded from the basemap by the first caller
// (concurrent first callers wait for that load), then shared read-only by
// every domain worker, lane and Python call for the life of the process.
#include "ombrix_products/named_geometry.hpp"

namespace ombrix_products::named_geometry {
namespace {

const std::vector<NamedGeometryAsset>& load_country_assets_once() {
  static const std::vector<NamedGeometryAsset> countries = load_country_assets();
  return countries;
}

}  // namespace

std::vector<NamedGeometryAsset> built_in_country_assets() { return load_country_assets_once(); }

}  // namespace ombrix_products::named_geometry
