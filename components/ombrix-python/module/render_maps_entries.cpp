#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/render_maps.hpp"

namespace ombrix_module {

// render_maps_json(request_json): downloads and draws without the interpreter lock.
PyObject* render_maps_json_body(const CallArguments& args) {
  const auto request = args.text(0);
  return to_python_str(without_interpreter_lock([&] { return ombrix_python::render_maps_json(request); }));
}

}  // namespace ombrix_module
