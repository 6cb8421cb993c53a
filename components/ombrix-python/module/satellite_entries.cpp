#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/satellite.hpp"

namespace ombrix_module {

// render_goes_satellite_json(request_json)
PyObject* render_goes_satellite_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::render_goes_satellite_json(args.text(0)));
}

}  // namespace ombrix_module
