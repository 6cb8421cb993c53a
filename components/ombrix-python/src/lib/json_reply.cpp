/*
 * Prints replies as JSON indented by two spaces, and raises request read errors as ValueErrors
 * with the caller's prefix in front.
 */
#include "ombrix_python/json_reply.hpp"

#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

template <typename Json>
std::string pretty(const Json& reply) {
  try {
    // The strict handler throws on strings that are not valid UTF-8, which then surface as a
    // RuntimeError.
    return reply.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const typename Json::exception& e) {
    throw PythonError::runtime_error(e.what());
  }
}

}  // namespace

std::string pretty_json(const nlohmann::ordered_json& reply) { return pretty(reply); }

std::string pretty_json(const nlohmann::json& reply) { return pretty(reply); }

void raise_request_error(std::string_view prefix, const ombrix_core::json::ReadError& error) {
  throw PythonError::value_error(std::string(prefix) + error.display());
}

}  // namespace ombrix_python
