#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stratafile/dataset.hpp"

namespace varfile::nc4::support {

// The last '/'-separated component of an HDF5 name.
inline std::string last_component(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The dataset's attribute message of that exact name, made readable.
inline std::optional<stratafile::attribute_api::Attribute> find_attribute(const stratafile::dataset::Dataset& dataset,
                                                                         std::string_view name) {
  for (const auto& message : dataset.attribute_messages) {
    if (message.name == name) {
      return stratafile::attribute_api::attribute_from_message_storage(message, *dataset.file_context);
    }
  }
  return std::nullopt;
}

inline const stratafile::messages::AttributeMessage* find_attribute_message(const stratafile::dataset::Dataset& dataset,
                                                                            std::string_view name) {
  for (const auto& message : dataset.attribute_messages) {
    if (message.name == name) return &message;
  }
  return nullptr;
}

// Whether the first (or given) axis's maximum size is the unlimited marker.
inline bool axis_unlimited(const stratafile::messages::DataspaceMessage& space, std::size_t axis) {
  if (!space.max_dims || axis >= space.max_dims->size()) return false;
  return (*space.max_dims)[axis] == ~std::uint64_t{0};
}

}  // namespace varfile::nc4::support
