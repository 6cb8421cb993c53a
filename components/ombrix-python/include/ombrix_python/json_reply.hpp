#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ombrix_core/json_read.hpp"

namespace ombrix_python {

// A reply printed with a two-space indent; a failure of the writer becomes
// RuntimeError with the writer's message (PythonError).
std::string pretty_json(const nlohmann::ordered_json& reply);
// The same for a reply whose keys print in ascending byte order.
std::string pretty_json(const nlohmann::json& reply);

// Reads one request text: the whole text must be one JSON value of the
// entry's record. A reader error raises ValueError "{prefix}{message} at line
// {} column {}", e.g. prefix "Invalid sample-point-timeseries request: ".
// The ValueError of a request text the reader refused.
[[noreturn]] void raise_request_error(std::string_view prefix, const ombrix_core::json::ReadError& error);

template <typename Read>
auto read_request(std::string_view text, std::string_view prefix, Read read)
    -> decltype(read(ombrix_core::json::Value{})) {
  try {
    return read(ombrix_core::json::parse(text));
  } catch (const ombrix_core::json::ReadError& e) {
    raise_request_error(prefix, e);
  }
}

}  // namespace ombrix_python
