/*
 * Checks the composite parameters against values worked out by hand at the edges of their
 * piecewise terms. Small helpers wrap single numbers into 1 by 1 grids, call the grid entry and
 * unwrap the only cell, so each case reads as a plain function call. Inputs not under test are
 * mostly held where their terms equal 1, which lets the remaining term show as the result.
 */
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ombrix_calc;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double stp_fixed(double cape, double lcl, double srh, double shear) {
  const std::vector<double> a{cape}, b{lcl}, c{srh}, d{shear};
  return severe::compute_stp_fixed({a, b, c, d, 1, 1}).value()[0];
}

// CIN comes second here, ahead of the LCL, matching the field order of the input struct.
double stp_effective(double cape, double cin, double lcl, double srh, double shear) {
  const std::vector<double> a{cape}, b{cin}, c{lcl}, d{srh}, e{shear};
  return severe::compute_stp_effective({a, b, c, d, e, 1, 1}).value()[0];
}

double scp(double cape, double srh, double shear) {
  const std::vector<double> a{cape}, b{srh}, c{shear};
  return severe::compute_scp_effective({a, b, c, 1, 1}).value()[0];
}

struct StpCase {
  double cape, lcl, srh, shear, expected;
};

}  // namespace

TEST(StpFixed, TermsAtTheirBreakpoints) {
  // Base: CAPE 1500, LCL 1000, SRH 150 give terms of 1, so the shear term shows through.
  const StpCase cases[] = {
      {3000, 500, 300, 25, 2 * 1 * 2 * 1.25},  // 5
      {1500, 1000, 150, 12.4, 0.0},
      {1500, 1000, 150, 12.5, 0.625},
      {1500, 1000, 150, 40, 1.5},
      {1500, 1000, 150, 30, 1.5},
      {1500, 2000, 150, 20, 0.0},
      {1500, 1500, 150, 20, 0.5},
      {-100, 1000, 150, 20, 0.0},
      {1500, 1000, -50, 20, 0.0},
  };
  // The 12.4 and 12.5 rows pin the shear cutoff as inclusive. The inputs are printed on failure
  // because the rows have no names.
  for (const auto& c : cases) {
    EXPECT_NEAR(stp_fixed(c.cape, c.lcl, c.srh, c.shear), c.expected, 1e-12)
        << c.cape << " " << c.lcl << " " << c.srh << " " << c.shear;
  }
}

// The CAPE and helicity terms take a maximum with 0, and fmax returns the operand that is a
// number. The LCL and shear terms have no such maximum.
TEST(StpFixed, NaNCapeIsAZeroTermWhileNaNLclOrShearStayNaN) {
  EXPECT_EQ(stp_fixed(kNaN, 1000, 150, 20), 0.0);
  EXPECT_EQ(stp_fixed(1500, 1000, kNaN, 20), 0.0);
  EXPECT_TRUE(std::isnan(stp_fixed(1500, kNaN, 150, 20)));
  EXPECT_TRUE(std::isnan(stp_fixed(1500, 1000, 150, kNaN)));
}

TEST(StpEffective, CinTermClampsBetweenZeroAndOne) {
  EXPECT_EQ(stp_effective(1500, -200, 1000, 150, 20), 0.0);
  EXPECT_EQ(stp_effective(1500, -250, 1000, 150, 20), 0.0);
  EXPECT_DOUBLE_EQ(stp_effective(1500, -50, 1000, 150, 20), 1.0);
  EXPECT_DOUBLE_EQ(stp_effective(1500, 0, 1000, 150, 20), 1.0);
  // (-125 + 200) / 150 is 0.5, and the other terms are all 1.
  EXPECT_DOUBLE_EQ(stp_effective(1500, -125, 1000, 150, 20), 0.5);
}

TEST(Scp, ShearTermBreakpoints) {
  // CAPE 1000 and SRH 50 give terms of 1.
  const double shear[] = {10, 9.9, 20, 25, 15};
  const double expected[] = {0.5, 0.0, 1.0, 1.0, 0.75};
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(scp(1000, 50, shear[k]), expected[k]) << shear[k];
  // 2000 / 1000 times 200 / 50 times 1 is 8, which shows that neither of the first two terms is
  // capped at 1.
  EXPECT_DOUBLE_EQ(scp(2000, 200, 25), 8.0);
  EXPECT_EQ(scp(-5, 200, 25), 0.0);
}

TEST(ScpEhi, GivesBothGridsAndEhiIsUnclamped) {
  const std::vector<double> cape{2000, 1000}, srh{200, 50}, shear{25, 15}, ecape{1600, -100}, esrh{100, 400};
  const auto r = severe::compute_scp_ehi({cape, srh, shear, ecape, esrh, 2, 1}).value();
  EXPECT_DOUBLE_EQ(r.scp[0], 8.0);
  EXPECT_DOUBLE_EQ(r.scp[1], 0.75);
  EXPECT_DOUBLE_EQ(r.ehi[0], 1.0);
  EXPECT_DOUBLE_EQ(r.ehi[1], -0.25);
  // Both entries must give the same EHI exactly, since the vectors are compared without a
  // tolerance.
  const auto ehi = derived::compute_ehi_01km(2, 1, ecape, esrh).value();
  EXPECT_EQ(ehi, r.ehi);
}
