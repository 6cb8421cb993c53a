/*
 * Builds the catalogue's errors and their messages. Each factory makes an error of one kind, fills
 * the fields that kind's message uses and calls render last, because the text is formatted once
 * and stored; a field set afterwards would not show in it. The functions at the end return plain
 * reason texts for callers to place in such an error.
 */
#include "ombrix_models/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "ombrix_models/registry.hpp"

namespace ombrix_models {

using ombrix_core::ModelId;

// Every message of the catalogue, in variant order (the core variant shows the inner text).
namespace {
// These templates are applied through fmt::runtime, so a placeholder that does not fit its
// arguments shows up only when the message is formatted. Arguments are matched by position, so
// reordering the words means reordering the call too.
constexpr std::string_view kUnsupportedProduct = "unsupported product '{}' for model '{}'";
constexpr std::string_view kUnsupportedForecastHour =
    "unsupported forecast hour '{}' for model '{}' cycle '{:02}z': {}";
constexpr std::string_view kUnknownPlotRecipe = "unknown plot recipe '{}'";
constexpr std::string_view kUnsupportedPlotRecipeModel = "plot recipe '{}' is not supported for model '{}': {}";
constexpr std::string_view kNoAvailableRun =
    "no working source found for model '{}' while probing latest availability";
// What follows the NoAvailableRun text: each source tried (joined with " | "), or why none was.
constexpr std::string_view kSourcesTried = ": {}";
constexpr std::string_view kSourceTriedOnce = "{}: {}";
constexpr std::string_view kSourceTriedOften = "{}: {} (the last of {} cycles tried)";
constexpr std::string_view kNothingProbed = ": nothing was probed, {}";
// Reasons shared with the downloads, which ask sources too.
constexpr std::string_view kUnlistedSource = "{} has no source '{}' (its sources: {})";
constexpr std::string_view kNoCyclePublishes = "no cycle of {} publishes forecast hour {}";

// The count is mentioned unless exactly one cycle was tried. With source "a" and last reason "r",
// one cycle gives "a: r" and four give "a: r (the last of 4 cycles tried)".
std::string source_failure_text(const SourceSearchFailures& failures) {
  if (failures.cycles_tried == 1) {
    return fmt::format(fmt::runtime(kSourceTriedOnce), failures.source.slug(), failures.last_reason);
  }
  return fmt::format(fmt::runtime(kSourceTriedOften), failures.source.slug(), failures.last_reason,
                     failures.cycles_tried);
}

// Why a search found nothing, after its fixed beginning; empty when there is nothing to say.
std::string search_failure_text(const std::vector<SourceSearchFailures>& sources, const std::string& nothing_probed) {
  // A reason for not probing takes precedence, and the source list is then ignored.
  if (!nothing_probed.empty()) return fmt::format(fmt::runtime(kNothingProbed), nothing_probed);
  std::vector<std::string> parts;
  for (const SourceSearchFailures& source : sources) parts.push_back(source_failure_text(source));
  // Returning early keeps a dangling ": " off the message when no source is listed. Two sources
  // give ": a: r1 | b: r2".
  if (parts.empty()) return {};
  return fmt::format(fmt::runtime(kSourcesTried), fmt::join(parts, " | "));
}
}  // namespace

// Each case reads only fields that the factories of its kind have set. A new kind needs its own
// case here, or its display text is never written.
void ModelError::render() {
  switch (kind_) {
    case Kind::Core:
      display_ = core_->display();
      break;
    case Kind::UnsupportedProduct:
      display_ = fmt::format(fmt::runtime(kUnsupportedProduct), text_, model_.slug());
      break;
    case Kind::UnsupportedForecastHour:
      display_ = fmt::format(fmt::runtime(kUnsupportedForecastHour), forecast_hour_, model_.slug(), cycle_hour_,
                             reason_);
      break;
    case Kind::UnknownPlotRecipe:
      display_ = fmt::format(fmt::runtime(kUnknownPlotRecipe), text_);
      break;
    case Kind::UnsupportedPlotRecipeModel:
      display_ = fmt::format(fmt::runtime(kUnsupportedPlotRecipeModel), text_, model_.slug(), reason_);
      break;
    case Kind::NoAvailableRun:
      // Two factories share this kind: no_available_run fills the source failures, no_run_probed
      // fills the reason. search_failure_text tells them apart by whether the reason is empty.
      display_ = fmt::format(fmt::runtime(kNoAvailableRun), model_.slug()) +
                 search_failure_text(source_failures_, reason_);
      break;
  }
}

// The wrapped error is moved into core_ before the body runs, and render depends on that because
// it takes the text from there.
ModelError::ModelError(ombrix_core::OmbrixError core) : kind_(Kind::Core), core_(std::move(core)) { render(); }

ModelError ModelError::unsupported_product(ModelId model, std::string product) {
  ModelError e(Kind::UnsupportedProduct);
  e.model_ = model;
  e.text_ = std::move(product);
  e.render();
  return e;
}

ModelError ModelError::unsupported_forecast_hour(ModelId model, std::uint8_t cycle_hour, std::uint16_t forecast_hour,
                                                 std::string reason) {
  ModelError e(Kind::UnsupportedForecastHour);
  e.model_ = model;
  e.cycle_hour_ = cycle_hour;
  e.forecast_hour_ = forecast_hour;
  e.reason_ = std::move(reason);
  e.render();
  return e;
}

ModelError ModelError::unknown_plot_recipe(std::string slug) {
  ModelError e(Kind::UnknownPlotRecipe);
  e.text_ = std::move(slug);
  e.render();
  return e;
}

ModelError ModelError::unsupported_plot_recipe_model(std::string recipe, ModelId model, std::string reason) {
  ModelError e(Kind::UnsupportedPlotRecipeModel);
  e.text_ = std::move(recipe);
  e.model_ = model;
  e.reason_ = std::move(reason);
  e.render();
  return e;
}

// For a search that did probe. An empty list is accepted and leaves just the fixed beginning of
// the message.
ModelError ModelError::no_available_run(ModelId model, std::vector<SourceSearchFailures> sources) {
  ModelError e(Kind::NoAvailableRun);
  e.model_ = model;
  e.source_failures_ = std::move(sources);
  e.render();
  return e;
}

// For a search that ended before any probe; the reason must not be empty, or the message says no
// more than its fixed beginning.
ModelError ModelError::no_run_probed(ModelId model, std::string why) {
  ModelError e(Kind::NoAvailableRun);
  e.model_ = model;
  e.reason_ = std::move(why);
  e.render();
  return e;
}

// Lists the sources in catalogue order, for example "m has no source 'x' (its sources: a, b)".
std::string unlisted_source_reason(ModelId model, ombrix_core::SourceId source) {
  std::vector<std::string_view> listed;
  for (const SourceSpec& s : model_spec(model).sources) listed.push_back(s.id.slug());
  return fmt::format(fmt::runtime(kUnlistedSource), model.slug(), source.slug(), fmt::join(listed, ", "));
}

std::string no_cycle_publishes_reason(ModelId model, std::uint16_t forecast_hour) {
  return fmt::format(fmt::runtime(kNoCyclePublishes), model.slug(), forecast_hour);
}

}  // namespace ombrix_models
