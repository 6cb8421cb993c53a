// The workspace folder of the basemap environment tests: BASEMAP_TEST_WORKSPACE, or a
// folder that does not exist, so that each case decides what the build-time folder holds.
#include <cstdlib>

#include "features/workspace.hpp"

namespace ombrix_render::features {

std::filesystem::path render_workspace_folder() {
  const char* folder = std::getenv("BASEMAP_TEST_WORKSPACE");
  return folder != nullptr ? folder : "/nonexistent/basemap-test-workspace";
}

}  // namespace ombrix_render::features
