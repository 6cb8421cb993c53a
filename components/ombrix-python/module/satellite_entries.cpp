#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/satellite.hpp"

namespace ombrix_module {

// render_goes_satellite_json(request_json): downloads and draws without the interpreter lock.
PyObject* render_goes_satellite_json_body(const CallArguments& args) {
  const auto request = args.text(0);
  return to_python_str(without_interpreter_lock([&] { return ombrix_python::render_goes_satellite_json(request); }));
}

}  // namespace ombrix_module
