// The render-maps request: its reader, its checks in order, product routing and the plan.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/spec/product_spec.hpp"
#include "ombrix_python/domains.hpp"
#include "ombrix_python/identifiers.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/render_maps.hpp"
#include "ombrix_python/request_paths.hpp"

namespace ombrix_python {
namespace {

namespace json = ombrix_core::json;
namespace windowed = ombrix_products::windowed;
using json::read_optional;
using windowed::HrrrWindowedProduct;

// Anything but an object is refused, and so is a member whose value is not a string. Should a key
// occur twice among the members, the later value replaces the earlier one.
std::map<std::string, std::string> read_text_map(const json::Value& value) {
  if (value.kind != json::Value::Kind::Object) throw json::invalid_type(value, "a map");
  std::map<std::string, std::string> out;
  for (const auto& member : value.members) out[member.key] = json::read_string(member.value);
  return out;
}

// Changes the letters A to Z alone, whatever the locale; the bytes of non-ASCII characters stay as
// they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The 2 m families of the windowed catalogue, each under every prefix it may be written with.
struct FamilyPrefix {
  std::string_view prefix;
  windowed::SnapshotVariable variable;
};

// The order of the rows does not decide the result, because family_product goes on to the next
// prefix when the remainder is no known suffix. The size must equal the number of rows: a spare
// slot would hold an empty prefix, which every slug starts with.
constexpr std::array<FamilyPrefix, 18> kFamilyPrefixes = {{
    {"2m_temperature", windowed::SnapshotVariable::Temperature},
    {"2m_temp", windowed::SnapshotVariable::Temperature},
    {"temp2m", windowed::SnapshotVariable::Temperature},
    {"diurnal_temp", windowed::SnapshotVariable::Temperature},
    {"2m_relative_humidity", windowed::SnapshotVariable::RelativeHumidity},
    {"relative_humidity_2m", windowed::SnapshotVariable::RelativeHumidity},
    {"2m_rh", windowed::SnapshotVariable::RelativeHumidity},
    {"rh2m", windowed::SnapshotVariable::RelativeHumidity},
    {"diurnal_rh", windowed::SnapshotVariable::RelativeHumidity},
    {"2m_dewpoint", windowed::SnapshotVariable::Dewpoint},
    {"dewpoint2m", windowed::SnapshotVariable::Dewpoint},
    {"td2m", windowed::SnapshotVariable::Dewpoint},
    {"diurnal_dewpoint", windowed::SnapshotVariable::Dewpoint},
    {"2m_vapor_pressure_deficit", windowed::SnapshotVariable::VapourPressureDeficit},
    {"vapor_pressure_deficit_2m", windowed::SnapshotVariable::VapourPressureDeficit},
    {"2m_vpd", windowed::SnapshotVariable::VapourPressureDeficit},
    {"vpd2m", windowed::SnapshotVariable::VapourPressureDeficit},
    {"diurnal_vpd", windowed::SnapshotVariable::VapourPressureDeficit},
}};

struct WindowSuffix {
  // All three places must be filled. A spare one would be an empty string and would match a slug
  // consisting of a family prefix alone, such as "2m_temp".
  std::array<std::string_view, 3> spellings;
  windowed::SnapshotStatistic statistic;
  windowed::SnapshotWindow window;
};

// Three statistics times three windows give the nine rows, and a row can serve any of the families
// above.
constexpr std::array<WindowSuffix, 9> kWindowSuffixes = {{
    {{"0_24_max", "0_24h_max", "day1_max"}, windowed::SnapshotStatistic::Max, windowed::SnapshotWindow::H0to24},
    {{"24_48_max", "24_48h_max", "day2_max"}, windowed::SnapshotStatistic::Max, windowed::SnapshotWindow::H24to48},
    {{"0_48_max", "0_48h_max", "2day_max"}, windowed::SnapshotStatistic::Max, windowed::SnapshotWindow::H0to48},
    {{"0_24_min", "0_24h_min", "day1_min"}, windowed::SnapshotStatistic::Min, windowed::SnapshotWindow::H0to24},
    {{"24_48_min", "24_48h_min", "day2_min"}, windowed::SnapshotStatistic::Min, windowed::SnapshotWindow::H24to48},
    {{"0_48_min", "0_48h_min", "2day_min"}, windowed::SnapshotStatistic::Min, windowed::SnapshotWindow::H0to48},
    {{"0_24_range", "0_24h_range", "day1_range"}, windowed::SnapshotStatistic::Range, windowed::SnapshotWindow::H0to24},
    {{"24_48_range", "24_48h_range", "day2_range"}, windowed::SnapshotStatistic::Range,
     windowed::SnapshotWindow::H24to48},
    {{"0_48_range", "0_48h_range", "2day_range"}, windowed::SnapshotStatistic::Range, windowed::SnapshotWindow::H0to48},
}};

// Products 13 onwards are ordered variable, then statistic, then window.
HrrrWindowedProduct snapshot_product(windowed::SnapshotVariable variable, windowed::SnapshotStatistic statistic,
                                     windowed::SnapshotWindow window) {
  // Each variable takes nine consecutive numbers and each statistic three within them. With
  // variable 1, statistic 2 and window 0 the result is 13 + 9 + 6 + 0 = 28. The cast does not
  // check the number, so the order of the three snapshot enums, these multipliers and the product
  // enum have to change together.
  return static_cast<HrrrWindowedProduct>(13 + 9 * static_cast<int>(variable) + 3 * static_cast<int>(statistic) +
                                          static_cast<int>(window));
}

// Splits a slug into a family prefix and a window suffix. For "2m_temp_day1_max" the prefix
// "2m_temperature" does not fit, "2m_temp" leaves "_day1_max", the underscore is dropped, and
// "day1_max" selects Max over H0to24. The slug is compared as it stands, so the caller normalizes
// it first.
std::optional<HrrrWindowedProduct> family_product(std::string_view slug) {
  for (const auto& family : kFamilyPrefixes) {
    if (!slug.starts_with(family.prefix)) continue;
    std::string_view rest = slug.substr(family.prefix.size());
    // One underscore at most is dropped, and it is optional: "rh2m_0_24_max" and "rh2m0_24_max"
    // both reach the same suffix.
    if (rest.starts_with('_')) rest.remove_prefix(1);
    for (const auto& suffix : kWindowSuffixes) {
      // The whole remainder has to equal a spelling, so trailing text after a valid suffix makes
      // the slug unknown. When no suffix fits, the outer loop still tries the remaining prefixes.
      if (std::find(suffix.spellings.begin(), suffix.spellings.end(), rest) != suffix.spellings.end()) {
        return snapshot_product(family.variable, suffix.statistic, suffix.window);
      }
    }
  }
  return std::nullopt;
}

struct WholeSlugAlias {
  HrrrWindowedProduct product;
  // Rows with fewer than four spellings leave the other places as empty strings, which
  // whole_slug_product has to skip.
  std::array<std::string_view, 4> spellings;
};

using P = HrrrWindowedProduct;
// Names that do not split into a 2 m family and a window suffix are listed whole. The short
// temperature forms are here too: "tmax_0_24h" gives the 0 to 24 hour maximum, "tmin_" the minimum
// and "dtr_" the range.
constexpr std::array<WholeSlugAlias, 22> kWholeSlugAliases = {{
    {P::Qpf1h, {"qpf_1h", "qpf1h"}},
    {P::Qpf6h, {"qpf_6h", "qpf6h"}},
    {P::Qpf12h, {"qpf_12h", "qpf12h"}},
    {P::Qpf24h, {"qpf_24h", "qpf24h"}},
    {P::QpfTotal, {"qpf_total"}},
    {P::Uh25km1h, {"uh_2to5km_1h_max", "uh_1h", "uh25km_1h"}},
    {P::Uh25km3h, {"uh_2to5km_3h_max", "uh_3h", "uh25km_3h"}},
    {P::Uh25kmRunMax, {"uh_2to5km_run_max", "uh_run_max", "uh25km_run_max"}},
    {P::Wind10m1hMax, {"10m_wind_1h_max", "10m_wind_1h", "wind10m_1h_max", "wind_10m_1h_max"}},
    {P::Wind10mRunMax, {"10m_wind_run_max", "10m_wind_accum", "wind10m_run_max", "wind_10m_run_max"}},
    {P::Wind10m0to24hMax, {"10m_wind_0_24h_max", "10m_wind_0_24_max", "wind10m_0_24h_max", "wind10m_day1_max"}},
    {P::Wind10m24to48hMax, {"10m_wind_24_48h_max", "10m_wind_24_48_max", "wind10m_24_48h_max", "wind10m_day2_max"}},
    {P::Wind10m0to48hMax, {"10m_wind_0_48h_max", "10m_wind_0_48_max", "wind10m_0_48h_max", "wind10m_2day_max"}},
    {P::Temp2m0to24hMax, {"tmax_0_24h"}},
    {P::Temp2m24to48hMax, {"tmax_24_48h"}},
    {P::Temp2m0to48hMax, {"tmax_0_48h"}},
    {P::Temp2m0to24hMin, {"tmin_0_24h"}},
    {P::Temp2m24to48hMin, {"tmin_24_48h"}},
    {P::Temp2m0to48hMin, {"tmin_0_48h"}},
    {P::Temp2m0to24hRange, {"dtr_0_24h"}},
    {P::Temp2m24to48hRange, {"dtr_24_48h"}},
    {P::Temp2m0to48hRange, {"dtr_0_48h"}},
}};

std::optional<HrrrWindowedProduct> whole_slug_product(std::string_view slug) {
  for (const auto& alias : kWholeSlugAliases) {
    for (const auto spelling : alias.spellings) {
      // Without the test for an empty spelling, an empty slug would match the first unfilled place
      // and come back as Qpf1h.
      if (!spelling.empty() && spelling == slug) return alias.product;
    }
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void check_side(std::string_view name, std::uint32_t pixels) {
  // Both ends of the allowed range are valid: 1 and kMaxOutputSide pass, while 0 and
  // kMaxOutputSide + 1 are refused.
  if (pixels == 0 || pixels > kMaxOutputSide) {
    throw PythonError::value_error(
        fmt::format("{} must be between 1 and {} pixels, got {}", name, kMaxOutputSide, pixels));
  }
}

// The run the request names must be able to exist: a real calendar day, a cycle hour below 24
// and a forecast hour the model publishes. Refusing here keeps a hopeless request from creating
// folders before the hour runner or a derived batch finds out.
void check_run(ombrix_core::ModelId model, const RenderMapsRequestJson& request) {
  // The cycle object is built only for its validation and then dropped. Without a cycle hour, 0
  // stands in, so the date is still checked.
  try {
    (void)ombrix_core::CycleSpec::new_cycle(*request.date_yyyymmdd, request.cycle_utc.value_or(0));
  } catch (const ombrix_core::OmbrixError& e) {
    throw PythonError::value_error(e.display());
  }
  const std::uint16_t forecast_hour = request.forecast_hour.value_or(0);
  // Staying at 0 when no hours are listed means that only forecast hour 0 is then accepted.
  std::uint16_t last = 0;
  if (request.cycle_utc) {
    const auto hours = ombrix_models::supported_forecast_hours(model, *request.cycle_utc);
    // Taking the last element as the limit relies on the list being in ascending order. Only this
    // upper limit is enforced, so an hour skipped inside the list is not noticed here.
    if (!hours.empty()) last = hours.back();
  } else {
    // With no cycle named, the longest run of any cycle sets the limit. If one cycle ended at hour
    // 18 and another at 48, hour 30 would pass here, but would be refused once the request named
    // the shorter cycle.
    for (const std::uint8_t cycle : ombrix_models::model_spec(model).cycle_hours_utc) {
      const auto hours = ombrix_models::supported_forecast_hours(model, cycle);
      if (!hours.empty()) last = std::max(last, hours.back());
    }
  }
  if (forecast_hour > last) {
    throw PythonError::value_error(
        request.cycle_utc
            ? fmt::format("forecast_hour {} is beyond the last forecast hour {} of {} {}z runs", forecast_hour, last,
                          model.slug(), *request.cycle_utc)
            : fmt::format("forecast_hour {} is beyond the last forecast hour {} of {}", forecast_hour, last,
                          model.slug()));
  }
}

// Bounds take precedence over domains, and domains over domain, then region, then "conus". The
// returned list has at least one entry on each path, which build_render_maps_plan relies on when
// it takes the front one.
std::vector<DomainSpec> resolve_domains(const RenderMapsRequestJson& request) {
  if (request.bounds) {
    // Beside explicit bounds, domain or region serves merely as a name and is not looked up; a
    // domains list is ignored altogether.
    const std::string name = request.domain ? *request.domain : request.region ? *request.region : "custom";
    return {bounds_domain(name, *request.bounds)};
  }
  if (request.domains) {
    // An empty list is refused rather than treated as absent, so it does not quietly turn into
    // "conus".
    if (request.domains->empty()) throw PythonError::value_error("domains must not be empty");
    std::vector<DomainSpec> out;
    for (const auto& name : *request.domains) out.push_back(resolve_named_domain(name));
    return out;
  }
  return {resolve_named_domain(request.domain ? *request.domain : request.region ? *request.region : "conus")};
}

// Whether there is an overlay depends on the domain having a label plan, not on the density: a
// domain with a plan gets an overlay even at density None.
std::optional<ombrix_products::places::PlaceLabelOverlay> place_labels_for(const std::string& slug,
                                                                           PlaceLabelDensity density) {
  if (!ombrix_products::places::place_label_plan_for_domain(slug)) return std::nullopt;
  return ombrix_products::places::PlaceLabelOverlay{{}, density};
}

}  // namespace

RenderMapsRequestJson read_render_maps_request(const json::Value& value) {
  // The position of a name in this table is the number passed to record.get below. Inserting or
  // removing an entry in the middle shifts every later number, so new members are simplest to add
  // at the end, with the array size raised to match.
  static constexpr std::array<json::FieldSpec, 26> kFields = {{{"model"},
                                                               {"date_yyyymmdd", {"date"}},
                                                               {"cycle_utc", {"cycle"}},
                                                               {"forecast_hour", {"forecastHour"}},
                                                               {"source"},
                                                               {"source_mode"},
                                                               {"domain"},
                                                               {"region"},
                                                               {"domains"},
                                                               {"bounds"},
                                                               {"products"},
                                                               {"direct_recipes"},
                                                               {"derived_recipes"},
                                                               {"windowed_products"},
                                                               {"direct_product_overrides"},
                                                               {"surface_product_override"},
                                                               {"pressure_product_override"},
                                                               {"output_width", {"width"}},
                                                               {"output_height", {"height"}},
                                                               {"place_label_density"},
                                                               {"out_dir", {"out"}},
                                                               {"cache_dir"},
                                                               {"use_cache"},
                                                               {"no_cache"},
                                                               {"allow_large_heavy_domain"},
                                                               {"domain_jobs"}}};
  const json::RecordReader record(value, "RenderMapsRequestJson", kFields);
  RenderMapsRequestJson r;
  r.model = read_optional(record.get(0), json::read_string);
  r.date_yyyymmdd = read_optional(record.get(1), json::read_string);
  r.cycle_utc = read_optional(record.get(2), json::read_u8);
  r.forecast_hour = read_optional(record.get(3), json::read_u16);
  r.source = read_optional(record.get(4), json::read_string);
  r.source_mode = read_optional(record.get(5), json::read_string);
  r.domain = read_optional(record.get(6), json::read_string);
  r.region = read_optional(record.get(7), json::read_string);
  r.domains = read_optional(record.get(8), json::read_string_list);
  r.bounds = read_optional(record.get(9), json::read_f64_list);
  r.products = read_optional(record.get(10), json::read_string_list);
  r.direct_recipes = read_optional(record.get(11), json::read_string_list);
  r.derived_recipes = read_optional(record.get(12), json::read_string_list);
  r.windowed_products = read_optional(record.get(13), json::read_string_list);
  // Not optional: an explicit null is a wrong kind, not an absent member.
  if (const auto* overrides = record.get(14)) r.direct_product_overrides = read_text_map(*overrides);
  r.surface_product_override = read_optional(record.get(15), json::read_string);
  r.pressure_product_override = read_optional(record.get(16), json::read_string);
  r.output_width = read_optional(record.get(17), json::read_u32);
  r.output_height = read_optional(record.get(18), json::read_u32);
  r.place_label_density = read_optional(record.get(19), json::read_string);
  r.out_dir = read_optional(record.get(20), json::read_string);
  r.cache_dir = read_optional(record.get(21), json::read_string);
  r.use_cache = read_optional(record.get(22), json::read_bool);
  r.no_cache = read_optional(record.get(23), json::read_bool);
  r.allow_large_heavy_domain = read_optional(record.get(24), json::read_bool);
  r.domain_jobs = read_optional(record.get(25), json::read_u64);
  // The paths are checked after all members have been read, so a member of the wrong kind is
  // reported before an unacceptable path.
  check_caller_path("out_dir", r.out_dir);
  check_caller_path("cache_dir", r.cache_dir);
  return r;
}

// Case and the choice of underscore or hyphen do not matter: "Major_And_Aux" becomes
// "major-and-aux". Blanks are not trimmed, so " 1" is refused, and the error quotes the folded
// word rather than the caller's spelling.
PlaceLabelDensity parse_place_label_density(std::string_view text) {
  std::string word = ascii_lower(text);
  std::replace(word.begin(), word.end(), '_', '-');
  if (word == "0" || word == "off" || word == "none") return PlaceLabelDensity::None;
  if (word == "1" || word == "major") return PlaceLabelDensity::Major;
  if (word == "2" || word == "major+aux" || word == "major-and-aux") return PlaceLabelDensity::MajorAndAux;
  if (word == "3" || word == "dense" || word == "full") return PlaceLabelDensity::Dense;
  throw PythonError::value_error(fmt::format("unsupported place_label_density '{}'", word));
}

// Case is ignored, but unlike the density words nothing else is folded.
ProductSourceMode parse_product_source_mode(std::string_view text) {
  const std::string word = ascii_lower(text);
  if (word == "canonical") return ProductSourceMode::Canonical;
  if (word == "fastest") return ProductSourceMode::Fastest;
  throw PythonError::value_error(fmt::format("unsupported source_mode '{}'; expected canonical or fastest", word));
}

// The two lookups do not overlap, since no whole-slug spelling begins with a family prefix; a new
// alias should keep it so, because the family lookup would win. The error quotes the normalized
// slug.
HrrrWindowedProduct parse_windowed_product(std::string_view text) {
  const std::string slug = normalize_slug(text);
  if (const auto product = family_product(slug)) return *product;
  if (const auto product = whole_slug_product(slug)) return *product;
  throw PythonError::value_error(fmt::format("unsupported windowed product '{}'", slug));
}

// Picks the first preferred slug the model supports. Failing that, it takes the first slug the
// model lists, and for a model with no direct recipes it still returns a name rather than an empty
// string.
std::string default_render_product(ombrix_core::ModelId model) {
  const auto slugs = ombrix_products::spec::supported_direct_recipe_slugs(model);
  for (const std::string_view preferred : {"2m_temperature_10m_winds", "500mb_height_winds", "mslp_10m_winds"}) {
    if (contains(slugs, preferred)) return std::string(preferred);
  }
  return slugs.empty() ? std::string("2m_temperature_10m_winds") : slugs.front();
}

void push_unique(std::vector<std::string>& list, const std::string& text) {
  if (!contains(list, text)) list.push_back(text);
}

// Sorts everything requested into direct, light derived, heavy derived and windowed lists. The
// explicit lists are taken first and the mixed products list is then added to them, so a product
// named in both places is not added twice.
RoutedProducts route_requested_products(ombrix_core::ModelId model, const RenderMapsRequestJson& request) {
  RoutedProducts routed;
  // Names from direct_recipes and derived_recipes are copied as written, without normalizing or
  // checking them against the model; only entries of products get that treatment.
  routed.direct = request.direct_recipes.value_or(std::vector<std::string>{});
  std::vector<std::string> derived = request.derived_recipes.value_or(std::vector<std::string>{});
  // Each name is parsed at once, so an unknown one ends the request with the parser's own message.
  // Repeats within this list are kept.
  for (const auto& text : request.windowed_products.value_or(std::vector<std::string>{})) {
    routed.windowed.push_back(parse_windowed_product(text));
  }
  if (request.products) {
    const auto direct_slugs = ombrix_products::spec::supported_direct_recipe_slugs(model);
    const auto derived_slugs = ombrix_products::derived::supported_derived_recipe_slugs();
    for (const auto& text : *request.products) {
      const std::string slug = normalize_slug(text);
      // The order of the tests is the precedence: a slug known as both direct and derived is
      // routed as direct, and the windowed parser sees only what neither list contains.
      if (contains(direct_slugs, slug)) {
        push_unique(routed.direct, slug);
      } else if (contains(derived_slugs, slug)) {
        push_unique(derived, slug);
      } else {
        HrrrWindowedProduct product{};
        try {
          product = parse_windowed_product(slug);
        } catch (const PythonError&) {
          // The parser's message is replaced because the name might have been meant for any of the
          // three kinds. This one quotes the caller's spelling and the model.
          throw PythonError::value_error(
              fmt::format("unknown or unsupported product '{}' for model {}", text, model.slug()));
        }
        if (std::find(routed.windowed.begin(), routed.windowed.end(), product) == routed.windowed.end()) {
          routed.windowed.push_back(product);
        }
      }
    }
  }
  // The default applies only when all the lists are empty, so products [] behaves like a missing
  // member, while a single windowed product is enough to suppress it. Derived names are still in
  // the local list here, as the split into light and heavy comes later.
  if (routed.direct.empty() && derived.empty() && routed.windowed.empty()) {
    routed.direct.push_back(default_render_product(model));
  }
  // Placed after the routing so that it also covers windowed products that arrived through the
  // products list.
  if (!routed.windowed.empty() && model != ombrix_core::ModelId::Hrrr) {
    throw PythonError::value_error("windowed_products are currently HRRR-only");
  }
  for (const auto& text : derived) {
    const auto recipe = ombrix_products::derived::DerivedRecipe::parse(text);
    // A name that does not parse as a recipe is not refused here but goes into the light list.
    // Adding through push_unique also drops repeats that derived_recipes carried in: a name given
    // twice appears once.
    push_unique(recipe && recipe.value().is_heavy() ? routed.heavy_derived : routed.light_derived, text);
  }
  return routed;
}

// Reads and checks every part into locals first and fills the plan only afterwards, so a refusal
// yields no partial plan. The order of these steps decides which error a request with several
// mistakes reports: an unknown model comes before a missing date, and a bad product before a bad
// image size.
RenderMapsPlan build_render_maps_plan(const RenderMapsRequestJson& request) {
  const ombrix_core::ModelId model = parse_model(request.model.value_or("hrrr"));
  if (!request.date_yyyymmdd) throw PythonError::value_error("render-maps request requires date_yyyymmdd");
  // The view points into a temporary string that lives until the end of this statement, so the
  // parser's result must not refer back to the text.
  const auto source = parse_optional_source(std::string_view(request.source.value_or("nomads")));
  std::vector<DomainSpec> domains = resolve_domains(request);
  std::filesystem::path out_dir =
      request.out_dir ? std::filesystem::path(*request.out_dir) : std::filesystem::path("ombrix_outputs") / "maps";
  std::filesystem::path cache_root =
      request.cache_dir ? std::filesystem::path(*request.cache_dir) : default_render_maps_cache_dir();
  const ProductSourceMode source_mode = parse_product_source_mode(request.source_mode.value_or("canonical"));
  const PlaceLabelDensity density = parse_place_label_density(request.place_label_density.value_or("major-and-aux"));
  // Routing needs the parsed model, since the direct slugs and the default product depend on it.
  RoutedProducts routed = route_requested_products(model, request);

  // Checked before any work, so that a refused request leaves nothing behind.
  const std::uint32_t width = request.output_width.value_or(1400);
  const std::uint32_t height = request.output_height.value_or(1100);
  check_side("output_width", width);
  check_side("output_height", height);
  // The date is dereferenced inside, which the test near the top of this function makes valid.
  check_run(model, request);

  RenderMapsPlan plan;
  auto& r = plan.request;
  // Left alone when absent, so the request type's own default stays in force.
  if (request.domain_jobs) r.domain_jobs = static_cast<std::size_t>(*request.domain_jobs);
  r.date_yyyymmdd = *request.date_yyyymmdd;
  // The overlay is chosen from the first domain alone, even when several are drawn. This has to
  // come before the next statement, which moves the list away.
  r.place_label_overlay = place_labels_for(domains.front().slug, density);
  r.domains = std::move(domains);
  r.out_dir = std::move(out_dir);
  r.cache_root = std::move(cache_root);
  r.direct_recipe_slugs = std::move(routed.direct);
  r.derived_recipe_slugs = std::move(routed.light_derived);
  r.windowed_products = std::move(routed.windowed);
  r.surface_product_override = request.surface_product_override;
  r.pressure_product_override = request.pressure_product_override;
  r.direct_product_overrides = request.direct_product_overrides;
  r.output_width = width;
  r.output_height = height;
  r.cycle_utc = request.cycle_utc;
  // An absent forecast hour becomes 0, the same value check_run assumed, whereas an absent cycle
  // is passed on as absent.
  r.forecast_hour = request.forecast_hour.value_or(0);
  // no_cache overrides use_cache: the cache is on by default, and no_cache true turns it off
  // whatever use_cache says.
  r.use_cache = request.use_cache.value_or(true) && !request.no_cache.value_or(false);
  r.source_mode = source_mode;
  r.allow_large_heavy_domain = request.allow_large_heavy_domain.value_or(false);
  r.png_compression = ombrix_render::render::PngCompressionMode::Fast;
  r.model = model;
  r.source = source;
  // Heavy recipes travel beside the request, not in it, so whoever runs only plan.request draws
  // the light ones alone and must handle this list separately.
  plan.heavy_derived_recipe_slugs = std::move(routed.heavy_derived);
  // Kept in the plan as well, because the request loses the density when the first domain has no
  // label plan and its overlay is empty.
  plan.place_label_density = density;
  return plan;
}

}  // namespace ombrix_python
