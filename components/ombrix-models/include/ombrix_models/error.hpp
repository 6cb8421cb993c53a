#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_core/error.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_models {

// What a latest-run search met at one source: the cycles it tried there that the source did not
// serve, and why the last of them was not served (the probe's failure with its URL, or the
// catalogue's refusal of the request).
struct SourceSearchFailures {
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  std::size_t cycles_tried = 0;
  std::string last_reason;
};

// The catalogue's error. It wraps the core error (shown unchanged) and adds
// its own variants, each with one fixed display text (see error.cpp).
class ModelError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    Core,
    UnsupportedProduct,
    UnsupportedForecastHour,
    UnknownPlotRecipe,
    UnsupportedPlotRecipeModel,
    NoAvailableRun,
  };

  explicit ModelError(ombrix_core::OmbrixError core);
  static ModelError unsupported_product(ombrix_core::ModelId model, std::string product);
  static ModelError unsupported_forecast_hour(ombrix_core::ModelId model, std::uint8_t cycle_hour,
                                              std::uint16_t forecast_hour, std::string reason);
  static ModelError unknown_plot_recipe(std::string slug);
  static ModelError unsupported_plot_recipe_model(std::string recipe, ombrix_core::ModelId model, std::string reason);
  // A search that probed: each source tried, with why it served nothing.
  static ModelError no_available_run(ombrix_core::ModelId model, std::vector<SourceSearchFailures> sources = {});
  // A search that could probe nothing, and why.
  static ModelError no_run_probed(ombrix_core::ModelId model, std::string why);

  Kind kind() const { return kind_; }
  const std::optional<ombrix_core::OmbrixError>& core() const { return core_; }
  ombrix_core::ModelId model() const { return model_; }
  // The product, plot-recipe slug or recipe of the variants that carry one.
  const std::string& text() const { return text_; }
  // The reason of UnsupportedForecastHour and UnsupportedPlotRecipeModel; why a NoAvailableRun
  // search probed nothing.
  const std::string& reason() const { return reason_; }
  // The sources a NoAvailableRun search probed, in the order tried.
  const std::vector<SourceSearchFailures>& source_failures() const { return source_failures_; }
  std::uint8_t cycle_hour() const { return cycle_hour_; }
  std::uint16_t forecast_hour() const { return forecast_hour_; }

  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  explicit ModelError(Kind kind) : kind_(kind) {}
  void render();

  Kind kind_;
  std::optional<ombrix_core::OmbrixError> core_;
  ombrix_core::ModelId model_ = ombrix_core::ModelId::Hrrr;
  std::string text_;
  std::string reason_;
  std::uint8_t cycle_hour_ = 0;
  std::uint16_t forecast_hour_ = 0;
  std::vector<SourceSearchFailures> source_failures_;
  std::string display_;
};

// Why no source of a model could be asked for a file: the model does not publish through the
// source named ("ecmwf-open-data has no source 'aws' (its sources: ecmwf)").
std::string unlisted_source_reason(ombrix_core::ModelId model, ombrix_core::SourceId source);

// Why a search for a forecast hour tried no cycle: no cycle hour of the model publishes it.
std::string no_cycle_publishes_reason(ombrix_core::ModelId model, std::uint16_t forecast_hour);

}  // namespace ombrix_models
