#pragma once
// Small helpers shared by the renderer's tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ombrix_render::testing {

inline std::filesystem::path scratch_dir(const std::string& name) {
  auto dir = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / "scratch" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs a fixture script under tests/fixtures with python3; returns its exit status.
inline int run_fixture(const std::string& script, const std::string& args) {
  const std::string cmd = "python3 \"" + std::string(OMBRIX_TEST_DIR) + "/fixtures/" + script + "\" " + args;
  return std::system(cmd.c_str());
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ombrix_render::testing
