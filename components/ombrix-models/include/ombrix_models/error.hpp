#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ombrix_core/error.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_models {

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
  // `stalled`: the sources whose hosts gave no answer in time, as text; empty when none did.
  static ModelError no_available_run(ombrix_core::ModelId model, std::string stalled = {});

  Kind kind() const { return kind_; }
  const std::optional<ombrix_core::OmbrixError>& core() const { return core_; }
  ombrix_core::ModelId model() const { return model_; }
  // The product, plot-recipe slug or recipe of the variants that carry one; the stalled sources
  // of NoAvailableRun.
  const std::string& text() const { return text_; }
  const std::string& reason() const { return reason_; }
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
  std::string display_;
};

}  // namespace ombrix_models
