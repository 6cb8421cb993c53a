/*
 * Builds each kind of error with its text made up front, so what() only returns a pointer into the
 * stored string. Only the netcdf kind keeps a wrapped reader error.
 */
#include <fmt/format.h>

#include "varcask/varcask.hpp"

namespace varcask {

Error::Error(Kind kind, std::string display, std::optional<varfile::error::Error> inner)
    : kind_(kind), display_(std::move(display)), inner_(std::move(inner)) {}

Error Error::netcdf(varfile::error::Error inner) {
  // The text must be made before inner is moved from.
  auto display = fmt::format("NetCDF read error: {}", inner.display());
  return Error(Kind::Netcdf, std::move(display), std::move(inner));
}

Error Error::variable_not_found(std::string name) {
  return Error(Kind::VariableNotFound, fmt::format("variable not found: {}", name), std::nullopt);
}

Error Error::dimension_too_large(std::string name, std::uint64_t size) {
  return Error(Kind::DimensionTooLarge,
               fmt::format("dimension '{}' has size {}, which exceeds the platform's size type", name, size),
               std::nullopt);
}

}  // namespace varcask
