// Direct maps from the loopback archive's HRRR-like map run (files written by ecCodes): fetched
// whole per fetch group, fields extracted, rendered to PNG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

#include "model_archive.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_products/direct/domain_window.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/spec/product_spec.hpp"
#include "ombrix_render/label_layout.hpp"

namespace ombrix_products::direct {
namespace {

using ombrix_core::CanonicalField;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using VS = ombrix_core::VerticalSelector;

using testing_archive::kMapDate;
using testing_archive::map_archive;

// Every field and runtime identity of the HRRR map run's fetch groups.
struct LoadedRun {
  FieldMap fields;
  std::map<std::string, DirectFetchRuntimeInfo> runtime;
};

const LoadedRun& loaded_run() {
  static const LoadedRun run = [] {
    LoadedRun loaded;
    DirectBatchRequest request;
    request.recipe_slugs = spec::supported_direct_recipe_slugs(ModelId::Hrrr);
    const auto planned = plan_direct_recipes(ModelId::Hrrr, request.recipe_slugs).planned;
    const auto cycle = CycleSpec::new_cycle(kMapDate, 0);
    auto client = map_archive().client();
    const auto cache = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("direct-cache-" + std::to_string(::getpid()));
    for (const FetchGroup& group : group_direct_fetches(request, planned)) {
      auto selectors = group.selectors;
      // The surface pressure of the same grid lets isobaric maps mask what lies below the ground.
      if (group.product == "sfc") selectors.push_back({CanonicalField::Pressure, VS::surface()});
      const auto file = gridded::fetch_family_file_with_patterns(ModelId::Hrrr, cycle, 6, SourceId::Aws, group.product,
                                                                 {}, cache, false, client);
      const auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(ModelId::Hrrr, file.bytes(), selectors);
      if (!extracted.missing.empty()) {
        throw std::runtime_error(fmt::format("{} lacks {}", group.product, extracted.missing.front().key()));
      }
      for (const auto& field : extracted.fields) loaded.fields.emplace(field.selector, field);
      loaded.runtime[group.product] = DirectFetchRuntimeInfo{
          fmt::format("hrrr:{}:00z:f006:{}->{}", kMapDate, group.product, group.product),
          group.product,
          group.product,
          {group.planned_families.begin(), group.planned_families.end()},
          SourceId::Aws,
          file.fetched.result.resolved_source,
          file.fetched.result.resolved_url};
    }
    return loaded;
  }();
  return run;
}

class DirectRender : public testing::Test {
 protected:
  void SetUp() override {
    out_ = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) /
           ("direct-maps-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(out_);
    request_.model = ModelId::Hrrr;
    request_.date_yyyymmdd = kMapDate;
    request_.cycle_utc = 0;
    request_.forecast_hour = 6;
    const auto conus = *named_geometry::find_built_in_named_geometry("conus")->bounds();
    request_.domain = DomainSpec{"conus", {conus.west, conus.east, conus.south, conus.north}};
    request_.out_dir = out_ / "maps";  // not there yet: the renders create it
    request_.place_label_overlay = places::PlaceLabelOverlay{{}, places::PlaceLabelDensity::Major};
  }

  std::vector<DirectRenderedRecipe> render(const std::vector<std::string>& slugs, std::optional<std::size_t> threads,
                                           const std::map<std::string, DirectFetchRuntimeInfo>* runtime = nullptr) {
    const auto planning = plan_direct_recipes(request_.model, slugs);
    EXPECT_TRUE(planning.blocked.empty());
    planned_ = planning.planned;
    ProjectedMapCache projected;
    DirectLayerCaches caches;
    const PreparedProjectedMaps prepared;
    const DirectRenderInputs inputs{request_, run_, loaded_run().fields, runtime ? *runtime : loaded_run().runtime,
                                    nullptr, prepared, projected, caches};
    return threads ? render_direct_recipes_on(planned_, inputs, *threads) : render_direct_recipes(planned_, inputs);
  }

  static std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
    const auto b = bytes_of(path);
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
             b.at(at + 3);
    };
    return {be32(16), be32(20)};
  }

  std::filesystem::path out_;
  DirectBatchRequest request_;
  DirectRunHeader run_{CycleSpec::new_cycle(kMapDate, 0), SourceId::Aws};
  std::vector<PlannedDirectRecipe> planned_;
};

// The three maps in planned order, named for the run, each with the identity of the file written;
// one and three render threads write the same bytes.
TEST_F(DirectRender, BatchOnThreads) {
  const std::vector<std::string> slugs = {"2m_temperature_10m_winds", "500mb_height_winds", "precipitation_type"};
  ::setenv("OMBRIX_RENDER_THREADS", "1", 1);
  const auto serial = render(slugs, std::nullopt);
  const auto serial_dir = out_ / "serial";
  std::filesystem::rename(request_.out_dir, serial_dir);
  ::setenv("OMBRIX_RENDER_THREADS", "3", 1);
  const auto parallel = render(slugs, std::nullopt);
  ::unsetenv("OMBRIX_RENDER_THREADS");

  ASSERT_EQ(parallel.size(), 3u);
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const auto& r = parallel[i];
    EXPECT_EQ(r.recipe_slug, slugs[i]);
    const auto name = fmt::format("ombrix_hrrr_{}_0z_f006_conus_{}.png", kMapDate, slugs[i]);
    EXPECT_EQ(r.output_path, request_.out_dir / name);
    const auto bytes = bytes_of(r.output_path);
    EXPECT_EQ(r.content_identity, (publication::ArtifactContentIdentity{bytes.size(), publication::sha256_hex(bytes)}));
    EXPECT_EQ(bytes, bytes_of(serial_dir / name)) << name;
    EXPECT_EQ(r.input_fetch_keys.size(), 1u);
    EXPECT_EQ(r.resolved_source, SourceId::Aws);
    EXPECT_NE(r.resolved_url.find("wrf"), std::string::npos);
    EXPECT_GE(r.timing.total_ms, r.timing.render_ms);
  }
  EXPECT_EQ(parallel[0].source_route, "direct_native_exact");
  EXPECT_EQ(parallel[2].source_route, "direct_native_composite_exact");
  EXPECT_EQ(parallel[1].grib_product, "prs");
  EXPECT_EQ(png_size(parallel[2].output_path), (std::pair<std::uint32_t, std::uint32_t>{1200, 900}));
  EXPECT_EQ(parallel[2].timing.panel_compose_ms, parallel[2].timing.render_to_image_ms);

  // The report form: sorted keys, the identity under "content_identity".
  DirectBatchReport report;
  report.domain = request_.domain;
  report.recipes = parallel;
  const nlohmann::json json = report;
  const auto& first = json["recipes"][0];
  EXPECT_EQ(first["content_identity"]["bytes_len"], parallel[0].content_identity.bytes_len);
  EXPECT_EQ(first["timing"]["image_timing"].size(), 15u);
  EXPECT_EQ(json.begin().key(), "blockers");
  EXPECT_EQ(json["domain"]["slug"], "conus");
}

// Every direct recipe HRRR supports renders from the run's fields.
TEST_F(DirectRender, EverySupportedHrrrRecipe) {
  request_.output_width = 400;
  request_.output_height = 300;
  const auto slugs = spec::supported_direct_recipe_slugs(ModelId::Hrrr);
  const auto rendered = render(slugs, std::nullopt);
  ASSERT_EQ(rendered.size(), slugs.size());
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    EXPECT_EQ(rendered[i].recipe_slug, slugs[i]);
    EXPECT_GT(rendered[i].content_identity.bytes_len, 5000u) << slugs[i];
  }
}

TEST_F(DirectRender, CompositeScalesWithCanvas) {
  const auto full = render({"cloud_cover_levels"}, 1);
  EXPECT_EQ(png_size(full[0].output_path), (std::pair<std::uint32_t, std::uint32_t>{3 * 420, 64 + 320}));
  request_.out_dir = out_ / "small";
  request_.output_width = 600;
  request_.output_height = 450;
  const auto rendered = render({"precipitation_type", "cloud_cover_levels"}, 8);  // more threads than recipes
  EXPECT_EQ(png_size(rendered[0].output_path), (std::pair<std::uint32_t, std::uint32_t>{600, 35 + 2 * 208}));
  EXPECT_EQ(png_size(rendered[1].output_path), (std::pair<std::uint32_t, std::uint32_t>{630, 32 + 160}));
}

// A run resolved to the day before is named and labelled for that day.
TEST_F(DirectRender, NamedForTheResolvedRun) {
  request_.date_yyyymmdd = "20240612";
  const DirectRunHeader previous{CycleSpec::new_cycle("20240611", 23), SourceId::Nomads};
  EXPECT_EQ(direct_output_path(request_, previous, "2m_temperature").filename(),
            "ombrix_hrrr_20240611_23z_f006_conus_2m_temperature.png");
  request_.model = ModelId::RrfsA;
  EXPECT_EQ(direct_output_path(request_, previous, "x").filename().string().rfind("ombrix_rrfs_a_20240611_23z_", 0), 0u);
  for (const std::string bad : {"", "../up", "a/b", ".hidden", "sp ace"}) {
    request_.domain.slug = bad;
    EXPECT_THROW((void)direct_output_path(request_, previous, "x"), ProductsError) << bad;
  }
}

// A domain's maps drawn from the window of the grid its frames show are the maps of the whole
// grid, byte for byte: filled fields with barbs, pressure contours with their labels, composite
// panels, basemap lines and place labels, for a city inside the grid, a region, and a box that
// leaves the grid at its north-east corner.
TEST_F(DirectRender, DomainWindowDrawsTheWholeGridsMaps) {
  FieldMap surface;
  for (const auto& [selector, field] : loaded_run().fields) {
    if (selector.vertical.kind != VS::Kind::IsobaricHpa) surface.emplace(selector, field);
  }
  const std::size_t nx = surface.begin()->second.grid.nx, ny = surface.begin()->second.grid.ny;
  request_.output_width = 500;
  request_.output_height = 400;
  const std::vector<std::string> slugs = {"2m_temperature_10m_winds", "mslp_10m_winds", "composite_reflectivity",
                                          "cloud_cover_levels"};
  const auto planned = plan_direct_recipes(request_.model, slugs).planned;
  ASSERT_EQ(planned.size(), slugs.size());
  std::vector<ProjectedMapKey> keys;
  for (const auto& p : planned) {
    for (const auto& key : projected_map_keys(request_, p)) keys.push_back(key);
  }
  struct Case {
    std::string slug;
    DomainBounds bounds;
  };
  // Slugs with place-label plans: a metro's and a region's.
  const Case cases[] = {{"tx_dallas_fort_worth", {-98.5, -95.5, 31.7, 33.8}},
                        {"southern_plains", {-109.0, -90.0, 25.0, 40.5}},
                        {"maritimes", {-72.0, -55.0, 42.0, 52.0}}};
  for (const Case& c : cases) {
    request_.domain = DomainSpec{c.slug, c.bounds};
    // The batch's isobaric fields beside them stay out of the window and change nothing in it.
    const auto window = cut_fields_to_domain_window(request_, keys, loaded_run().fields);
    ASSERT_TRUE(window) << c.slug;
    EXPECT_LT(window->window.width() * window->window.height(), nx * ny) << c.slug;  // the window cuts the grid
    ProjectedMapCache whole_cache, window_cache;
    DirectLayerCaches whole_layers, window_layers;
    const PreparedProjectedMaps none;
    request_.out_dir = out_ / c.slug / "whole";
    const DirectRenderInputs whole{request_, run_, surface, loaded_run().runtime, nullptr, none, whole_cache,
                                   whole_layers};
    const auto from_whole = render_direct_recipes_on(planned, whole, 1);
    request_.out_dir = out_ / c.slug / "window";
    const DirectRenderInputs cut{request_,     run_,          window->fields, loaded_run().runtime, nullptr,
                                 window->frames, window_cache, window_layers, &window->frame_grid};
    const auto from_window = render_direct_recipes_on(planned, cut, 1);
    ASSERT_EQ(from_window.size(), from_whole.size());
    for (std::size_t i = 0; i < from_whole.size(); ++i) {
      EXPECT_EQ(from_window[i].content_identity.sha256, from_whole[i].content_identity.sha256)
          << c.slug << " " << from_whole[i].recipe_slug;
    }
  }
}

// The pixels a render changes for each of the labels, drawn one at a time: the label's own ink.
std::vector<std::vector<std::size_t>> pixels_of_each_label(const MapRenderRequest& map) {
  MapRenderRequest bare = map;
  bare.place_labels.clear();
  const auto without = ombrix_render::QuillRenderer{}.render_image(bare);
  std::vector<std::vector<std::size_t>> inked;
  for (const auto& label : map.place_labels) {
    MapRenderRequest one = bare;
    one.place_labels = {label};
    const auto with = ombrix_render::QuillRenderer{}.render_image(one);
    std::vector<std::size_t> pixels;
    for (std::uint32_t y = 0; y < with.height; ++y) {
      for (std::uint32_t x = 0; x < with.width; ++x) {
        const auto a = with.get(x, y), b = without.get(x, y);
        // Past the faint fringe that resampling the supersampled canvas leaves around a label.
        const int step = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        if (step > 24) pixels.push_back(std::size_t{y} * with.width + x);
      }
    }
    inked.push_back(std::move(pixels));
  }
  return inked;
}

// The small panels of the composites label the places there is room for at their size: no
// label is drawn over another, by the layout of the panels' requests and, on one panel of each,
// by the pixels each label changes. The full-size map of the domain keeps the labels its plan
// picks. Midwest, at the default density of render-maps and at the dense one, on the batch's
// default canvas and on the larger one render-maps asks for.
TEST_F(DirectRender, PanelLabelsAreChosenForTheSizeDrawn) {
  const auto bounds = *named_geometry::find_built_in_named_geometry("midwest")->bounds();
  request_.domain = DomainSpec{"midwest", {bounds.west, bounds.east, bounds.south, bounds.north}};
  const auto planned = plan_direct_recipes(request_.model, {"cloud_cover_levels", "precipitation_type",
                                                            "2m_temperature"}).planned;
  ASSERT_EQ(planned.size(), 3u);
  struct Case {
    places::PlaceLabelDensity density;
    std::uint32_t width, height;
    bool pixels;
  };
  for (const Case& c : {Case{places::PlaceLabelDensity::MajorAndAux, 1200, 900, true},
                        Case{places::PlaceLabelDensity::MajorAndAux, 1400, 1100, false},
                        Case{places::PlaceLabelDensity::Dense, 1200, 900, false}}) {
    SCOPED_TRACE(fmt::format("density {} at {}x{}", static_cast<int>(c.density), c.width, c.height));
    request_.place_label_overlay = places::PlaceLabelOverlay{{}, c.density};
    request_.output_width = c.width;
    request_.output_height = c.height;
    ProjectedMapCache projected;
    DirectLayerCaches caches;
    const PreparedProjectedMaps prepared;
    const DirectRenderInputs inputs{request_, run_, loaded_run().fields, loaded_run().runtime,
                                    nullptr,  prepared, projected,         caches};
    for (const auto& recipe : planned) {
      SCOPED_TRACE(recipe.recipe->slug);
      DirectRenderTiming timing;
      const auto maps = direct_recipe_requests(inputs, recipe, timing);
      for (const auto& map : maps) {
        const ombrix_render::PlaceLabelLayout layout(map);
        EXPECT_GE(map.place_labels.size(), 4u);
        for (std::size_t i = 0; i < map.place_labels.size(); ++i) {
          for (std::size_t j = i + 1; j < map.place_labels.size(); ++j) {
            EXPECT_FALSE(ombrix_render::any_box_meets(layout.ink(map.place_labels[i]), layout.ink(map.place_labels[j])))
                << *map.place_labels[i].text << " and " << *map.place_labels[j].text << " on a " << map.width << "x"
                << map.height << " map";
          }
        }
      }
      if (maps.size() == 1) {
        // The full-size map: the places of the plan, in its order.
        const auto chosen = places::select_places_for_label_plan(
            *places::place_label_plan_for_domain("midwest"), request_.domain, *request_.place_label_overlay);
        std::vector<std::string> expected, drawn;
        for (const auto& place : chosen) expected.push_back(place.label.substr(0, place.label.find(',')));
        for (const auto& label : maps[0].place_labels) drawn.push_back(*label.text);
        EXPECT_EQ(drawn, expected);
      } else if (c.pixels) {
        const auto inked = pixels_of_each_label(maps[0]);
        for (std::size_t i = 0; i < inked.size(); ++i) {
          EXPECT_FALSE(inked[i].empty()) << *maps[0].place_labels[i].text;
          for (std::size_t j = i + 1; j < inked.size(); ++j) {
            std::vector<std::size_t> shared;
            std::set_intersection(inked[i].begin(), inked[i].end(), inked[j].begin(), inked[j].end(),
                                  std::back_inserter(shared));
            EXPECT_TRUE(shared.empty()) << *maps[0].place_labels[i].text << " and " << *maps[0].place_labels[j].text
                                        << " share " << shared.size() << " pixels";
          }
        }
      }
    }
  }
}

// Workers asking at once for a frame build it once and all get it; a build that fails leaves
// the key to the next worker, which builds it itself.
TEST(ProjectedMapCache, OneBuildPerFrame) {
  ProjectedMapCache cache;
  const ProjectedMapKey key{40, 30, ProductVisualMode::FilledMeteorology};
  std::atomic<int> builds{0};
  std::atomic<bool> release{false};
  const auto slow_build = [&] {
    ++builds;
    while (!release) std::this_thread::yield();
    ProjectedMap map;
    map.x_max = 7;
    return map;
  };
  std::vector<double> seen(6, 0.0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      workers.emplace_back([&, k] { seen[k] = cache.get_or_build(key, slow_build).x_max; });
    }
    while (builds == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the others are waiting now
    release = true;
  }
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(seen, std::vector<double>(6, 7.0));

  const ProjectedMapKey other{20, 10, ProductVisualMode::FilledMeteorology};
  EXPECT_THROW(cache.get_or_build(other, []() -> ProjectedMap { throw std::runtime_error("no frame"); }),
               std::runtime_error);
  EXPECT_EQ(cache.get_or_build(other, [] {
    ProjectedMap map;
    map.x_max = 3;
    return map;
  }).x_max, 3.0);
}

// The window of a 12 x 10 grid whose points sit at (column, row): the points in a frame's extent
// (grown by 2 percent), two more cells around them, the first column and row moved back to the
// barb strides; frames together take the window around all of them.
TEST(DomainWindow, PointsInTheFramesWithTheirMargin) {
  ombrix_core::LatLonGrid grid;
  grid.nx = 12;
  grid.ny = 10;
  ProjectedMap points;
  for (std::size_t j = 0; j < grid.ny; ++j) {
    for (std::size_t i = 0; i < grid.nx; ++i) {
      points.x.push_back(double(i));
      points.y.push_back(double(j));
    }
  }
  const auto frame = [&](double x0, double x1, double y0, double y1) {
    ProjectedMap f = points;
    f.x_min = x0, f.x_max = x1, f.y_min = y0, f.y_max = y1;
    return f;
  };
  using Strides = std::pair<std::size_t, std::size_t>;
  struct Case {
    std::vector<ProjectedMap> frames;
    Strides strides;
    std::optional<gridded::GridWindow> window;
  };
  const Case cases[] = {
      {{frame(5, 7, 4, 6)}, {1, 1}, gridded::GridWindow{3, 10, 2, 9}},
      {{frame(5, 7, 4, 6)}, {2, 3}, gridded::GridWindow{2, 10, 0, 9}},
      // 2 percent of a 50-wide extent takes in the point one before it.
      {{frame(5, 55, 4, 6)}, {1, 1}, gridded::GridWindow{2, 12, 2, 9}},
      {{frame(5.1, 6.9, 4, 6), frame(4, 5, 1, 2)}, {1, 1}, gridded::GridWindow{2, 9, 0, 9}},
      {{frame(5, 7, 4, 6), frame(-1, 12, -1, 10)}, {1, 1}, std::nullopt},  // the whole grid
      {{frame(20, 30, 20, 30)}, {1, 1}, std::nullopt},                     // no point
  };
  for (const Case& c : cases) {
    std::vector<const ProjectedMap*> frames;
    for (const auto& f : c.frames) frames.push_back(&f);
    const auto window = frame_window(grid, frames, c.strides);
    ASSERT_EQ(window.has_value(), c.window.has_value());
    if (window) {
      EXPECT_EQ(*window, *c.window) << window->x0 << ".." << window->x1 << " x " << window->y0 << ".." << window->y1;
    }
  }
}

// The maps keep the whole grid where a window could change them or would save nothing.
TEST_F(DirectRender, DomainWindowLeavesTheWholeGrid) {
  const auto planned = plan_direct_recipes(request_.model, {"2m_temperature"}).planned;
  const auto keys = projected_map_keys(request_, planned.at(0));
  FieldMap surface;
  for (const auto& [selector, field] : loaded_run().fields) {
    if (selector.vertical.kind != VS::Kind::IsobaricHpa) surface.emplace(selector, field);
  }
  request_.domain = DomainSpec{"dallas", {-98.5, -95.5, 31.7, 33.8}};
  EXPECT_TRUE(cut_fields_to_domain_window(request_, keys, surface));
  // Isobaric fields: their below-ground mask is drawn as polygons over whole runs of cells, so
  // they stay out of the window and their maps keep the whole grid; the others still use it.
  const auto mixed = cut_fields_to_domain_window(request_, keys, loaded_run().fields);
  ASSERT_TRUE(mixed);
  for (const auto& [selector, field] : mixed->fields) EXPECT_NE(selector.vertical.kind, VS::Kind::IsobaricHpa);
  const auto isobaric = plan_direct_recipes(request_.model, {"500mb_height_winds"}).planned;
  ASSERT_EQ(isobaric.size(), 1u);
  EXPECT_TRUE(drawn_from_window(planned.at(0), *mixed));
  EXPECT_FALSE(drawn_from_window(isobaric.at(0), *mixed));
  // Bands drawn as polygons are traced over the whole grid.
  request_.contour_mode = 3;
  EXPECT_FALSE(cut_fields_to_domain_window(request_, keys, surface));
  request_.contour_mode = 0;
  // Fields of two grids.
  FieldMap two = surface;
  auto& other = two.begin()->second;
  other.grid.lat_deg.edit()[0] += 0.5f;
  EXPECT_FALSE(cut_fields_to_domain_window(request_, keys, two));
  // A frame over the whole grid, and a box with no grid point in it.
  request_.domain = DomainSpec{"conus", {-140.0, -50.0, 10.0, 60.0}};
  EXPECT_FALSE(cut_fields_to_domain_window(request_, keys, surface));
  request_.domain = DomainSpec{"atlantic", {-30.0, -20.0, 10.0, 20.0}};
  EXPECT_FALSE(cut_fields_to_domain_window(request_, keys, surface));
}

// Filled bands as projected polygons draw the same map as the raster fill, on its own canvas.
TEST_F(DirectRender, ProjectedBandFill) {
  request_.output_width = 400;
  request_.output_height = 300;
  const auto raster = render({"2m_temperature_10m_winds", "850mb_temperature_height_winds"}, 1);
  request_.out_dir = out_ / "bands";
  request_.contour_mode = 3;
  const auto bands = render({"2m_temperature_10m_winds", "850mb_temperature_height_winds"}, 2);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(png_size(bands[i].output_path), png_size(raster[i].output_path));
    EXPECT_NE(bands[i].content_identity, raster[i].content_identity);
    EXPECT_GT(bands[i].timing.contour_prepare_ms + 1, raster[i].timing.contour_prepare_ms);
  }
}

// A field without a single value draws an empty map, in raster and in band fill alike.
TEST_F(DirectRender, AllMissingField) {
  auto run = loaded_run();
  auto& t2 = run.fields.at(FieldSelector{CanonicalField::Temperature, VS::height_above_ground_m(2)});
  std::fill(t2.values.begin(), t2.values.end(), std::numeric_limits<float>::quiet_NaN());
  request_.output_width = 600;
  request_.output_height = 450;
  for (const std::uint8_t mode : {0, 3}) {
    request_.contour_mode = mode;
    const auto planned = plan_direct_recipes(request_.model, {"2m_temperature"}).planned;
    ProjectedMapCache projected;
    DirectLayerCaches caches;
    const PreparedProjectedMaps prepared;
    const DirectRenderInputs inputs{request_, run_, run.fields, run.runtime, nullptr, prepared, projected, caches};
    const auto rendered = render_direct_recipe(inputs, planned.at(0));
    const auto [width, height] = png_size(rendered.output_path);
    EXPECT_EQ(width, 600u);  // the renderer trims the rows the frame leaves empty
    EXPECT_TRUE(height > 300 && height <= 450) << height;
  }
}

TEST_F(DirectRender, Failures) {
  request_.output_width = 400;
  request_.output_height = 300;
  auto runtime = loaded_run().runtime;
  runtime.erase("sfc");
  const std::vector<std::string> slugs = {"500mb_height_winds", "2m_temperature", "700mb_height_winds",
                                          "850mb_height_winds"};
  try {
    (void)render(slugs, 1, &runtime);
    FAIL();
  } catch (const ProductsError& e) {
    EXPECT_STREQ(e.what(), "missing direct fetch runtime truth for canonical family 'sfc'");
  }
  // On workers the failing recipe is named; the others still end and write.
  std::filesystem::remove_all(request_.out_dir);
  try {
    (void)render(slugs, 3, &runtime);
    FAIL();
  } catch (const ProductsError& e) {
    EXPECT_STREQ(e.what(),
                 "failed rendering recipe '2m_temperature': missing direct fetch runtime truth for canonical family 'sfc'");
  }
  EXPECT_TRUE(std::filesystem::exists(
      request_.out_dir / fmt::format("ombrix_hrrr_{}_0z_f006_conus_850mb_height_winds.png", kMapDate)));

  request_.output_width = 0;
  EXPECT_ANY_THROW((void)render({"2m_temperature"}, 1));
  EXPECT_ANY_THROW((void)render({"precipitation_type"}, 1));
  request_.output_width = 1'000'000;
  request_.output_height = 1'000'000;
  EXPECT_ANY_THROW((void)render({"2m_temperature"}, 1));
}

}  // namespace
}  // namespace ombrix_products::direct
