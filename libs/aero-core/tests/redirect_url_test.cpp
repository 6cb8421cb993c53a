/*
 * Checks how a redirect's Location is joined to the URL that issued it, comparing whole result
 * strings for the joins and whole error messages for the refusals.
 */
#include <gtest/gtest.h>

#include "aero_core/download/client.hpp"

namespace aero_core::download::client {
namespace {

// A relative location replaces what follows the last slash of the path, with the query cut off
// first: "/a/b?q=/z/1" plus "x" gives "/a/x". A leading slash replaces the whole path but keeps
// scheme, host and port. "//cdn/y" counts as such a path, and ".." is left unresolved.
TEST(ResolveRedirectUrl, JoinsLocationsLikeTheArchivesNeed) {
  struct Case {
    std::string current, location, expected;
  };
  const std::vector<Case> cases = {
      {"https://h.example/a/b/c.grib2", "x.idx", "https://h.example/a/b/x.idx"},
      {"https://h.example/c.grib2", "x.idx", "https://h.example/x.idx"},
      {"https://h.example:8443/a/b?q=1", "/p/q", "https://h.example:8443/p/q"},
      {"https://h.example/a/b?q=/z/1", "x", "https://h.example/a/x"},
      {"https://h.example", "x", "https://h.example/x"},
      {"https://h.example/a", "http://other/y", "http://other/y"},
      {"https://h.example/a", "https://other/y", "https://other/y"},
      {"https://h.example/a/b", "//cdn/y", "https://h.example//cdn/y"},
      {"https://h.example/a/b", "../y", "https://h.example/a/../y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " + " + c.location);
    const auto resolved = resolve_redirect_url(c.current, c.location);
    ASSERT_TRUE(resolved.ok()) << resolved.error().to_string();
    EXPECT_EQ(resolved.value(), c.expected);
  }
}

TEST(ResolveRedirectUrl, RefusesSourcesWithoutSchemeOrAuthority) {
  struct Case {
    std::string current, message;
  };
  // The location is a plain "x" throughout, so each refusal comes from the source URL alone.
  const std::vector<Case> cases = {
      {"/just/a/path", "HTTP error: redirect source URL /just/a/path is missing a scheme"},
      {"https:///path", "HTTP error: redirect source URL https:///path is missing an authority"},
      {"https://h/a b", "HTTP error: failed to parse redirect source URL https://h/a b: invalid uri character"},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_redirect_url(c.current, "x");
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace aero_core::download::client
