#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/render_maps.hpp"

namespace ombrix_module {

// render_maps_json(request_json)
PyObject* render_maps_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::render_maps_json(args.text(0)));
}

}  // namespace ombrix_module
