/*
 * Checks the path from a user's domain name to a slug, a bounding box and a label, and the JSON
 * listing of the built-in domains. Names are normalised first, then either paired with
 * caller-supplied bounds or looked up in the catalogue. Refusals are expected as PythonError of
 * kind ValueError, and value_error_of turns them into text so that the wording can be compared.
 * Boxes are ordered west, east, south, north throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ombrix_python/domains.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

using nlohmann::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs the call and returns its error message. The kind is checked on the way with a non-fatal
// assertion, so the message is still compared by the caller when the kind is wrong.
template <typename Call>
std::string value_error_of(Call&& call) {
  try {
    call();
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::ValueError) << e.message();
    return e.message();
  }
  // A call that does not throw yields this text, which matches none of the expected messages and
  // so fails the comparison.
  return "no error";
}

TEST(Domains, NormalizeSlug) {
  // Outer white space is trimmed, Unicode blanks included; hyphens and inner blanks become
  // underscores, and ASCII capitals become lower case. A name of blanks alone gives an empty slug,
  // which is not an error at this stage.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" CA-Los-Angeles ", "ca_los_angeles"},
      {"\u3000Watch Area\t", "watch_area"},
      {"a\tb", "a\tb"},  // inner white space other than blanks stays
      {"\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},  // only ASCII letters fold
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_slug(in), out) << in;
}

TEST(Domains, BoundsDomainKeepsNumbersAndChecksThem) {
  // West 170 and east -170 describe a box 20 degrees wide across the date line, so the order of
  // the longitudes is not checked. The poles themselves are valid latitudes.
  const auto d = bounds_domain(" My Box ", {170.0, -170.0, -90.0, 90.0});
  EXPECT_EQ(d.slug, "my_box");
  EXPECT_EQ(d.bounds, (std::array<double, 4>{170.0, -170.0, -90.0, 90.0}));  // west > east accepted

  const std::string shape = "bounds must be [west,east,south,north]";
  const std::string values =
      "bounds must be finite [west,east,south,north] values with south < north and valid latitudes";
  const std::string longitudes = "bounds west and east must lie within [-360, 360] degrees";
  // Three groups, one per message: wrong number of values, then non-finite or badly ordered
  // latitudes, then longitudes out of range. South equal to north is refused, since the box would
  // have no height.
  const std::vector<std::pair<std::vector<double>, std::string>> cases = {
      {{1, 2, 3}, shape},
      {{1, 2, 3, 4, 5}, shape},
      {{}, shape},
      {{-100, -90, 30, 30}, values},
      {{-100, -90, 40, 30}, values},
      {{-100, -90, 30, 90.5}, values},
      {{-100, -90, -90.5, 30}, values},
      {{kNaN, -90, 30, 40}, values},
      {{-100, std::numeric_limits<double>::infinity(), 30, 40}, values},
      {{-361, -90, 30, 40}, longitudes},
      {{-100, 400, 30, 40}, longitudes},
  };
  for (const auto& [bounds, text] : cases) {
    const std::vector<double>& box = bounds;  // clang 14 lambdas cannot capture a structured binding
    EXPECT_EQ(value_error_of([&] { bounds_domain("box", box); }), text) << bounds.size();
  }
  // The limits are inclusive: exactly 360 passes while 400 above does not.
  EXPECT_EQ(bounds_domain("edge", {-360, 360, -90, 90}).bounds[1], 360.0);
}

TEST(Domains, SlugsThatCannotNameAFolderAreRefused) {
  // Covers empty names, the two dot folders, both path separators, control characters and bytes
  // that are not UTF-8. The explicit length 3 is needed because a string built from the literal
  // alone would stop at the NUL.
  for (const std::string& name : std::vector<std::string>{"", "   ", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", "tab\x01",
                           "\xff\xfe", "a\xc2\x80" "b"}) {
    const std::string message = value_error_of([&] { bounds_domain(name, {-100, -90, 30, 40}); });
    EXPECT_NE(message.find("cannot name an output folder"), std::string::npos) << name << ": " << message;
  }
  // The NUL appears in the message as the four visible characters \x00, which brings the compared
  // prefix to exactly 20 characters.
  EXPECT_EQ(value_error_of([&] { bounds_domain(std::string("a\0b", 3), {-100, -90, 30, 40}); }).substr(0, 20),
            "domain slug 'a\\x00b'");
  // Only the whole names "." and ".." are refused; leading dots in a longer name are kept.
  EXPECT_EQ(bounds_domain("..a", {-100, -90, 30, 40}).slug, "..a");
}

TEST(Domains, ResolveNamedDomain) {
  const auto la = resolve_named_domain(" CA-Los-Angeles ");
  EXPECT_EQ(la.slug, "ca_los_angeles");
  // Index 2 is the south edge: the centre latitude 34.05 less a half-height of 1.9, about 32.15.
  EXPECT_DOUBLE_EQ(la.bounds[2], 34.05 - 1.9);
  const auto conus = resolve_named_domain("CONUS");
  EXPECT_EQ(conus.slug, "conus");
  EXPECT_EQ(conus.bounds, (std::array<double, 4>{-127.0, -66.0, 23.0, 51.5}));
  // A route has no box; generic words, separators and empty names name nothing.
  for (const std::string& name : std::vector<std::string>{"amarillo_chicago", "country", "a/b", "", ".", "Nowhere Land"}) {
    // The message repeats the name as the caller typed it, not its slug: 'Nowhere Land' keeps its
    // capitals and blank.
    EXPECT_EQ(value_error_of([&] { resolve_named_domain(name); }),
              "unknown bounded domain '" + name +
                  "'; use ombrix list-domains or pass bounds=[west,east,south,north]");
  }
}

TEST(Domains, LabelForSlug) {
  // Catalogue slugs give their stored label. Other slugs are split at underscores, empty parts are
  // dropped, and only the first character of each part is raised, so "my_fancy_DOMAIN" becomes "My
  // Fancy DOMAIN".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ca_los_angeles", "Los Angeles, CA"},
      {"conus", "CONUS"},
      {"pacific__south_west", "Pacific South West"},
      {"my_fancy_DOMAIN", "My Fancy DOMAIN"},
      {"iSLAND", "ISLAND"},
      {"___", ""},
      {"", ""},
      {"\xc3\x9f" "ad_\xc3\xa9vian", "SSad \xc3\x89vian"},  // full case mapping: one character may become two
      {"\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
      {"1st_try", "1st Try"},
  };
  for (const auto& [slug, label] : cases) EXPECT_EQ(domain_label_for_slug(slug), label) << slug;
}

TEST(Domains, ListingByKind) {
  // "City" is accepted as another word for the metro kind, whatever its case.
  const json metros = json::parse(list_domains_json(std::string_view("City"), std::nullopt));
  ASSERT_EQ(metros["count"], 58);
  ASSERT_EQ(metros["domains"].size(), 58u);
  const auto& first = metros["domains"][0];
  EXPECT_EQ(first["slug"], "al_birmingham");
  std::vector<std::string> keys;
  // nlohmann::json sorts object keys when parsing, so this checks which members exist, not their
  // order in the text.
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bounds", "groups", "kind", "label", "slug", "tags"}));
  EXPECT_EQ(first["kind"], "metro");
  // Sorted by slug, and each metro's box symmetric about its centre.
  for (std::size_t i = 1; i < metros["domains"].size(); ++i) {
    // Strictly less, so a duplicate slug would fail as well as a misplaced one.
    EXPECT_LT(metros["domains"][i - 1]["slug"].get<std::string>(), metros["domains"][i]["slug"].get<std::string>());
  }
  const auto b = first["bounds"];
  // The mean of west and east gives the centre longitude; the tolerance absorbs rounding from
  // adding and subtracting the half-width.
  EXPECT_NEAR((b[0].get<double>() + b[1].get<double>()) / 2, -86.8, 1e-12);
  EXPECT_NEAR((b[2].get<double>() + b[3].get<double>()) / 2, 33.52, 1e-12);

  for (std::string_view word : {" metro ", "METRO", "metro"}) {
    EXPECT_EQ(json::parse(list_domains_json(word, std::nullopt))["count"], 58) << word;
  }
  EXPECT_EQ(json::parse(list_domains_json(std::string_view("region"), std::nullopt))["count"], 13);
  // A known kind with no entries gives an empty listing, whereas an unknown kind further down is
  // an error.
  EXPECT_EQ(json::parse(list_domains_json(std::string_view("watch-area"), std::nullopt))["count"], 0);
  const std::string empty_route = list_domains_json(std::string_view("route"), std::nullopt);
  EXPECT_EQ(empty_route, "{\n  \"count\": 0,\n  \"domains\": []\n}");

  EXPECT_EQ(value_error_of([] { list_domains_json(std::string_view("domains"), std::nullopt); }),
            "unsupported domain kind 'domains'");
  // The kind is trimmed before it is quoted, so two blanks appear as an empty name.
  EXPECT_EQ(value_error_of([] { list_domains_json(std::string_view("  "), std::nullopt); }),
            "unsupported domain kind ''");
}

TEST(Domains, ListingLimit) {
  const json all = json::parse(list_domains_json(std::nullopt, std::nullopt));
  EXPECT_EQ(all["count"], all["domains"].size());
  EXPECT_GE(all["count"].get<std::size_t>(), 71u);  // 13 regions and 58 metros at least; no routes
  EXPECT_EQ(json::parse(list_domains_json(std::nullopt, 0))["count"], 0);
  const json three = json::parse(list_domains_json(std::nullopt, 3));
  ASSERT_EQ(three["count"], 3);
  // The limit keeps the front of the full listing, in the same order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three["domains"][i], all["domains"][i]);
  EXPECT_EQ(json::parse(list_domains_json(std::nullopt, 1'000'000)), all);
}

}  // namespace
}  // namespace ombrix_python
