#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ombrix_models/error.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_products/spec/product_spec.hpp"
#include "resident_memory.hpp"

namespace ombrix_products::direct {
namespace {

using ombrix_core::CanonicalField;
using ombrix_core::ModelId;
using VS = ombrix_core::VerticalSelector;

const std::vector<std::string> kLegacy = {"2m_theta_e_10m_winds", "2m_heat_index", "2m_wind_chill", "1h_qpf"};

std::vector<std::string> products(const std::vector<FetchGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.product);
  return out;
}

const FetchGroup& group(const std::vector<FetchGroup>& groups, const std::string& product) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const FetchGroup& g) { return g.product == product; });
  if (it == groups.end()) throw std::runtime_error("no group " + product);
  return *it;
}

DirectBatchRequest request_for(ModelId model, std::vector<std::string> slugs) {
  DirectBatchRequest request;
  request.model = model;
  request.recipe_slugs = std::move(slugs);
  return request;
}

TEST(DirectProductSpecs, CatalogueWithoutLegacySlugs) {
  const auto specs = spec::direct_product_specs();
  EXPECT_EQ(specs.size(), ombrix_models::plot_recipes().size() - kLegacy.size());
  for (const auto& s : specs) {
    EXPECT_EQ(std::count(kLegacy.begin(), kLegacy.end(), s.slug), 0) << s.slug;
    EXPECT_EQ(s.lane, spec::ProductLane::Direct);
    EXPECT_EQ(s.canonical_slug, s.slug);
    EXPECT_TRUE(s.aliases.empty()) << s.slug;  // every legacy row belongs to another lane
    ASSERT_TRUE(s.metadata && s.metadata->identity) << s.slug;
    EXPECT_EQ(s.metadata->identity->text, s.slug);
    EXPECT_TRUE(s.metadata->identity->parts.empty());
    ASSERT_TRUE(s.renderer_key.has_value());
  }
  const auto find = [&](const std::string& slug) {
    return *std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.slug == slug; });
  };
  EXPECT_EQ(find("precipitation_type").renderer_key, "weather_panel_grid");
  EXPECT_EQ(find("precipitation_type").notes.size(), 1u);
  EXPECT_EQ(find("cloud_cover_levels").renderer_key, "weather_panel_grid");
  EXPECT_EQ(find("categorical_rain").renderer_key, "weather_categorical");
  EXPECT_TRUE(find("categorical_rain").notes.empty());
  EXPECT_EQ(find("500mb_height_winds").renderer_key, "weather_height");
  EXPECT_EQ(find("smoke_column").renderer_key, "weather_temperature");
}

// Catalogue order, and exactly the slugs whose fetch plan the catalogue grants the model.
TEST(DirectProductSpecs, SupportedSlugsPerModel) {
  for (const ModelId model : ModelId::all()) {
    std::vector<std::string> expected;
    for (const auto& recipe : ombrix_models::plot_recipes()) {
      if (std::count(kLegacy.begin(), kLegacy.end(), recipe.slug) != 0) continue;
      try {
        (void)ombrix_models::plot_recipe_fetch_plan(recipe.slug, model);
        expected.push_back(recipe.slug);
      } catch (const ombrix_models::ModelError&) {
      }
    }
    EXPECT_EQ(spec::supported_direct_recipe_slugs(model), expected) << model;
  }
  const auto hrrr = spec::supported_direct_recipe_slugs(ModelId::Hrrr);
  EXPECT_NE(std::find(hrrr.begin(), hrrr.end(), "smoke_column"), hrrr.end());
  EXPECT_EQ(std::find(hrrr.begin(), hrrr.end(), "lightning_flash_density"), hrrr.end());
  const auto gfs = spec::supported_direct_recipe_slugs(ModelId::Gfs);
  EXPECT_EQ(std::find(gfs.begin(), gfs.end(), "smoke_column"), gfs.end());
}

TEST(DirectPlanning, HrrrTable) {
  const auto request = request_for(ModelId::Hrrr, {"500mb_vorticity_height_winds", "500mb_absolute_vorticity_height_winds",
                                                   "2m_temperature", "uh_2to5km", "smoke_column"});
  const auto planning = plan_direct_recipes(request.model, request.recipe_slugs);
  std::vector<std::string> slugs;
  for (const auto& p : planning.planned) slugs.push_back(p.recipe->slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"500mb_absolute_vorticity_height_winds", "2m_temperature", "uh_2to5km",
                                             "smoke_column"}));
  EXPECT_TRUE(planning.blocked.empty());

  const auto groups = group_direct_fetches(request, planning.planned);
  EXPECT_EQ(products(groups), (std::vector<std::string>{"nat", "prs", "sfc"}));
  EXPECT_EQ(group(groups, "nat").planned_families, (std::set<std::string>{"nat"}));
  EXPECT_EQ(group(groups, "prs").planned_families, (std::set<std::string>{"prs"}));
  // Updraft helicity is planned on the native family but read from the surface file.
  EXPECT_EQ(group(groups, "sfc").planned_families, (std::set<std::string>{"nat", "sfc"}));
  for (const auto& g : groups) {
    EXPECT_TRUE(g.structured_extract);
    EXPECT_TRUE(g.idx_patterns.empty());  // the catalogue plans whole files
  }
  EXPECT_EQ(group(groups, "prs").selectors.size(), 4u);  // vorticity, height, u, v at 500 hPa
  EXPECT_EQ(recipe_slugs_depending_on_group(planning.planned, group(groups, "sfc")),
            (std::vector<std::string>{"2m_temperature", "uh_2to5km"}));
  EXPECT_EQ(recipe_slugs_depending_on_group(planning.planned, group(groups, "nat")),
            (std::vector<std::string>{"smoke_column"}));
  EXPECT_EQ(plan_direct_fetch_groups(request).size(), 3u);
}

TEST(DirectPlanning, SharedSelectorsAndOverrides) {
  auto request = request_for(ModelId::Hrrr, {"2m_temperature_10m_winds", "2m_temperature", "500mb_height_winds"});
  const auto planned = plan_direct_recipes(request.model, request.recipe_slugs).planned;
  auto groups = group_direct_fetches(request, planned);
  const auto& sfc = group(groups, "sfc");
  const FieldSelector t2{CanonicalField::Temperature, VS::height_above_ground_m(2)};
  EXPECT_EQ(std::count(sfc.selectors.begin(), sfc.selectors.end(), t2), 1);
  EXPECT_EQ(sfc.selectors.size(), 4u);  // temperature, MSLP, u, v
  EXPECT_EQ(recipe_slugs_depending_on_group(planned, sfc),
            (std::vector<std::string>{"2m_temperature_10m_winds", "2m_temperature"}));

  request.product_overrides = {{"sfc", "sfc-custom"}};
  groups = group_direct_fetches(request, planned);
  EXPECT_EQ(products(groups), (std::vector<std::string>{"prs", "sfc-custom"}));
  EXPECT_EQ(group(groups, "sfc-custom").planned_families, (std::set<std::string>{"sfc"}));
}

TEST(DirectPlanning, BadSlugs) {
  try {
    (void)plan_direct_recipes(ModelId::Hrrr, {"2m_temperature", "no_such_map"});
    FAIL() << "planned an unknown slug";
  } catch (const ProductsError& e) {
    EXPECT_STREQ(e.what(), "unknown recipe 'no_such_map'");
  }
  // A recipe the model cannot supply blocks itself alone.
  const auto planning = plan_direct_recipes(ModelId::Gfs, {"smoke_column", "2m_temperature", "1h_qpf"});
  ASSERT_EQ(planning.planned.size(), 1u);
  EXPECT_EQ(planning.planned[0].recipe->slug, "2m_temperature");
  ASSERT_EQ(planning.blocked.size(), 2u);
  EXPECT_EQ(planning.blocked[0].recipe_slug, "smoke_column");
  EXPECT_EQ(planning.blocked[0].reason.rfind("plot recipe 'smoke_column' is not supported for gfs: ", 0), 0u)
      << planning.blocked[0].reason;
  EXPECT_EQ(planning.blocked[1].recipe_slug, "1h_qpf");
}

// Each isobaric WRF field gets the surface pressure of its 2-D companion file; that selector
// is there for the below-ground mask only and blocks no recipe when the companion fails.
TEST(DirectPlanning, WrfCompanion) {
  const auto request = request_for(ModelId::WrfGdex, {"500mb_temperature_height_winds", "2m_temperature"});
  const auto planned = plan_direct_recipes(request.model, request.recipe_slugs).planned;
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].fetch_plan.product, "d612005-hist3d");
  const auto groups = group_direct_fetches(request, planned);
  EXPECT_EQ(products(groups), (std::vector<std::string>{"d612005-hist2d", "d612005-hist3d"}));
  const auto& companion = group(groups, "d612005-hist2d");
  const FieldSelector psfc{CanonicalField::Pressure, VS::surface()};
  EXPECT_EQ(std::count(companion.selectors.begin(), companion.selectors.end(), psfc), 1);
  EXPECT_EQ(recipe_slugs_depending_on_group(planned, companion), (std::vector<std::string>{"2m_temperature"}));
  EXPECT_EQ(recipe_slugs_depending_on_group(planned, group(groups, "d612005-hist3d")),
            (std::vector<std::string>{"500mb_temperature_height_winds"}));
}

// GFS maps are read by index: their group names every message its recipes draw, and an isobaric map
// adds the surface pressure of its below-ground mask, which no recipe depends on. ECMWF files are
// read whole, with the surface pressure beside the isobaric fields too; HRRR groups stay whole.
TEST(DirectPlanning, GlobalModelsNameTheirMessagesAndTheSurfacePressure) {
  const FieldSelector psfc{CanonicalField::Pressure, VS::surface()};
  const std::vector<std::string> slugs = {"2m_temperature", "850mb_temperature_height_winds", "cloud_cover_levels"};

  const auto gfs = request_for(ModelId::Gfs, slugs);
  const auto planned = plan_direct_recipes(gfs.model, gfs.recipe_slugs).planned;
  ASSERT_EQ(planned.size(), 3u);
  for (const auto& p : planned) EXPECT_FALSE(p.fetch_plan.whole_file) << p.recipe->slug;
  const auto groups = group_direct_fetches(gfs, planned);
  ASSERT_EQ(products(groups), std::vector<std::string>{"pgrb2.0p25"});
  EXPECT_FALSE(groups[0].structured_extract);
  EXPECT_EQ(groups[0].idx_patterns,
            (std::vector<std::string>{"TMP:2 m above ground", "TMP:850 mb", "HGT:850 mb", "UGRD:850 mb", "VGRD:850 mb",
                                      "PRES:surface", "LCDC:low cloud layer", "LCDC:", "MCDC:middle cloud layer",
                                      "MCDC:", "HCDC:high cloud layer", "HCDC:"}));
  EXPECT_EQ(std::count(groups[0].selectors.begin(), groups[0].selectors.end(), psfc), 1);
  EXPECT_EQ(recipe_slugs_depending_on_group(planned, groups[0]), slugs);

  const auto ecmwf = request_for(ModelId::EcmwfOpenData, {"850mb_temperature_height_winds"});
  const auto ecmwf_groups = group_direct_fetches(ecmwf, plan_direct_recipes(ecmwf.model, ecmwf.recipe_slugs).planned);
  ASSERT_EQ(ecmwf_groups.size(), 1u);
  EXPECT_TRUE(ecmwf_groups[0].structured_extract);
  EXPECT_TRUE(ecmwf_groups[0].idx_patterns.empty());
  EXPECT_EQ(std::count(ecmwf_groups[0].selectors.begin(), ecmwf_groups[0].selectors.end(), psfc), 1);

  const auto hrrr = request_for(ModelId::Hrrr, slugs);
  for (const auto& g : group_direct_fetches(hrrr, plan_direct_recipes(hrrr.model, hrrr.recipe_slugs).planned)) {
    EXPECT_TRUE(g.structured_extract) << g.product;
    EXPECT_TRUE(g.idx_patterns.empty()) << g.product;
  }
}

TEST(DirectPlanning, SelectorMatching) {
  struct Case {
    FieldSelector a, b;
    bool match;
  };
  const auto t = CanonicalField::Temperature;
  const Case cases[] = {
      {{t, VS::isobaric_hpa(500)}, {t, VS::isobaric_hpa(500)}, true},
      {{t, VS::isobaric_hpa(500)}, {t, VS::isobaric_hpa(700)}, false},
      {{t, VS::height_above_ground_m(2)}, {t, VS::isobaric_hpa(2)}, false},
      {{t, {VS::Kind::Surface, 3, 0}}, {t, VS::surface()}, true},  // a surface carries no value
      {{t, VS::height_above_ground_layer_m(2000, 5000)}, {t, VS::height_above_ground_layer_m(2000, 3000)}, false},
      {{t, VS::surface()}, {CanonicalField::Dewpoint, VS::surface()}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(selectors_match(c.a, c.b), c.match) << c.a.display() << " " << c.b.display();
}

TEST(RenderWindow, SizeFromProcessorsAndVariable) {
  struct Case {
    std::size_t jobs;
    std::optional<std::size_t> processors;
    std::optional<std::string_view> variable;
    std::size_t window;
  };
  const Case cases[] = {
      {10, 8, std::nullopt, 4}, {10, 3, std::nullopt, 1}, {10, 5, std::nullopt, 2}, {10, 16, std::nullopt, 8},
      {4, 8, "+6", 4},          {10, 8, "3", 3},          {10, 8, "0", 4},          {10, 8, "-2", 4},
      {10, 8, " 3", 4},         {10, 8, "six", 4},        {10, 8, "", 4},           {10, 8, "+", 4},
      {10, 8, "99999999999999999999999", 4},  // beyond 64 bits
      {10, std::nullopt, "6", 1},             // no processor count: serial whatever the variable says
      {10, 0, "6", 1},          {0, 8, "3", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_window_size_for(c.jobs, c.processors, c.variable), c.window)
        << c.jobs << " jobs, variable " << (c.variable ? std::string(*c.variable) : "unset");
  }
  // The lane a domain waits for takes three quarters; the variable still sets it outright.
  const Case leading[] = {
      {50, 8, std::nullopt, 6}, {50, 2, std::nullopt, 1}, {50, 3, std::nullopt, 2}, {50, 16, std::nullopt, 12},
      {50, 1, std::nullopt, 1}, {4, 8, std::nullopt, 4},  {50, 8, "3", 3},          {50, 8, "nine", 6},
      {50, std::nullopt, "6", 1},
  };
  for (const Case& c : leading) {
    EXPECT_EQ(leading_lane_window_size_for(c.jobs, c.processors, c.variable), c.window)
        << c.jobs << " jobs on " << c.processors.value_or(0) << " processors, variable "
        << (c.variable ? std::string(*c.variable) : "unset");
  }
}

// A process confined to some processors (taskset, a cpuset) sizes its render threads for
// those, not for every processor the machine has online.
TEST(RenderWindow, UsableProcessorsAreThoseTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  ASSERT_EQ(usable_processors(), std::size_t(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const auto confined = usable_processors();
  const std::size_t window = render_window_size(10);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(confined, 1u);
  if (std::getenv("OMBRIX_RENDER_THREADS") == nullptr) {
    EXPECT_EQ(window, 1u) << "one usable processor renders on the calling thread";
  }
}

// Batches running side by side split one window between them; a batch given its share never
// renders on more threads than that, nor on more than it has maps.
TEST(RenderWindow, ConcurrentBatchesShareOneWindow) {
  struct Share {
    std::size_t jobs, window, each;
  };
  const Share shares[] = {{1, 4, 4}, {2, 4, 2}, {3, 4, 1}, {4, 4, 1}, {8, 4, 1}, {3, 8, 2}, {0, 4, 4}, {2, 1, 1}};
  for (const Share& c : shares) {
    EXPECT_EQ(render_thread_share_for(c.jobs, c.window), c.each) << c.jobs << " jobs, window " << c.window;
    EXPECT_LE(c.jobs * render_thread_share_for(c.jobs, c.window), std::max(c.window, c.jobs));
  }
  struct Limited {
    std::size_t maps;
    std::size_t limit;
    std::size_t window;
  };
  const Limited limited[] = {{10, 2, 2}, {1, 4, 1}, {3, 8, 3}, {10, 1, 1}, {0, 3, 1}};
  for (const Limited& c : limited) {
    EXPECT_EQ(render_window_size(c.maps, c.limit), c.window) << c.maps << " maps, limit " << c.limit;
  }
}

// However many batches draw at once, the process draws at most one map per processor (more only
// when the variable asks for more render threads); a thread drawing a map inside another takes
// no second slot, so it cannot wait on itself even with every slot taken.
TEST(RenderWindow, MapSlotsBoundTheMapsInFlight) {
  struct Case {
    std::optional<std::size_t> processors;
    std::optional<std::string_view> variable;
    std::size_t slots;
  };
  const Case cases[] = {{8, std::nullopt, 8}, {8, "4", 8}, {8, "16", 16}, {std::nullopt, std::nullopt, 1},
                        {2, "x", 2},          {0, std::nullopt, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(map_slot_count_for(c.processors, c.variable), c.slots)
        << (c.variable ? std::string(*c.variable) : "unset");
  }
  std::vector<std::jthread> drawing;
  std::atomic<int> nested{0};
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long k = 0; k < std::max(online, 1L); ++k) {
    drawing.emplace_back([&] {
      const MapSlot outer;
      const MapSlot inner;
      ++nested;
    });
  }
  drawing.clear();
  EXPECT_EQ(nested.load(), std::max(online, 1L));
}

// The heap of the thread that drew a map keeps the blocks the map freed between blocks still held;
// letting the map's slot go hands them back. The blocks come from the C library's heap (its
// threshold for mapping them apart raised above them first); under AddressSanitizer its own
// allocator holds freed blocks instead, so there is nothing of the C library's to hand back.
TEST(RenderWindow, LettingAMapSlotGoHandsBackTheHeapMemoryTheMapFreed) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBRIX_TEST_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(OMBRIX_TEST_ADDRESS_SANITIZER) || !defined(__GLIBC__)
  GTEST_SKIP() << "the C library's own heap is not what allocates here";
#else
  if (ombrix_test::resident_anonymous_bytes() == 0) GTEST_SKIP() << "no resident set figures here";
  constexpr std::size_t kBlock = std::size_t{20} << 20;
  ombrix_test::raise_the_c_library_mapping_threshold();
  std::vector<void*> blocks;
  std::size_t held = 0;
  {
    const MapSlot slot;
    for (int i = 0; i < 6; ++i) {
      blocks.push_back(std::malloc(kBlock));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 1, kBlock);
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
    held = ombrix_test::resident_anonymous_bytes();
  }
  const std::size_t after = ombrix_test::resident_anonymous_bytes();
  for (std::size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
  EXPECT_GE(held - std::min(held, after), std::size_t{48} << 20) << held << " " << after;
#endif
}

}  // namespace
}  // namespace ombrix_products::direct
