// Country names through domain resolution, on the shared basemap; run in a
// process of its own with OMBRIX_BASEMAP_DIR set by CTest (the country list
// is loaded once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ombrix_python/domains.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

TEST(DomainsEnv, CountriesResolveByNameAndCode) {
  const char* dir = std::getenv("OMBRIX_BASEMAP_DIR");
  if (dir == nullptr || !std::filesystem::exists(std::filesystem::path(dir) / "natural_earth_110m")) {
    GTEST_SKIP() << "no shared basemap";
  }
  for (const char* name : {"French Republic", "France", "fr", "FRA", " french-republic "}) {
    EXPECT_EQ(resolve_named_domain(name).slug, "fra") << name;
  }
  EXPECT_EQ(resolve_named_domain("Russia").slug, "rus");
  const auto fiji = resolve_named_domain("Fiji");
  EXPECT_GT(fiji.bounds[0], fiji.bounds[1]);  // across the date line
  // Metros still win over countries, and generic words still name nothing.
  EXPECT_EQ(resolve_named_domain("ca_los_angeles").slug, "ca_los_angeles");
  for (const char* name : {"country", "global_", "admin0", "Europe", "a/b", "", "."}) {
    EXPECT_THROW(resolve_named_domain(name), PythonError) << name;
  }
  EXPECT_EQ(domain_label_for_slug("fra"), "French Republic");
}

}  // namespace
}  // namespace ombrix_python
