/*
 * Checks which dates and hours a cycle accepts, the errors for the rest, and single-day steps
 * through the calendar. The cycle tests go through CycleSpec::new_cycle and compare the error
 * texts exactly, so a change of wording fails here as well as a change of rule.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrix_core/calendar.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/error.hpp"

namespace ombrix_core {
namespace {

TEST(CycleSpec, CalendarValidation) {
  struct Case {
    std::string date;
    bool valid;
  };
  // The Gregorian leap rule shows in the pairs: 2000 divides by 400 and has a 29 February, 1900
  // does not. Year 0000 is accepted, and a leading space is refused, not trimmed.
  const Case cases[] = {
      {"20240229", true},  {"20000229", true},  {"20230229", false}, {"19000229", false},
      {"20240230", false}, {"20240631", false}, {"20240630", true},  {"20241301", false},
      {"20240001", false}, {"20240100", false}, {"20241231", true},  {"00000101", true},
      {"2024-06-01", false}, {"2024060a", false}, {"2024061", false}, {"202406011", false},
      {" 20240601", false}, {"", false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_EQ(CycleSpec::new_cycle(c.date, 0), (CycleSpec{c.date, 0})) << c.date;
      continue;
    }
    try {
      CycleSpec::new_cycle(c.date, 0);
      // ADD_FAILURE records the failure without throwing, so the catch below cannot swallow it.
      ADD_FAILURE() << "accepted " << c.date;
    } catch (const OmbrixError& e) {
      EXPECT_EQ(e.kind(), OmbrixError::Kind::InvalidCycleDate);
      EXPECT_EQ(e.display(), "invalid cycle date '" + c.date + "', expected YYYYMMDD");
    }
  }
}

// 20240631 with hour 24 is wrong in both parts, and the date error must win.
TEST(CycleSpec, HourIsCheckedAfterTheDate) {
  EXPECT_EQ(CycleSpec::new_cycle("20240601", 23), (CycleSpec{"20240601", 23}));
  try {
    CycleSpec::new_cycle("20240601", 24);
    ADD_FAILURE();
  } catch (const OmbrixError& e) {
    EXPECT_EQ(e.display(), "invalid cycle hour 24, expected 0..23");
  }
  try {
    CycleSpec::new_cycle("20240631", 24);
    ADD_FAILURE();
  } catch (const OmbrixError& e) {
    EXPECT_EQ(e.kind(), OmbrixError::Kind::InvalidCycleDate);
  }
}

TEST(Calendar, DayStepsRollOverMonthsAndYears) {
  struct Case {
    CalendarDate from;
    CalendarDate next;
  };
  const Case cases[] = {
      {{2024, 2, 28}, {2024, 2, 29}}, {{2023, 2, 28}, {2023, 3, 1}}, {{2024, 12, 31}, {2025, 1, 1}},
      {{2024, 4, 30}, {2024, 5, 1}},  {{2000, 2, 29}, {2000, 3, 1}}, {{2024, 6, 1}, {2024, 6, 2}},
  };
  for (const auto& c : cases) {
    const CalendarDate n = next_day(c.from);
    EXPECT_EQ(format_date_digits(n), format_date_digits(c.next)) << format_date_digits(c.from);
    // Stepping back from the expected day runs each pair in both directions, so 1 March 2023 must
    // lead back to 28 February.
    EXPECT_EQ(format_date_digits(previous_day(c.next)), format_date_digits(c.from));
  }
  EXPECT_EQ(format_date_digits({2024, 3, 5}), "20240305");
}

}  // namespace
}  // namespace ombrix_core
