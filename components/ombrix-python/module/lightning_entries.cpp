#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/lightning.hpp"

namespace ombrix_module {

// render_glm_lightning_json(request_json)
PyObject* render_glm_lightning_json_body(const CallArguments& args) {
  return to_python_str(ombrix_python::render_glm_lightning_json(args.text(0)));
}

}  // namespace ombrix_module
