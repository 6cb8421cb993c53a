/*
 * Reads an optional kind and limit from the call and returns the domain list's JSON text as a str.
 */
#include "boundary.hpp"
#include "entries.hpp"
#include "ombrix_python/domains.hpp"

namespace ombrix_module {

// list_domains_json(kind=None, limit=None)
PyObject* list_domains_json_body(const CallArguments& args) {
  const auto kind = args.optional_text(0);
  const auto limit = args.optional_u64(1);
  return to_python_str(ombrix_python::list_domains_json(kind, limit));
}

}  // namespace ombrix_module
