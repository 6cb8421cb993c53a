/*
 * Runs the Python script through the shell, gathers all it prints and parses that as JSON into
 * three arrays. A failure at any of these steps is thrown as an exception, so a test never
 * compares against a partial reference.
 */
#pragma once

// What ecCodes reads from one message of a file (tests/fixtures/grib_points.py), the reference the
// decoders are held to.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix_products::testing_reference {

// Index i means the same point in all three arrays.
struct ReferenceField {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> values;  // file order
};

inline std::string command_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  // fread may return fewer bytes than asked, so only the n bytes received are appended.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The exit status is known only after the pipe is closed; a nonzero one discards the output
  // already read.
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

inline ReferenceField eccodes_field(const std::filesystem::path& grib, int discipline, int category, int number,
                                    int surface_type, double surface_value) {
  // The quotes keep a path with spaces as one argument.
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/components/ombrix-products/tests/fixtures/grib_points.py '" + grib.string() + "' " +
                              std::to_string(discipline) + " " + std::to_string(category) + " " +
                              std::to_string(number) + " " + std::to_string(surface_type) + " " +
                              std::to_string(surface_value);
  const auto j = nlohmann::json::parse(command_output(command));
  return {j.at("latitudes").get<std::vector<double>>(), j.at("longitudes").get<std::vector<double>>(),
          j.at("values").get<std::vector<double>>()};
}

}  // namespace ombrix_products::testing_reference
