/*
 * Answers questions about which model runs, forecast hours and sources are available. Each body
 * converts its Python arguments in signature order while it still holds the interpreter lock,
 * since that touches Python objects. The query then sees only the converted values, and its text
 * becomes a Python string after the lock is back.
 */
#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/run_queries.hpp"

// Each query probes the archives over the network without the interpreter lock.
namespace ombrix_module {

// latest_run_json(model, date, source=None)
PyObject* latest_run_json_body(const CallArguments& args) {
  const auto model = args.text(0);
  const auto date = args.text(1);
  const auto source = args.optional_text(2);
  // The lambda may capture by reference because the query has finished before this statement ends.
  return to_python_str(
      without_interpreter_lock([&] { return ombrix_python::latest_run_json_impl(model, date, source); }));
}

// available_forecast_hours_json(model, date, hour, product=None, source=None)
PyObject* available_forecast_hours_json_body(const CallArguments& args) {
  const auto model = args.text(0);
  const auto date = args.text(1);
  const auto hour = args.u8(2);
  const auto product = args.optional_text(3);
  const auto source = args.optional_text(4);
  return to_python_str(without_interpreter_lock(
      [&] { return ombrix_python::available_forecast_hours_json_impl(model, date, hour, product, source); }));
}

// probe_sources_json(model, date, hour, forecast_hour, product=None, source=None, variable_patterns=None)
PyObject* probe_sources_json_body(const CallArguments& args) {
  const auto model = args.text(0);
  const auto date = args.text(1);
  const auto hour = args.u8(2);
  // The forecast hour is read as 16 bits and the hour as 8, so a forecast hour may go beyond 255.
  const auto forecast_hour = args.u16(3);
  const auto product = args.optional_text(4);
  const auto source = args.optional_text(5);
  const auto patterns = args.optional_text_list(6);
  return to_python_str(without_interpreter_lock([&] {
    return ombrix_python::probe_sources_json_impl(model, date, hour, forecast_hour, product, source, patterns);
  }));
}

}  // namespace ombrix_module
