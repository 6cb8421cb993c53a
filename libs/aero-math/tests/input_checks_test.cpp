// The public entry points refuse arguments that break their contract before
// reading a value: slices of different lengths, empty profiles, grids shorter
// than their shape, points outside the grid, non-finite depths.
#include "aero_math/composite.hpp"
#include "aero_math/dynamics.hpp"
#include "aero_math/error.hpp"
#include "aero_math/thermo.hpp"
#include "sounding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace composite = aero_math::composite;
namespace dynamics = aero_math::dynamics;
namespace thermo = aero_math::thermo;
using aero_math::testing::Sounding;

// Each row of a table holds a label and a deferred call with an argument that breaks the contract;
// one loop at the end runs them all and expects InputError. The lambdas capture the local data by
// reference, so that data has to be declared before the table and outlive the loop.
TEST(InputChecks, WrongLengthsAndEmptyProfilesAreRefused) {
  const Sounding s;
  const std::vector<double> empty;
  // One value shorter than the other lists of the sounding. It serves as the short dewpoint,
  // height, value or wind list in turn, since only its length matters.
  const std::vector<double> short_td(s.td.begin(), s.td.end() - 1);
  // Sized for a grid of 4 by 3 with 3 levels: 12 values a plane and 36 a volume. short_grid lacks
  // one value of a plane, and grid passed as a volume holds one level of the three.
  const std::vector<double> grid(12, 1.0), short_grid(11, 1.0), volume(12 * 3, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // std::function gives lambdas of different types one type, so they fit in one array, and it
  // drops the results the calls would return.
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"lifted index of an empty profile", [&] { thermo::lifted_index(empty, empty, empty); }},
      {"lifted index with a short dewpoint", [&] { thermo::lifted_index(s.p, s.t, short_td); }},
      {"CAPE/CIN with a short dewpoint",
       [&] { thermo::cape_cin_core(s.p, s.t, short_td, s.z, 1000, 30, 22, "sb", 100, 300, {}); }},
      {"CAPE/CIN with missing heights",
       [&] { thermo::cape_cin_core(s.p, s.t, s.td, empty, 1000, 30, 22, "sb", 100, 300, {}); }},
      {"CAPE/CIN with a NaN mixed-layer depth",
       [&] { thermo::cape_cin_core(s.p, s.t, s.td, s.z, 1000, 30, 22, "ml", nan, 300, {}); }},
      {"CAPE/CIN with a negative search depth",
       [&] { thermo::cape_cin_core(s.p, s.t, s.td, s.z, 1000, 30, 22, "mu", 100, -300, {}); }},
      {"CAPE/CIN with an infinite height cap",
       [&] {
         // An infinite cap is a value and is refused; the empty optional in the other rows means
         // that no cap is set.
         thermo::cape_cin_core(s.p, s.t, s.td, s.z, 1000, 30, 22, "sb", 100, 300,
                               std::numeric_limits<double>::infinity());
       }},
      {"most-unstable parcel of an empty profile", [&] { thermo::get_most_unstable_parcel(empty, empty, empty, 300); }},
      {"mixed-layer parcel with a short dewpoint", [&] { thermo::get_mixed_layer_parcel(s.p, s.t, short_td, 100); }},
      {"environment with a short dewpoint", [&] { thermo::get_env_at_pres(s.p, s.t, short_td, 500); }},
      {"height with a short height list", [&] { thermo::get_height_at_pres(s.p, short_td, 500); }},
      {"interpolation with a short value list", [&] { composite::interp_at_height(s.z, short_td, 1000); }},
      {"helicity of a column with a short wind", [&] { composite::storm_relative_helicity_column(s.z, s.t, short_td, 1000); }},
      {"gradient of a short grid", [&] { dynamics::gradient_x(short_grid, 4, 3, 1000); }},
      {"advection with a short wind grid", [&] { dynamics::advection(grid, grid, short_grid, 4, 3, 1000, 1000); }},
      {"column outside the grid", [&] { composite::extract_column(volume, 4, 3, 3, 3, 0); }},
      {"column of a short volume", [&] { composite::extract_column(grid, 4, 3, 3, 0, 0); }},
      {"helicity of a short volume", [&] { composite::compute_srh(volume, volume, grid, 4, 3, 3, 1000); }},
      {"grid CAPE/CIN with a short surface grid",
       [&] {
         // The volumes and the other two surface grids have the right size, so the 11 values of
         // this one are the only thing to refuse.
         composite::compute_cape_cin(volume, volume, volume, volume, short_grid, grid, grid, 4, 3, 3, "sb", {});
       }},
      {"grid CAPE/CIN with one level pressure too many",
       [&] {
         // Four pressures against three levels: a list that is too long must be refused as well,
         // though every level could be read from it.
         composite::compute_cape_cin_with_pressure_levels(std::vector<double>(4, 500.0), volume, volume, volume, grid,
                                                          grid, grid, 4, 3, 3, "sb", {});
       }},
      {"grid whose size overflows",
       [&] { composite::compute_shear(volume, volume, volume, std::size_t{1} << 40, std::size_t{1} << 30, 2, 0, 6000); }},
  };
  // The type matters: another exception fails the case just as no exception does, and the label
  // tells which one. EXPECT lets the remaining cases run after a failure. In the last row, 2^40 *
  // 2^30 * 2 is 2^71, which wraps to 0 in a 64-bit size, so a plain product compared with the 36
  // values given would not show the volumes to be short.
  for (const Case& c : cases) EXPECT_THROW(c.call(), aero_math::InputError) << c.what;
  // Empty slices of the same length are no fault where a profile may be empty.
  EXPECT_TRUE(std::isnan(thermo::get_height_at_pres(empty, empty, 500)));
  // Interpolation at a height keeps the same rule as the pressure lookup: equal lengths of zero
  // pass the check and the answer is NaN.
  EXPECT_TRUE(std::isnan(composite::interp_at_height(empty, empty, 500)));
}
