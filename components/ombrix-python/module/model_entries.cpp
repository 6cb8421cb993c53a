/*
 * Turns the results of the model queries, which return text, into Python strings. Two bodies take
 * no arguments; the third reads its arguments by position first and then passes them to its query.
 * Each answer goes through to_python_str.
 */
#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/model_queries.hpp"
#include "ombrix_python/workspace.hpp"

namespace ombrix_module {

PyObject* to_python_str(std::string_view text) {
  // The size is passed explicitly, so the view needs no terminating NUL. Bytes that are not valid
  // UTF-8 give null with a Python error already set.
  PyObject* result = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (result == nullptr) throw PythonErrorAlreadySet{};
  return result;
}

PyObject* workspace_name_body() { return to_python_str(ombrix_python::workspace_name()); }

PyObject* list_models_json_body() { return to_python_str(ombrix_python::list_models_json_impl()); }

// resolve_urls_json(model, date, hour, forecast_hour, product=None)
PyObject* resolve_urls_json_body(const CallArguments& args) {
  const auto model = args.text(0);
  const auto date = args.text(1);
  const auto hour = args.u8(2);
  const auto forecast_hour = args.u16(3);
  const auto product = args.optional_text(4);
  return to_python_str(ombrix_python::resolve_urls_json_impl(model, date, hour, forecast_hour, product));
}

}  // namespace ombrix_module
