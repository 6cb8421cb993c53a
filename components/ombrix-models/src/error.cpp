#include "ombrix_models/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace ombrix_models {

using ombrix_core::ModelId;

// Every message of the catalogue, in variant order (the core variant shows the inner text).
namespace {
constexpr std::string_view kUnsupportedProduct = "unsupported product '{}' for model '{}'";
constexpr std::string_view kUnsupportedForecastHour =
    "unsupported forecast hour '{}' for model '{}' cycle '{:02}z': {}";
constexpr std::string_view kUnknownPlotRecipe = "unknown plot recipe '{}'";
constexpr std::string_view kUnsupportedPlotRecipeModel = "plot recipe '{}' is not supported for model '{}': {}";
constexpr std::string_view kNoAvailableRun =
    "no working source found for model '{}' while probing latest availability";
constexpr std::string_view kStalledSources = "; no answer within the time limit from {}";
}  // namespace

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
      display_ = fmt::format(fmt::runtime(kNoAvailableRun), model_.slug());
      if (!text_.empty()) display_ += fmt::format(fmt::runtime(kStalledSources), text_);
      break;
  }
}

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

ModelError ModelError::no_available_run(ModelId model, std::string stalled) {
  ModelError e(Kind::NoAvailableRun);
  e.model_ = model;
  e.text_ = std::move(stalled);
  e.render();
  return e;
}

}  // namespace ombrix_models
