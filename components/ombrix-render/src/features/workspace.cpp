/*
 * Returns the workspace folder that the build sets through a macro.
 */
#include "features/workspace.hpp"

namespace ombrix_render::features {

std::filesystem::path render_workspace_folder() { return OMBRIX_RENDER_WORKSPACE_DIR; }

}  // namespace ombrix_render::features
