#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/lightning.hpp"

namespace ombrix_module {

// render_glm_lightning_json(request_json): reads the flashes and draws without the interpreter lock.
PyObject* render_glm_lightning_json_body(const CallArguments& args) {
  const auto request = args.text(0);
  return to_python_str(without_interpreter_lock([&] { return ombrix_python::render_glm_lightning_json(request); }));
}

}  // namespace ombrix_module
