#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ombrix_core/error.hpp"
#include "ombrix_core/field.hpp"
#include "ombrix_models/error.hpp"

namespace ombrix_io {

// The data-access error. It wraps the core and catalogue errors (shown unchanged) and adds its
// own variants, each with one fixed display text (see src/error.cpp). Download and GRIB failures
// arrive as their message text. It reports no underlying cause beyond its text.
class IoError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    Core,
    Model,
    Download,
    Cache,
    Grib,
    FieldNotFound,
    UnsupportedStructuredSelector,
    MissingGridCoordinates,
    Wrf,
  };

  explicit IoError(ombrix_core::OmbrixError core);
  explicit IoError(ombrix_models::ModelError model);
  static IoError download(std::string text);
  static IoError cache(std::string text);
  static IoError grib(std::string text);
  static IoError field_not_found(ombrix_core::FieldSelector selector);
  static IoError unsupported_structured_selector(ombrix_core::FieldSelector selector);
  static IoError missing_grid_coordinates(ombrix_core::FieldSelector selector);
  static IoError wrf(std::string text);

  Kind kind() const { return kind_; }
  const std::optional<ombrix_core::OmbrixError>& core() const { return core_; }
  const std::optional<ombrix_models::ModelError>& model() const { return model_; }
  const std::optional<ombrix_core::FieldSelector>& selector() const { return selector_; }
  // The message of Download, Cache, Grib and Wrf.
  const std::string& text() const { return text_; }

  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  IoError(Kind kind, std::string text, std::optional<ombrix_core::FieldSelector> selector);

  Kind kind_;
  std::optional<ombrix_core::OmbrixError> core_;
  std::optional<ombrix_models::ModelError> model_;
  std::optional<ombrix_core::FieldSelector> selector_;
  std::string text_;
  std::string display_;
};

}  // namespace ombrix_io
