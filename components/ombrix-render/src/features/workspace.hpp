// The workspace folder fixed when the renderer is built: the source tree's root, whose
// assets/basemap holds the project's own basemap. It has a file of its own so that a test
// program can be linked with another folder in its place.
#pragma once

#include <filesystem>

namespace ombrix_render::features {

std::filesystem::path render_workspace_folder();

}  // namespace ombrix_render::features
