/*
 * Pins the capabilities document that describes the package to calling agents. The text is
 * generated, parsed back with a JSON type that keeps key order, and compared with literal key
 * lists, counts and selected entries. One test covers the layout of the whole document, the other
 * the recipe lists of the models, including how those lists must relate to one another. Adding a
 * recipe, a request field or a model therefore means updating the numbers here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_products/named_geometry.hpp"
#include "ombrix_python/capabilities.hpp"

namespace ombrix_python {
namespace {

using Json = nlohmann::ordered_json;  // keeps the printed key order for the checks

// Returns the keys in printed order, which makes the comparisons below check the order as well as
// the names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(Capabilities, DocumentShape) {
  const std::string text = agent_capabilities_json_impl();
  EXPECT_EQ(text, agent_capabilities_json_impl());  // built afresh, same every time
  ASSERT_FALSE(text.empty());
  // The document carries no final newline; the command line adds its own when printing it.
  EXPECT_NE(text.back(), '\n');
  // Compared as raw text, because the two-space indentation is lost once the document is parsed.
  EXPECT_TRUE(text.starts_with("{\n  \"agent_api\": \"ombrix-agent-v1\",\n")) << text.substr(0, 80);
  const Json doc = Json::parse(text);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"agent_api", "domains", "entrypoints", "models", "package",
                                                 "render_glm_lightning_request_schema",
                                                 "render_goes_satellite_request_schema", "render_maps_request_schema",
                                                 "sample_point_timeseries_request_schema", "version"}));
  EXPECT_EQ(doc["version"], "0.4.4");
  EXPECT_EQ(keys(doc["render_maps_request_schema"]),
            (std::vector<std::string>{"bounds", "cache_dir", "cycle_utc", "date_yyyymmdd", "derived_recipes",
                                      "direct_recipes", "domain", "domains", "forecast_hour", "model", "out_dir",
                                      "place_label_density", "products", "source", "windowed_products"}));
  // For these three schemas only the number of fields is held, so a renamed field would not be
  // noticed here.
  EXPECT_EQ(doc["render_glm_lightning_request_schema"].size(), 8u);
  EXPECT_EQ(doc["render_goes_satellite_request_schema"].size(), 9u);
  EXPECT_EQ(doc["sample_point_timeseries_request_schema"].size(), 12u);
  EXPECT_EQ(doc["entrypoints"]["console_scripts"][0]["commands"],
            Json::parse(R"(["capabilities", "list-domains", "render-maps", "render-lightning", "render-satellite",
                           "sample-point-timeseries"])"));
  // The count is compared with the built-in catalogue itself, so adding a domain needs no change
  // to this test.
  EXPECT_EQ(doc["domains"]["count"],
            ombrix_products::named_geometry::built_in_named_geometry_catalog().assets.size());
  EXPECT_TRUE(doc["domains"].contains("count_depends_on"));
}

TEST(Capabilities, ModelsAndTheirProducts) {
  const Json models = Json::parse(agent_capabilities_json_impl())["models"];
  // Fatal on mismatch, because models[0] and models[4] are indexed further down.
  ASSERT_EQ(models.size(), 5u);
  std::vector<std::string> ids;
  for (const Json& model : models) {
    ids.push_back(model["id"]);
    EXPECT_EQ(keys(model), (std::vector<std::string>{"default_product", "default_render_product", "derived_recipes",
                                                     "direct_recipes", "heavy_derived_recipes", "id",
                                                     "light_derived_recipes", "windowed_products"}));
    // The light and heavy lists split the derived recipes, each slug once.
    std::vector<std::string> split;
    for (const Json& slug : model["light_derived_recipes"]) split.push_back(slug);
    for (const Json& slug : model["heavy_derived_recipes"]) split.push_back(slug);
    std::vector<std::string> all = model["derived_recipes"];
    // Holds for every model in the loop, giving 28 + 16 = 44 derived recipes apiece.
    EXPECT_EQ(model["light_derived_recipes"].size(), 28u);
    EXPECT_EQ(model["heavy_derived_recipes"].size(), 16u);
    // Both sides are sorted because only membership matters here; sorting also puts equal slugs
    // side by side for the duplicate check.
    std::sort(split.begin(), split.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(split, all);
    // Needed besides the equality: a slug repeated in `derived_recipes` and present in both the
    // light and heavy lists would still compare equal.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The default render product is one of the model's direct products.
    const std::vector<std::string> direct = model["direct_recipes"];
    EXPECT_NE(std::find(direct.begin(), direct.end(), model["default_render_product"]), direct.end()) << model["id"];
    // Only `hrrr` may offer windowed products; its list is checked after the loop.
    if (model["id"] != "hrrr") EXPECT_TRUE(model["windowed_products"].empty()) << model["id"];
  }
  // The order is part of the check, and the index-based expectations below depend on it.
  EXPECT_EQ(ids, (std::vector<std::string>{"hrrr", "gfs", "ecmwf-open-data", "rrfs-a", "wrf-gdex"}));
  EXPECT_EQ(models[0]["default_product"], "sfc");
  EXPECT_EQ(models[4]["default_product"], "d612005-hist2d");
  EXPECT_EQ(models[0]["default_render_product"], "2m_temperature_10m_winds");
  EXPECT_EQ(models[0]["heavy_derived_recipes"][0], "sbecape");
  // Index 27 is the last of the 28 light recipes, so this pins the end of the list as the heavy
  // entry above pins a start.
  EXPECT_EQ(models[0]["light_derived_recipes"][27], "temperature_advection_850mb");
  const Json& windowed = models[0]["windowed_products"];
  ASSERT_EQ(windowed.size(), 49u);
  EXPECT_EQ(windowed[0], "qpf_1h");
  EXPECT_EQ(windowed[1], "qpf_6h");
  // The last of 49 entries; with the first two and the length, it catches a list that was cut
  // short or reordered at its ends.
  EXPECT_EQ(windowed[48], "2m_vpd_0_48h_range");
}

}  // namespace
}  // namespace ombrix_python
