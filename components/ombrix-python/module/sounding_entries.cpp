// The sounding entries: the column as JSON text, or as any Python value made
// into text by json.dumps (a str is the text itself). The sheet is analysed and
// drawn without the interpreter lock; json runs before and after, with it.
#include <string>

#include "boundary.hpp"
#include "entries.hpp"
#include "json_module.hpp"
#include "ombrix_python/sounding.hpp"

namespace ombrix_module {

// render_sounding_column_json(column_json, output_path)
PyObject* render_sounding_column_json_body(const CallArguments& args) {
  const std::string column(args.text(0));
  const std::string output_path(args.text(1));
  return to_python_str(
      without_interpreter_lock([&] { return ombrix_python::render_sounding_column_json(column, output_path); }));
}

// render_sounding_column(column, output_path): the path is bound first, so a
// wrong path type is refused before the column is serialised.
PyObject* render_sounding_column_body(const CallArguments& args) {
  const std::string output_path(args.text(1));
  const std::string column = python_value_to_json(args.given(0));
  return json_to_python(
      without_interpreter_lock([&] { return ombrix_python::render_sounding_column_json(column, output_path); }));
}

}  // namespace ombrix_module
