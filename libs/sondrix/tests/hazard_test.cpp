// SHIP and the possible-watch decision list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sondrix/params/composites.hpp"
#include "sondrix/watch_type.hpp"

namespace wt = sondrix::watch_type;
using sondrix::params::composites::ship;

namespace {

// Pins the hazard formulas and the watch ranking to worked numbers, mostly through tables of cases
// run in a loop. The SHIP and composite-term tests call the functions directly with values on
// either side of their clamps and cut-offs. The watch test starts each case from a fresh set of
// inputs, lets the case change a few fields, and looks at the first and last entries of the
// returned list. The last test checks heat index values and label texts, reusing the temperatures
// of the two heat cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Ship, ClampsAndScalings) {
  struct Case {
    double mucape, w, lr, t500, shear, frz, expected, tolerance;
  };
  // The expected products show the clamps: in the first row w 14 counts as 13.6 and shear 40 as
  // 27. The second row also scales by mucape / 1300, so 0.682 * 650 / 1300 gives 0.341. The third
  // scales by frz / 2400, so 1.296 * 2000 / 2400 gives 1.08. The last scales by lr / 5.8.
  const Case cases[] = {
      {3000, 14, 8, -15, 40, 3500, 3000 * 13.6 * 8 * -15.0 * 27 / -42000000.0, 1e-12},  // ≈ 3.147
      {650, 14, 8, -15, 40, 3500, 0.341, 5e-4},
      {2000, 12, 7, -12, 30, 2000, 1.08, 5e-3},
      {3000, 10, 8, -3, 5, 3500, 3000 * 11 * 8 * -5.5 * 7 / -42000000.0, 1e-12},  // lower clamps
      {3000, 12, 5, -15, 20, 3500, 3000 * 12 * 5 * -15.0 * 20 / -42000000.0 * 5 / 5.8, 1e-12},
  };
  for (const Case& c : cases) {
    const auto s = ship(c.mucape, c.w, c.lr, c.t500, c.shear, c.frz);
    ASSERT_TRUE(s);
    EXPECT_NEAR(*s, c.expected, c.tolerance) << c.mucape << " " << c.lr;
  }
  // Repeats the first row against a plain number, so a slip shared by the formula and the row's
  // written-out product would still show.
  EXPECT_NEAR(*ship(3000, 14, 8, -15, 40, 3500), 3.147, 5e-4);
  // Within 1 of the sentinel is missing; farther is a number.
  EXPECT_FALSE(ship(3000, 14, 8, -15, 40, -9999.5));
  EXPECT_FALSE(ship(kNaN, 14, 8, -15, 40, 3500));
  // Here -9997.5 lies 1.5 from -9999, so it counts as a real shear and a result must come back.
  EXPECT_TRUE(ship(3000, 14, 8, -15, -9997.5, 3500));
}

TEST(CompositeTerms, Bounds) {
  namespace c = sondrix::params::composites;
  struct Case {
    const char* what;
    double value, expected;
  };
  // Each ramp is tested at its ends, beyond one or both, and at a point between. LCL 1500 m gives
  // (2000 - 1500) / 1000 = 0.5, shear 12.5 gives 12.5 / 20 = 0.625, and CIN -125 gives (200 - 125)
  // / 150 = 0.5. The two shear terms drop straight to 0 below 12.5 and 10 instead of continuing
  // down the ramp.
  const Case cases[] = {
      {"LCL 999 m", c::stp_lcl_term(999), 1.0},       {"LCL 1000 m", c::stp_lcl_term(1000), 1.0},
      {"LCL 1500 m", c::stp_lcl_term(1500), 0.5},     {"LCL 2000 m", c::stp_lcl_term(2000), 0.0},
      {"LCL 2001 m", c::stp_lcl_term(2001), 0.0},     {"shear 12.4", c::stp_shear_term(12.4), 0.0},
      {"shear 12.5", c::stp_shear_term(12.5), 0.625}, {"shear 30", c::stp_shear_term(30), 1.5},
      {"shear 31", c::stp_shear_term(31), 1.5},       {"CIN -50", c::stp_cin_term(-50), 1.0},
      {"CIN -125", c::stp_cin_term(-125), 0.5},       {"CIN -200", c::stp_cin_term(-200), 0.0},
      {"CIN -201", c::stp_cin_term(-201), 0.0},       {"SCP shear 9.9", c::scp_shear_term(9.9), 0.0},
      {"SCP shear 10", c::scp_shear_term(10), 0.5},   {"SCP shear 21", c::scp_shear_term(21), 1.0},
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(k.value, k.expected) << k.what;
}

// The empty braces value-initialise the struct, so a field that a case leaves alone never holds an
// indeterminate value.
wt::HazardInputs zeros() {
  wt::HazardInputs in{};
  return in;
}

TEST(PossibleWatch, DecisionList) {
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures; kNaN can still be used
    // inside them because it is a namespace-scope constant.
    void (*set)(wt::HazardInputs&);
    wt::HazardType first;
  };
  const Case cases[] = {
      {"nothing", [](wt::HazardInputs&) {}, wt::HazardType::NoWatch},
      {"all NaN",
       [](wt::HazardInputs& in) {
         // This list is written by hand, so a double added to HazardInputs is not set to NaN here
         // until it is listed too.
         for (double* x : {&in.stp_effective, &in.stp_fixed_layer, &in.sr_wind_4_6km, &in.srh_effective,
                           &in.srh_0_1km, &in.shear_0_8km, &in.lapse_rate_low, &in.sb_lcl_hght, &in.ml_lcl_hght,
                           &in.ml_cin, &in.mu_cin, &in.inflow_base, &in.scp, &in.ship_value, &in.sig_severe,
                           &in.mmp, &in.wndg, &in.dcape_input, &in.rh_low, &in.rh_mid, &in.upshear_speed,
                           &in.sfc_tmpc, &in.sfc_dwpc, &in.sfc_wspd})
           *x = kNaN;
       },
       wt::HazardType::NoWatch},
      {"STP 4, CIN -100", [](wt::HazardInputs& in) { in.stp_effective = 4, in.ml_cin = -100; }, wt::HazardType::Tor},
      {"STP 4, CIN -130", [](wt::HazardInputs& in) { in.stp_effective = 4, in.ml_cin = -130; },
       wt::HazardType::MrglTor},
      {"STP 4, CIN -160", [](wt::HazardInputs& in) { in.stp_effective = 4, in.ml_cin = -160; }, wt::HazardType::Svr},
      {"STP 4 above the ground",
       [](wt::HazardInputs& in) { in.stp_effective = 4, in.ml_cin = -100, in.inflow_base = 1000; },
       wt::HazardType::Svr},
      {"PDS",
       [](wt::HazardInputs& in) {
         // Every field set here is an ingredient of the top category; compare the STP 4 cases
         // above, where a higher STP with fewer ingredients reaches only Tor.
         in.stp_effective = in.stp_fixed_layer = 3;
         in.sr_wind_4_6km = 15, in.srh_effective = in.srh_0_1km = 200, in.lapse_rate_low = 5;
         in.shear_0_8km = 46, in.ml_cin = -10, in.sb_lcl_hght = 900, in.ml_lcl_hght = 1100;
       },
       wt::HazardType::PdsTor},
      {"effective pair holds, CIN fails: no fixed-layer try",
       [](wt::HazardInputs& in) {
         // Both STP and SRH pairs hold the same 0.6 and 160. The next case fills only the
         // fixed-layer pair, with ml_cin at -10, and does get MrglTor.
         in.stp_effective = 0.6, in.srh_effective = 160, in.ml_cin = -60;
         in.stp_fixed_layer = 0.6, in.srh_0_1km = 160, in.mu_cin = -100;
       },
       wt::HazardType::NoWatch},
      {"fixed-layer marginal",
       [](wt::HazardInputs& in) { in.stp_fixed_layer = 0.6, in.srh_0_1km = 160, in.ml_cin = -10, in.mu_cin = -100; },
       wt::HazardType::MrglTor},
      {"supercells with hail", [](wt::HazardInputs& in) { in.scp = 2, in.ship_value = 1; }, wt::HazardType::Svr},
      {"marginal severe", [](wt::HazardInputs& in) { in.wndg = 0.5, in.mu_cin = -75; }, wt::HazardType::MrglSvr},
      {"flash flood", [](wt::HazardInputs& in) { in.pw_flag = 2, in.upshear_speed = 10; },
       wt::HazardType::FlashFlood},
      {"blizzard",
       [](wt::HazardInputs& in) { in.precip_type = "Light Snow", in.sfc_wspd = 31, in.sfc_tmpc = -2; },
       wt::HazardType::Blizzard},
      {"snow in lower case",
       [](wt::HazardInputs& in) { in.precip_type = "light snow", in.sfc_wspd = 31, in.sfc_tmpc = -2; },
       wt::HazardType::NoWatch},
      {"heat", [](wt::HazardInputs& in) { in.sfc_tmpc = 40, in.sfc_dwpc = 20; }, wt::HazardType::ExcessiveHeat},
      {"dry heat", [](wt::HazardInputs& in) { in.sfc_tmpc = 43, in.sfc_dwpc = 5; }, wt::HazardType::NoWatch},
  };
  for (const Case& c : cases) {
    wt::HazardInputs in = zeros();
    c.set(in);
    const auto list = wt::possible_watch(in);
    // Must stay a fatal check: front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(list.empty()) << c.what;
    EXPECT_EQ(list.front(), c.first) << c.what << ": " << wt::label(list.front());
    // NoWatch closes the list even when a hazard was found, so callers cannot take its presence to
    // mean that nothing was.
    EXPECT_EQ(list.back(), wt::HazardType::NoWatch) << c.what;
  }
}

TEST(PossibleWatch, HeatIndexAndLabels) {
  // This pair and the 43 / 5 one below are the heat and dry heat cases of the decision list. Dry
  // air pulls the index under the air temperature: 43 degC is 109.4 degF, yet the result is 103.8.
  EXPECT_NEAR(wt::heat_index_f(40, 20), 111.0, 1.0);
  EXPECT_NEAR(wt::heat_index_f(30, 10), 83.6, 0.1);
  EXPECT_NEAR(wt::heat_index_f(43, 5), 103.8, 0.1);
  // In the cold the index is just the air temperature converted, and 0 degC is exactly 32 degF.
  EXPECT_EQ(wt::heat_index_f(0, -5), 32.0);
  EXPECT_EQ(wt::label(wt::HazardType::PdsTor), "PDS TOR");
  EXPECT_EQ(wt::label(wt::HazardType::ExcessiveHeat), "EXCESSIVE HEAT");
  EXPECT_EQ(wt::label(wt::HazardType::NoWatch), "NONE");
}

}  // namespace
