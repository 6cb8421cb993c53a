// The commands of the agent command line and the dispatch from the command
// word. Adding a command: its option table and CommandSpec here, one row in
// kCommands.
#include "ombrix_python/cli.hpp"

#include <array>

#include "cli_command.hpp"
#include "ombrix_python/capabilities.hpp"
#include "ombrix_python/domains.hpp"
#include "ombrix_python/lightning.hpp"
#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/render_maps.hpp"
#include "ombrix_python/satellite.hpp"

namespace ombrix_python::cli {
namespace {

// Printed as it stands by dispatch, so the text carries its own closing newline. Nothing here is
// derived from the option tables or kCommands: a new command, or a changed default shown in a
// usage line, has to be written in by hand.
constexpr std::string_view kMainUsage =
    "ombrix 0.4.4\n"
    "\n"
    "USAGE:\n"
    "  ombrix capabilities\n"
    "  ombrix list-domains [--kind country|region|metro|watch-area] [--limit N]\n"
    "  ombrix render-maps --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--domain conus] "
    "[--product PRODUCT] [--out-dir DIR]\n"
    "  ombrix render-maps --request request.json\n"
    "  ombrix render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
    "  ombrix render-satellite [--domain pacific_southwest] [--cache-dir DIR] [--out-dir DIR]\n"
    "  ombrix sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--forecast-hour-end 48]\n"
    "\n"
    "Python API: ombrix.agent_capabilities_json(), ombrix.list_domains_json(), ombrix.render_maps_json(request_json), "
    "ombrix.render_glm_lightning_json(request_json), ombrix.render_goes_satellite_json(request_json), "
    "ombrix.sample_point_timeseries_json(request_json).\n";

// Repeats the version in the first line of kMainUsage. They are separate literals, so a version
// change has to touch both.
constexpr std::string_view kVersionLine = "ombrix 0.4.4\n";

// list-domains ------------------------------------------------------------

struct ListDomainsArguments {
  // Absent unless --kind is given. The text is not checked against the four kinds named in the
  // usage; it goes to list_domains_json as typed.
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;
};

// The array size has to match the number of rows in each of these tables. One row too many does
// not compile, but one too few leaves a row with an empty name, which find_option would match to
// an empty argument.
constexpr std::array<CliOption<ListDomainsArguments>, 2> kListDomainsOptions = {{
    {"--kind", "", &ListDomainsArguments::kind},
    {"--limit", "", &ListDomainsArguments::limit},
}};

// The table has no TextList and no WholeRequest row, so merge, read_request and accumulator_count
// can keep their defaults: read_arguments tests merge for null and calls read_request just for the
// request options.
const CommandSpec<ListDomainsArguments> kListDomains{
    .word = "list-domains",
    .usage = "USAGE:\n"
             "  ombrix list-domains [--kind country|region|metro|watch-area] [--limit N]\n",
    .options = kListDomainsOptions,
    .run = [](const ListDomainsArguments& a) {
      // The view points into the string held by the record, which run_command keeps alive until
      // this call has returned.
      return list_domains_json(a.kind ? std::optional<std::string_view>(*a.kind) : std::nullopt, a.limit);
    },
};

// A list option given no item leaves its member absent, so the defaults apply.
void set_if_any(std::optional<std::vector<std::string>>& member, std::vector<std::string>& items) {
  // Commas alone count as no item, since extend_comma_values drops empty pieces: `--product ,`
  // leaves the member absent instead of setting an empty list. The move leaves the accumulator
  // spent, so each list is merged once.
  if (!items.empty()) member = std::move(items);
}

// render-maps -------------------------------------------------------------

using MapsRequest = RenderMapsRequestJson;
// Indexes into the accumulators, unscoped so that they convert to the std::size_t in TextList.
// kMapsListCount has to stay last because it sizes the accumulators: five lists take 0 to 4. A new
// list goes before it and also needs a line in merge_maps_lists, or its items are collected and
// then dropped.
enum MapsList : std::size_t { kDomains, kProducts, kDirectRecipes, kDerivedRecipes, kWindowedProducts, kMapsListCount };

// The target decides what a repeated option does. A TextList row gathers, so `--product a,b
// --products c` gives a, b and c, while a row that points at a member overwrites it and the last
// value wins. Name and alias share one row and so count as the same option.
constexpr std::array<CliOption<MapsRequest>, 22> kMapsOptions = {{
    {"--model", "", &MapsRequest::model},
    {"--date", "--date-yyyymmdd", &MapsRequest::date_yyyymmdd},
    {"--cycle", "--cycle-utc", &MapsRequest::cycle_utc},
    {"--forecast-hour", "--hour", &MapsRequest::forecast_hour},
    {"--source", "", &MapsRequest::source},
    {"--source-mode", "", &MapsRequest::source_mode},
    {"--domain", "--region", TextList{kDomains}},
    {"--bounds", "", &MapsRequest::bounds},
    {"--product", "--products", TextList{kProducts}},
    {"--direct-recipe", "--direct-recipes", TextList{kDirectRecipes}},
    {"--derived-recipe", "--derived-recipes", TextList{kDerivedRecipes}},
    {"--windowed-product", "--windowed-products", TextList{kWindowedProducts}},
    {"--out-dir", "--out", CallerPath<MapsRequest>{&MapsRequest::out_dir}},
    {"--cache-dir", "", CallerPath<MapsRequest>{&MapsRequest::cache_dir}},
    {"--no-cache", "", &MapsRequest::no_cache},
    {"--width", "", &MapsRequest::output_width},
    {"--height", "", &MapsRequest::output_height},
    {"--place-label-density", "", &MapsRequest::place_label_density},
    {"--domain-jobs", "", &MapsRequest::domain_jobs},
    {"--allow-large-heavy-domain", "", &MapsRequest::allow_large_heavy_domain},
    {"--request", "", WholeRequest::File},
    {"--request-json", "", WholeRequest::Json},
}};

// One domain is `domain`, several are `domains`; never both.
void merge_maps_lists(MapsRequest& r, Accumulators& lists) {
  // Counts items, not options: `--domain a,b` and `--domain a --region b` both give two and fill
  // `domains`. Repeats are not removed, so the same name given twice also counts as two.
  if (lists[kDomains].size() == 1) {
    r.domain = std::move(lists[kDomains].front());
  } else {
    // Reached with no item as well as with several; with none, set_if_any leaves `domains` absent
    // too.
    set_if_any(r.domains, lists[kDomains]);
  }
  set_if_any(r.products, lists[kProducts]);
  set_if_any(r.direct_recipes, lists[kDirectRecipes]);
  set_if_any(r.derived_recipes, lists[kDerivedRecipes]);
  set_if_any(r.windowed_products, lists[kWindowedProducts]);
}

// merge_maps_lists indexes all five lists, so accumulator_count must be kMapsListCount. It runs
// after the last argument and is skipped when a request document supplies the record, so the
// one-or-many domain rule is not applied to documents here.
const CommandSpec<MapsRequest> kRenderMaps{
    .word = "render-maps",
    .usage = "USAGE:\n"
             "  ombrix render-maps --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--domain conus] "
             "[--product PRODUCT] [--out-dir DIR]\n"
             "  ombrix render-maps --request request.json\n"
             "\n"
             "Options include --source, --bounds west,east,south,north, --direct-recipe, --derived-recipe, "
             "--windowed-product, --place-label-density, --width, --height, --cache-dir, --no-cache.\n"
             "\n"
             "Default cache: ombrix_outputs/cache, or OMBRIX_CACHE_DIR when set.\n",
    .options = kMapsOptions,
    .accumulator_count = kMapsListCount,
    .merge = merge_maps_lists,
    .read_request = read_render_maps_request,
    .run = render_maps_json_impl,
};

// render-lightning --------------------------------------------------------

using LightningRequest = RenderGlmLightningRequestJson;

// --domain points at a member here, not at a list as in render-maps, so a second --domain or
// --region replaces the first instead of adding to it.
constexpr std::array<CliOption<LightningRequest>, 11> kLightningOptions = {{
    {"--domain", "--region", &LightningRequest::domain},
    {"--bounds", "", &LightningRequest::bounds},
    {"--label", "", &LightningRequest::label},
    {"--data-dir", "", CallerPath<LightningRequest>{&LightningRequest::data_dir}},
    {"--out-dir", "--out", CallerPath<LightningRequest>{&LightningRequest::out_dir}},
    {"--width", "", &LightningRequest::width},
    {"--height", "", &LightningRequest::height},
    {"--max-age-min", "", &LightningRequest::max_age_min},
    {"--high-speed-png", "", &LightningRequest::high_speed_png},
    {"--request", "", WholeRequest::File},
    {"--request-json", "", WholeRequest::Json},
}};

// With no TextList row in the table there is nothing to merge, and accumulator_count stays 0.
// Adding a list option means setting both merge and accumulator_count, because read_arguments
// indexes the accumulators without a range check.
const CommandSpec<LightningRequest> kRenderLightning{
    .word = "render-lightning",
    .usage = "USAGE:\n"
             "  ombrix render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
             "  ombrix render-lightning --bounds west,east,south,north [--label NAME]\n"
             "  ombrix render-lightning --request request.json\n"
             "\n"
             "Options include --width, --height, --max-age-min, and --high-speed-png.\n"
             "\n"
             "Default GLM data dir: OMBRIX_GLM_DIR, QVZ_GLM_DIR, or ~/strikelab/data/glm.\n",
    .options = kLightningOptions,
    .read_request = read_render_glm_lightning_request,
    .run = render_glm_lightning_json_impl,
};

// render-satellite --------------------------------------------------------

using SatelliteRequest = RenderGoesSatelliteRequestJson;
// Index of the command's single list; it must stay below the accumulator_count of 1 in
// kRenderSatellite.
constexpr std::size_t kSatelliteProducts = 0;

// The member's type sets how the value is read. An optional<bool> member is a flag that takes no
// value, so the next argument is read as an option again. An unsigned member also sets the range:
// a std::uint8_t would refuse 256 as too large.
constexpr std::array<CliOption<SatelliteRequest>, 22> kSatelliteOptions = {{
    {"--satellite", "", &SatelliteRequest::satellite},
    {"--abi-product", "", &SatelliteRequest::abi_product},
    {"--product", "--products", TextList{kSatelliteProducts}},
    {"--domain", "--region", &SatelliteRequest::domain},
    {"--bounds", "", &SatelliteRequest::bounds},
    {"--label", "", &SatelliteRequest::label},
    {"--cache-dir", "", CallerPath<SatelliteRequest>{&SatelliteRequest::cache_dir}},
    {"--out-dir", "--out", CallerPath<SatelliteRequest>{&SatelliteRequest::out_dir}},
    {"--width", "", &SatelliteRequest::width},
    {"--height", "", &SatelliteRequest::height},
    {"--scan-lookback-hours", "", &SatelliteRequest::scan_lookback_hours},
    {"--discovery-retries", "", &SatelliteRequest::discovery_retries},
    {"--retry-sleep-ms", "", &SatelliteRequest::retry_sleep_ms},
    {"--no-cache", "", &SatelliteRequest::no_cache},
    {"--no-glm", "", &SatelliteRequest::no_glm},
    {"--glm-fetch-count", "", &SatelliteRequest::glm_fetch_count},
    {"--glm-lookback-hours", "", &SatelliteRequest::glm_lookback_hours},
    {"--glm-max-age-min", "", &SatelliteRequest::glm_max_age_min},
    {"--skip-scan-id", "", &SatelliteRequest::skip_scan_id},
    {"--high-speed-png", "", &SatelliteRequest::high_speed_png},
    {"--request", "", WholeRequest::File},
    {"--request-json", "", WholeRequest::Json},
}};

// The last line names the bucket the entry reads when the request names no satellite, taken from
// the entry itself so the two cannot drift apart.
const std::string kSatelliteUsage =
    "USAGE:\n"
    "  ombrix render-satellite [--satellite goes18] [--domain pacific_southwest] [--cache-dir DIR] [--out-dir DIR]\n"
    "  ombrix render-satellite --bounds west,east,south,north [--label NAME]\n"
    "  ombrix render-satellite --request request.json\n"
    "\n"
    "Options include --product comma-list, --width, --height, --scan-lookback-hours, --glm-fetch-count, --no-glm, "
    "--no-cache, and --high-speed-png.\n"
    "\n"
    "Default ABI source: NOAA " +
    default_goes_satellite_bucket() +
    " / ABI-L2-CMIPC. Raw NetCDF cache defaults to ombrix_outputs/cache or OMBRIX_CACHE_DIR.\n";

// usage is a view of kSatelliteUsage, a string built at startup. Objects in one source file are
// initialized in the order they are defined, so the string has to stay above this spec; below it,
// the view would be taken from a string not yet constructed.
const CommandSpec<SatelliteRequest> kRenderSatellite{
    .word = "render-satellite",
    .usage = kSatelliteUsage,
    .options = kSatelliteOptions,
    .accumulator_count = 1,
    .merge = [](SatelliteRequest& r, Accumulators& lists) { set_if_any(r.products, lists[kSatelliteProducts]); },
    .read_request = read_render_goes_satellite_request,
    .run = render_goes_satellite_json_impl,
};

// sample-point-timeseries -------------------------------------------------

using PointRequest = SamplePointTimeseriesRequestJson;
// Index of the one list this command gathers, used by both the --variable row and the merge below.
constexpr std::size_t kVariables = 0;

// The number reader accepts inf and nan, so latitude and longitude go through FiniteF64, which
// refuses them afterwards: `--lat nan` parses and then fails with "must be finite". Negative
// coordinates need no special form, since the argument after an option is taken as its value even
// when it starts with "-".
constexpr std::array<CliOption<PointRequest>, 15> kPointOptions = {{
    {"--model", "", &PointRequest::model},
    {"--date", "--date-yyyymmdd", &PointRequest::date_yyyymmdd},
    {"--cycle", "--cycle-utc", &PointRequest::cycle_utc},
    {"--source", "", &PointRequest::source},
    {"--lat", "--latitude", FiniteF64<PointRequest>{&PointRequest::lat}},
    {"--lon", "--longitude", FiniteF64<PointRequest>{&PointRequest::lon}},
    {"--forecast-hours", "--fhours", &PointRequest::forecast_hours},
    {"--forecast-hour-start", "--fhour-start", &PointRequest::forecast_hour_start},
    {"--forecast-hour-end", "--fhour-end", &PointRequest::forecast_hour_end},
    {"--variable", "--variables", TextList{kVariables}},
    {"--method", "", &PointRequest::method},
    {"--cache-dir", "", CallerPath<PointRequest>{&PointRequest::cache_dir}},
    {"--no-cache", "", &PointRequest::no_cache},
    {"--request", "", WholeRequest::File},
    {"--request-json", "", WholeRequest::Json},
}};

// Reading the arguments does not demand --date, --lat or --lon. When they are left out their
// members stay absent, and the record reaches the implementation that way.
const CommandSpec<PointRequest> kSamplePointTimeseries{
    .word = "sample-point-timeseries",
    .usage = "USAGE:\n"
             "  ombrix sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--cycle H] "
             "[--forecast-hour-start H] [--forecast-hour-end H]\n"
             "  ombrix sample-point-timeseries --request request.json\n"
             "\n"
             "Options include --model, --source, --forecast-hours comma-list, --variable, --cache-dir, "
             "--method nearest|inverse-distance-4, and --no-cache.\n"
             "\n"
             "Default variables: meteogram-ready T/Td/Tw/RH, wind/gust, QPF, clouds, MSLP, VPD, HDW, fire "
             "composite.\n",
    .options = kPointOptions,
    .accumulator_count = 1,
    .merge = [](PointRequest& r, Accumulators& lists) { set_if_any(r.variables, lists[kVariables]); },
    .read_request = read_sample_point_timeseries_request,
    .run = sample_point_timeseries_json_impl,
};

// Dispatch ----------------------------------------------------------------

using CommandRunner = CliOutcome (*)(std::span<const std::string> arguments, const OutputWriter& out);

// Each spec has its own record type, so the specs cannot share one array. Taking the spec as a
// template argument gives each command a plain function of the same CommandRunner type, which
// kCommands can hold. The spec must have static storage for its reference to be a template
// argument.
template <const auto& Command>
CliOutcome run(std::span<const std::string> arguments, const OutputWriter& out) {
  return run_command(Command, arguments, out);
}

// A row free of the record type: the words to match and the function that knows the rest.
struct CommandWord {
  // The word a user types. The spec's own word is the one printed in unknown-option messages, so
  // the two have to be changed together.
  std::string_view word;
  // Unused slots stay empty views, which find_command has to skip. A third alias needs a larger
  // array.
  std::array<std::string_view, 2> aliases;
  CommandRunner runner;
};

// The number of rows is deduced here, unlike in the option tables. Words must be unique across
// words and aliases, as the first match wins, and help, version and capabilities are answered by
// dispatch before this table is searched.
const std::array kCommands = {
    CommandWord{"list-domains", {"domains"}, &run<kListDomains>},
    CommandWord{"render-maps", {"render-map"}, &run<kRenderMaps>},
    CommandWord{"render-lightning", {"lightning", "render-glm-lightning"}, &run<kRenderLightning>},
    CommandWord{"render-satellite", {"satellite", "render-goes-satellite"}, &run<kRenderSatellite>},
    CommandWord{"sample-point-timeseries", {"point-timeseries", "meteogram-data"}, &run<kSamplePointTimeseries>},
};

// Matches whole words with case respected; there is no prefix matching. The result points into
// kCommands, or is null when nothing matches.
const CommandWord* find_command(std::string_view word) {
  for (const CommandWord& command : kCommands) {
    if (command.word == word) return &command;
    for (const std::string_view alias : command.aliases) {
      // Without the empty test, an empty command word would match the unused second alias of
      // list-domains and run that command.
      if (!alias.empty() && alias == word) return &command;
    }
  }
  return nullptr;
}

// Expects the full argument list: args[0] is skipped as the program's name and args[1] is the
// command word.
CliOutcome dispatch(std::span<const std::string> args, const OutputWriter& out) {
  // Has to come before args[1] is read. A bare call counts as a request for help and not as a
  // failure.
  if (args.size() < 2) {
    out(kMainUsage);
    return {};
  }
  const std::string& word = args[1];
  // Covers help in the place of the command word. A help flag further on reaches run_command,
  // which prints that command's own usage.
  if (word == "help" || word == "-h" || word == "--help") {
    out(kMainUsage);
    return {};
  }
  if (word == "version" || word == "-V" || word == "--version") {
    out(kVersionLine);
    return {};
  }
  // Answered without a CommandSpec, so arguments after the word are ignored, a help flag included.
  if (word == "capabilities") {
    out(agent_capabilities_json_impl() + "\n");
    return {};
  }
  const CommandWord* command = find_command(word);
  if (command == nullptr) return {kFailureStatus, "unknown command '" + word + "'"};
  // Drops the program name and the command word. With nothing after them the span is empty and the
  // command runs on a record with no option set.
  return command->runner(args.subspan(2), out);
}

}  // namespace

// Bad arguments, such as an unknown option or a missing value, are thrown as CliError from deep
// inside the reading and become a failed outcome here, shown by their text alone. Failures that
// run_command catches itself carry an exception type name in front.
CliOutcome run_agent_cli(std::span<const std::string> args, const OutputWriter& out) {
  try {
    return dispatch(args, out);
  } catch (const CliError& e) {
    return {kFailureStatus, e.what()};
  }
}

}  // namespace ombrix_python::cli
