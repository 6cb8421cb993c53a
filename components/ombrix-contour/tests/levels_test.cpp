/*
 * Fixes how levels become bins, which values a bin contains, and the texts and fields of the
 * errors for bad levels, grids, fields and axes. Most error cases pass a builder to error_text and
 * compare the returned string, which checks both that it throws and what it says. The axis errors
 * are constructed directly to test their wording alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_contour/error.hpp"
#include "ombrix_contour/field.hpp"
#include "ombrix_contour/levels.hpp"

namespace oc = ombrix_contour;
using oc::ExtendMode;
using oc::LevelBin;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs build and returns the text of the ContourError it throws. The placeholder returned on
// success makes a missing throw show up as a text mismatch, and other exception types escape and
// fail the test.
std::string error_text(const std::function<void()>& build) {
  try {
    build();
  } catch (const oc::ContourError& e) {
    return e.message();
  }
  return "<no error>";
}

TEST(LevelBins, BinsFollowTheExtension) {
  struct Case {
    ExtendMode extend;
    std::vector<LevelBin> bins;
  };
  // An open lower bin moves the later indices up by one. In each mode the last bin alone is marked
  // inclusive, even when it has no upper bound.
  const std::vector<Case> cases = {
      {ExtendMode::Neither, {{0.0, 10.0, 0, false}, {10.0, 20.0, 1, true}}},
      {ExtendMode::Min, {{std::nullopt, 0.0, 0, false}, {0.0, 10.0, 1, false}, {10.0, 20.0, 2, true}}},
      {ExtendMode::Max, {{0.0, 10.0, 0, false}, {10.0, 20.0, 1, false}, {20.0, std::nullopt, 2, true}}},
      {ExtendMode::Both,
       {{std::nullopt, 0.0, 0, false}, {0.0, 10.0, 1, false}, {10.0, 20.0, 2, false}, {20.0, std::nullopt, 3, true}}},
  };
  for (const Case& c : cases) {
    const auto bins = oc::LevelBins::with_extend({0.0, 10.0, 20.0}, c.extend);
    EXPECT_EQ(bins.bins, c.bins) << static_cast<int>(c.extend);
    EXPECT_EQ(bins.levels, (std::vector<double>{0.0, 10.0, 20.0}));
    EXPECT_EQ(bins.extend, c.extend);
  }
}

TEST(LevelBins, MembershipHonoursInclusiveUpperBound) {
  const LevelBin half_open{0.0, 10.0, 0, false};
  const LevelBin closed{0.0, 10.0, 0, true};
  const LevelBin above{20.0, std::nullopt, 0, true};
  const LevelBin below{std::nullopt, 0.0, 0, false};
  EXPECT_TRUE(half_open.contains(0.0));
  EXPECT_FALSE(half_open.contains(10.0));
  EXPECT_TRUE(closed.contains(10.0));
  // The lower bound has no tolerance: even -1e-300 is outside.
  EXPECT_FALSE(closed.contains(-1e-300));
  EXPECT_TRUE(above.contains(20.0));
  EXPECT_TRUE(above.contains(1e300));
  EXPECT_FALSE(below.contains(0.0));
  // Membership does not ask for finite values; negative infinity is simply below 0.
  EXPECT_TRUE(below.contains(-kInf));
  // NaN fails the comparison with the lower bound.
  EXPECT_FALSE(half_open.contains(kNaN));
}

TEST(LevelErrors, FirstFailureIsReportedWithItsText) {
  struct Case {
    std::vector<double> levels;
    bool bins;  // LevelBins::with_extend, else ContourLevels::create
    std::string text;
  };
  // An order error names the first offending pair: {1.5, 2.5, 2.0} fails at 1 and 2. Numbers are
  // written without exponents, so 1e21 appears with all its digits.
  const std::vector<Case> cases = {
      {{}, false, "at least one contour level is required"},
      {{}, true, "at least two thresholds are required to form bins"},
      {{5.0}, true, "at least two thresholds are required to form bins"},
      {{0.0, 0.0}, true, "levels must be strictly ascending; values at 0 and 1 were 0 and 0"},
      {{1.5, 2.5, 2.0}, false, "levels must be strictly ascending; values at 1 and 2 were 2.5 and 2"},
      // Finiteness is checked over the whole list before the order.
      {{3.0, 1.0, kNaN}, true, "level at index 2 was not finite: NaN"},
      {{-kInf, 0.0}, false, "level at index 0 was not finite: -inf"},
      {{1e21, 1e-7}, false, "levels must be strictly ascending; values at 0 and 1 were 1000000000000000000000 and 0.0000001"},
  };
  for (const Case& c : cases) {
    // Capturing by reference is fine because error_text calls the lambda before it returns.
    const std::string text = error_text([&] {
      if (c.bins) oc::LevelBins::with_extend(c.levels, ExtendMode::Both);
      else oc::ContourLevels::create(c.levels);
    });
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(oc::ContourLevels::create({-1.0, 0.5}).levels, (std::vector<double>{-1.0, 0.5}));
}

TEST(LevelErrors, VariantCarriesItsFields) {
  try {
    oc::LevelBins::with_extend({0.0, 0.0}, ExtendMode::Neither);
    // Without this the test would pass when nothing is thrown, as its checks sit in the handler.
    FAIL();
  } catch (const oc::ContourError& e) {
    // std::get throws if the variant holds another error type, so this line checks the type too.
    const auto& detail = std::get<oc::error::LevelsNotAscending>(e.detail());
    EXPECT_EQ(detail.index, 0u);
    EXPECT_EQ(detail.first, 0.0);
    EXPECT_EQ(detail.second, 0.0);
  }
}

TEST(GridErrors, ShapeAndFinitenessAreChecked) {
  using oc::Point2;
  const std::vector<Point2> four = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // Ten points do match 1 x 10, so only the minimum size can be at fault.
  EXPECT_EQ(error_text([] { oc::ProjectedGrid::create(std::vector<Point2>(10), 1, 10); }),
            "grid shape must be at least 2x2, got 1x10");
  EXPECT_EQ(error_text([&] { oc::ProjectedGrid::create(four, 2, 3); }),
            "projected grid point count mismatch: expected 6, got 4");
  // One infinite coordinate is enough to reject a point, and the message shows both.
  EXPECT_EQ(error_text([] {
              oc::ProjectedGrid::create({{0, 0}, {1, 0}, {0, 1}, {kInf, -2.25}}, 2, 2);
            }),
            "projected grid point at 3 was not finite: (inf, -2.25)");
  // nx * ny overflowing the size type is a mismatch, not a wrap-around.
  EXPECT_TRUE(error_text([&] { oc::ProjectedGrid::create(four, SIZE_MAX / 2, 4); }).starts_with(
      "projected grid point count mismatch"));
  // The grid itself is valid here, so the error must come from the field's own count check.
  EXPECT_EQ(error_text([&] { oc::ScalarField2D::create(oc::ProjectedGrid::create(four, 2, 2), {1.0, 2.0, 3.0}); }),
            "field value count mismatch: expected 4, got 3");
}

TEST(ErrorTexts, EveryVariantDisplays) {
  using namespace oc::error;
  EXPECT_EQ(ContourError(AxisTooShort{"x", 1}).message(), "x axis must contain at least 2 values, got 1");
  // Only the first index is stored; the text derives the second, so 4 gives "4 and 5".
  EXPECT_EQ(ContourError(AxisNotMonotonic{"y", 4, 2.0, -0.5}).message(),
            "y axis must be strictly monotonic; values at 4 and 5 were 2 and -0.5");
  EXPECT_EQ(ContourError(NonFiniteAxisValue{"x", 7, kNaN}).message(), "x axis value at 7 was not finite: NaN");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  // The sign of negative zero is kept.
  EXPECT_EQ(plain_decimal(-0.0), "-0");
  EXPECT_EQ(plain_decimal(123456789.0), "123456789");
}

}  // namespace
