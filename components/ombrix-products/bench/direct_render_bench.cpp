// Every direct recipe HRRR supports, rendered for one 1400 x 1100 CONUS map from a full-size
// HRRR-like hour (sfc, prs and nat files on the real 1799 x 1059 grid, written by
// tests/fixtures/make_model_archive.py with ecCodes): per-recipe render time on one thread, then
// the batch's wall time on one render thread and on every processor. The fields are extracted
// once, before any clock starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "bench_measure.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/spec/product_spec.hpp"

namespace {

using namespace ombrix_products;
using namespace ombrix_products::direct;
using ombrix_core::ModelId;

// One date shared by the generator, the file names and the request, so they stay in step. The
// archive folder does not carry it, so after a change the old folder must be deleted for new files
// to be written.
constexpr const char* kDate = "20240611";

// Returns the archive folder, generating it on first use. The "complete" marker is written after
// the generator succeeds, so an interrupted run is started again instead of being taken as
// finished. The marker does not record the generator's options; changing levels or hours also
// needs the folder removed.
std::filesystem::path archive_root() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_direct_bench";
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing the full-size archive under %s (a few minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/tests/fixtures/make_model_archive.py --root '" + root.string() + "' --date " + kDate +
                              " --cycles 0 --hours 6 --files sfc,prs,nat --sources aws --full-size"
                              " --levels 850,700,500,300,250,200 --hybrid-levels 1 --jobs 2 > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

// Loads the whole file into memory. A file that cannot be opened gives an empty vector, not an
// error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using ombrix_bench::seconds_since;

}  // namespace

// Plans the recipes, extracts their fields once, then renders the same plan twice: on one thread
// for the per-recipe table, and on all processors for the speedup. The cycle and forecast hour
// must match the generator's --cycles 0 and --hours 6, since the file names are built from them.
int main() {
  const auto root = archive_root();
  DirectBatchRequest request;
  request.model = ModelId::Hrrr;
  request.date_yyyymmdd = kDate;
  request.cycle_utc = 0;
  request.forecast_hour = 6;
  const auto conus = *named_geometry::find_built_in_named_geometry("conus")->bounds();
  // The bounds go in as west, east, south, north.
  request.domain = DomainSpec{"conus", {conus.west, conus.east, conus.south, conus.north}};
  request.output_width = 1400;
  request.output_height = 1100;
  request.recipe_slugs = spec::supported_direct_recipe_slugs(ModelId::Hrrr);
  const auto planned = plan_direct_recipes(request.model, request.recipe_slugs).planned;

  FieldMap fields;
  std::map<std::string, DirectFetchRuntimeInfo> runtime;
  const auto extract_start = std::chrono::steady_clock::now();
  for (const FetchGroup& group : group_direct_fetches(request, planned)) {
    // The group's product completes the file name: "sfc" gives hrrr.t00z.wrfsfcf06.grib2.
    const auto path = root / "aws" / fmt::format("hrrr.{}", kDate) / "conus" / fmt::format("hrrr.t00z.wrf{}f06.grib2", group.product);
    const auto bytes = read_file(path);
    const auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(ModelId::Hrrr, bytes, group.selectors);
    // A missing field ends the run with exit code 1, so no timing is printed for an incomplete set
    // of inputs.
    if (!extracted.missing.empty()) {
      std::printf("%s lacks %s\n", group.product.c_str(), extracted.missing.front().key().c_str());
      return 1;
    }
    for (const auto& field : extracted.fields) fields.emplace(field.selector, field);
    // Nothing is downloaded here, so the fetch record is filled in by hand, with AWS for both
    // sources and the local path in place of a URL.
    runtime[group.product] = DirectFetchRuntimeInfo{group.product, group.product, group.product, {}, ombrix_core::SourceId::Aws, ombrix_core::SourceId::Aws, path.string()};
  }
  std::printf("%zu recipes, %zu fields of 1799 x 1059 extracted in %.2f s\n", planned.size(), fields.size(),
              seconds_since(extract_start));

  const DirectRunHeader run{ombrix_core::CycleSpec::new_cycle(kDate, 0), ombrix_core::SourceId::Aws};
  const auto out = std::filesystem::temp_directory_path() / "ombrix_products_direct_bench_maps";
  // Each call gets new caches and an empty set of prepared maps, so the second batch cannot gain
  // from projections made by the first. Output goes to a folder named after the thread count, and
  // the clock starts once this setup is done.
  const auto batch = [&](std::size_t threads, std::vector<DirectRenderedRecipe>* rendered) {
    request.out_dir = out / std::to_string(threads);
    ProjectedMapCache projected;
    DirectLayerCaches caches;
    const PreparedProjectedMaps prepared;
    const DirectRenderInputs inputs{request, run, fields, runtime, nullptr, prepared, projected, caches};
    const auto start = std::chrono::steady_clock::now();
    auto result = render_direct_recipes_on(planned, inputs, threads);
    const double wall = seconds_since(start);
    // The results are handed over after the time is taken; the second batch passes null because
    // just its wall time is used.
    if (rendered != nullptr) *rendered = std::move(result);
    return wall;
  };

  // Per-recipe times come from the single-thread batch, where recipes do not compete with each
  // other for processors.
  std::vector<DirectRenderedRecipe> serial;
  const double one = batch(1, &serial);
  std::printf("\n%-42s %9s %9s %9s %9s %9s\n", "recipe (1 thread)", "total ms", "project", "build", "image", "png");
  for (const auto& r : serial) {
    std::printf("%-42s %9ju %9ju %9ju %9ju %9ju\n", r.recipe_slug.c_str(), static_cast<std::uintmax_t>(r.timing.total_ms),
                static_cast<std::uintmax_t>(r.timing.project_ms), static_cast<std::uintmax_t>(r.timing.request_build_ms),
                static_cast<std::uintmax_t>(r.timing.render_to_image_ms),
                static_cast<std::uintmax_t>(r.timing.png_encode_ms + r.timing.file_write_ms));
  }
  // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is used.
  const std::size_t all = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
  const double many = batch(all, nullptr);
  // The last figure is serial time over parallel time: 12 s against 3 s prints 4.00x.
  std::printf("\nbatch of %zu maps: %.2f s on 1 render thread, %.2f s on %zu (%.2fx)\n", planned.size(), one, many, all,
              one / many);
  std::printf("(no peer renders these maps; the per-recipe 'image' column is the renderer's own drawing time)\n");
  // Removes the rendered maps of both batches; the generated archive stays for the next run.
  std::filesystem::remove_all(out);
  return 0;
}
