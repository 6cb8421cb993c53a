#pragma once
// The GOES file set the fixture writer made for these tests (its manifest) and
// the message of a failing call.

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace goes_fixtures {

inline const nlohmann::json& manifest() {
  static const nlohmann::json m = [] {
    std::ifstream in(std::string(GOES_FILES_DIR) + "/manifest.json");
    return nlohmann::json::parse(in);
  }();
  return m;
}

template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace goes_fixtures
