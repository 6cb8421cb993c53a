// Writes the sounding sheet of the synthetic supercell sounding, and its
// columns as JSON (for drawing the same data with another tool).
//   usage: sondrix_sounding_sheet OUT.png [COLUMNS.json]
// bench/metpy_skewt.py draws COLUMNS.json as a MetPy Skew-T to set beside it.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "../tests/sheet_fixture.hpp"
#include "sondrix/render/compositor.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " OUT.png [COLUMNS.json]\n";
    return 2;
  }
  const auto profile = sondrix::testing::supercell_profile();
  const auto params = sondrix::render::compositor::compute_all_params(profile);
  const auto png = sondrix::render::compositor::render_full_sounding(profile, params);
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  if (argc > 2) {
    nlohmann::json j = {{"p", profile.pres}, {"z", profile.hght}, {"t", profile.tmpc},
                        {"td", profile.dwpc}, {"u", profile.u},   {"v", profile.v}};
    std::ofstream(argv[2]) << j.dump();
  }
  return 0;
}
