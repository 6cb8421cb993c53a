#include "ombrix_python/json_reply.hpp"

#include "ombrix_python/python_error.hpp"

namespace ombrix_python {

std::string pretty_json(const nlohmann::ordered_json& reply) {
  try {
    return reply.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw PythonError::runtime_error(e.what());
  }
}

void raise_request_error(std::string_view prefix, const ombrix_core::json::ReadError& error) {
  throw PythonError::value_error(std::string(prefix) + error.display());
}

}  // namespace ombrix_python
