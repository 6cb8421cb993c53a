/*
 * Gives the workspace name as a view of a literal, which stays valid throughout.
 */
#include "ombrix_python/workspace.hpp"

namespace ombrix_python {

std::string_view workspace_name() { return "ombrix"; }

}  // namespace ombrix_python
