/*
 * Builds errors that carry a kind and a message rendered once, at construction. Core and Model
 * wrap an inner error and show its text, three kinds describe a field selector, and the rest hold
 * a plain text. The named factories all go through one private-style path that picks the selector
 * or the text for the message.
 */
#include "ombrix_io/error.hpp"

#include <array>

#include <fmt/format.h>

namespace ombrix_io {

namespace {

// Display texts by variant, in declaration order; Core and Model show the inner error's text.
constexpr std::array<const char*, 9> kDisplay = {
    "{}",                                                          // Core
    "{}",                                                          // Model
    "download client error: {}",                                   // Download
    "cache error: {}",                                             // Cache
    "grib error: {}",                                              // Grib
    "field '{}' was not found in GRIB data",                       // FieldNotFound
    "selector '{}' is not supported by structured GRIB extraction",  // UnsupportedStructuredSelector
    "grid coordinates could not be derived for selector '{}'",     // MissingGridCoordinates
    "wrf error: {}",                                               // Wrf
};

std::string render(IoError::Kind kind, const std::string& text) {
  // The kind's numeric value picks the template, so a new kind needs its entry at the same
  // position in kDisplay. The template is known only at run time, so a malformed one throws when
  // it is formatted instead of failing to compile.
  return fmt::format(fmt::runtime(kDisplay[static_cast<std::size_t>(kind)]), text);
}

}  // namespace

// The display text is read from core_, not from the moved-from parameter, so core_ has to be
// initialised before display_. Members are initialised in the order the class declares them,
// whatever the order written here.
IoError::IoError(ombrix_core::OmbrixError core)
    : kind_(Kind::Core), core_(std::move(core)), display_(render(Kind::Core, core_->display())) {}

IoError::IoError(ombrix_models::ModelError model)
    : kind_(Kind::Model), model_(std::move(model)), display_(render(Kind::Model, model_->display())) {}

IoError::IoError(Kind kind, std::string text, std::optional<ombrix_core::FieldSelector> selector)
    : kind_(kind), selector_(selector), text_(std::move(text)) {
  // A selector takes precedence over the text: cache("disk full") gives "cache error: disk full",
  // while the selector kinds pass an empty text and show the selector.
  display_ = render(kind, selector_ ? selector_->display() : text_);
}

IoError IoError::download(std::string text) { return {Kind::Download, std::move(text), std::nullopt}; }
IoError IoError::cache(std::string text) { return {Kind::Cache, std::move(text), std::nullopt}; }
IoError IoError::grib(std::string text) { return {Kind::Grib, std::move(text), std::nullopt}; }
IoError IoError::wrf(std::string text) { return {Kind::Wrf, std::move(text), std::nullopt}; }
IoError IoError::field_not_found(ombrix_core::FieldSelector selector) { return {Kind::FieldNotFound, {}, selector}; }
IoError IoError::unsupported_structured_selector(ombrix_core::FieldSelector selector) {
  return {Kind::UnsupportedStructuredSelector, {}, selector};
}
IoError IoError::missing_grid_coordinates(ombrix_core::FieldSelector selector) {
  return {Kind::MissingGridCoordinates, {}, selector};
}

}  // namespace ombrix_io
