// Filter pipeline message (type 11): the decoders each stored chunk passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::messages::filter_pipeline {

struct FilterDescription {
  std::uint16_t id = 0;
  std::optional<std::string> name;
  std::vector<std::uint32_t> client_data;
  bool operator==(const FilterDescription&) const = default;
};

// Filters in stored order, the order in which the writer applied them.
struct FilterPipelineMessage {
  std::vector<FilterDescription> filters;
  bool operator==(const FilterPipelineMessage&) const = default;
};

FilterPipelineMessage parse(io::Cursor& cursor, std::size_t size);

}  // namespace stratafile::messages::filter_pipeline

namespace stratafile::messages {
using filter_pipeline::FilterDescription;
using filter_pipeline::FilterPipelineMessage;
}  // namespace stratafile::messages
