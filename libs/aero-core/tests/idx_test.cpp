/*
 * Covers the path from inventory text to download ranges: parse_idx turns colon-separated lines
 * into entries, find_entries picks entries by a variable and level pattern, and byte_ranges turns
 * the picked ones into inclusive byte ranges. The later tests feed parse_idx output into the other
 * two functions, so a parsing regression can surface there as well. Selections are pointers into
 * the parsed vector, which therefore has to stay alive and unresized while they are used.
 */
#include <gtest/gtest.h>

#include "aero_core/download/idx.hpp"

namespace aero_core::download::idx {
namespace {

TEST(ParseIdx, ReadsEveryFieldOfAWellFormedLine) {
  const auto entries = parse_idx("1:0:d=2024060106:REFC:entire atmosphere:anl:\n");
  ASSERT_EQ(entries.size(), 1u);
  const IdxEntry& e = entries[0];
  EXPECT_EQ(e.message_number, 1u);
  EXPECT_EQ(e.byte_offset, 0u);
  EXPECT_EQ(e.date, "2024060106");
  EXPECT_EQ(e.variable, "REFC");
  EXPECT_EQ(e.level, "entire atmosphere");
  EXPECT_EQ(e.forecast, "anl");
  EXPECT_FALSE(e.statistic);
  EXPECT_FALSE(e.ensemble_member);
  EXPECT_FALSE(e.hour_range);
}

// Messages 2, 5 and 6 are dropped for their offsets (letters, a minus sign, a leading space), and
// message 3 because it ends before the forecast field. A leading plus is accepted, so "+200" reads
// as 200.
TEST(ParseIdx, SkipsMalformedLinesAndKeepsTheRest) {
  const auto entries = parse_idx(
      "1:0:d=2024060106:TMP:2 m above ground:anl:\r\n"
      "2:abc:d=2024060106:UGRD:10 m above ground:anl:\r\n"
      "3:100:d=2024060106:VGRD:10 m above ground\r\n"
      "\r\n"
      "4:+200:2024060106:APCP:surface:0-6 hr acc fcst:\r\n"
      "5:-300:d=2024060106:TMP:surface:anl:\n"
      "6: 300:d=2024060106:TMP:surface:anl:\n"
      "7:400:d=2024060106:CAPE:surface:anl");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message_number, 1u);
  EXPECT_EQ(entries[0].forecast, "anl");
  EXPECT_EQ(entries[1].message_number, 4u);
  EXPECT_EQ(entries[1].byte_offset, 200u);
  EXPECT_EQ(entries[1].date, "2024060106");  // kept whole without "d="
  EXPECT_EQ(entries[2].variable, "CAPE");     // last line without a line feed
}

// Statistics match as whole words in any case and are stored in lower case, so "Max" gives "max"
// but "accumulated" gives nothing. An hour range needs "hr": "0-6 hr" yields 0 and 6, "0-6 hour"
// yields none.
TEST(ParseIdx, DerivesStatisticHourRangeAndMember) {
  struct Case {
    std::string line;
    std::optional<std::string> statistic;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> hours;
    std::optional<std::uint32_t> member;
  };
  const std::vector<Case> cases = {
      {"1:0:d=1:APCP:surface:0-6 hour acc fcst:", "acc", std::nullopt, std::nullopt},
      {"1:0:d=1:APCP:surface:0-6 hr acc:", "acc", std::pair{0u, 6u}, std::nullopt},
      {"1:0:d=1:TMAX:2 m:12-18 hr Max", "max", std::pair{12u, 18u}, std::nullopt},
      {"1:0:d=1:TMP:2 m:3 hour fcst AVG FCST:", "avg", std::nullopt, std::nullopt},
      {"1:0:d=1:TMP:2 m:anl min", "min", std::nullopt, std::nullopt},
      {"1:0:d=1:TMP:2 m:accumulated", std::nullopt, std::nullopt, std::nullopt},
      {"1:0:d=1:TMP:2 m:1-2-3 hr fcst:", std::nullopt, std::nullopt, std::nullopt},
      {"1:0:d=1:TMP:2 m:anl:ENS=+1:", std::nullopt, std::nullopt, 1u},
      {"1:0:d=1:TMP:2 m:anl:ENS=-1", std::nullopt, std::nullopt, 1u},
      {"1:0:d=1:TMP:2 m:anl:ENS=low-res ctl", std::nullopt, std::nullopt, std::nullopt},
      {"1:0:d=1:TMP:2 m:anl:ENS=3:ENS=4:extra:colons", std::nullopt, std::nullopt, 3u},
      {"1:0:d=1:TMP:2 m:anl:x:ENS=4", std::nullopt, std::nullopt, 4u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entries = parse_idx(c.line);
    // A derived field that cannot be read, such as the member in "ENS=low-res ctl", stays empty
    // without costing the entry. The sign of a member is dropped, and the first ENS field wins.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].statistic, c.statistic);
    EXPECT_EQ(entries[0].hour_range, c.hours);
    EXPECT_EQ(entries[0].ensemble_member, c.member);
  }
}

// TMP occurs at three levels, and the last message has no successor to bound its range.
const char* kInventory =
    "1:0:d=2024060106:REFC:entire atmosphere:anl:\n"
    "2:1000:d=2024060106:TMP:2 m above ground:anl:\n"
    "3:2500:d=2024060106:TMP:500 mb:anl:\n"
    "4:4000:d=2024060106:UGRD:10 m above ground:anl:\n"
    "5:4800:d=2024060106:TMP:surface:anl:\n";

std::vector<std::uint32_t> numbers(const std::vector<const IdxEntry*>& found) {
  std::vector<std::uint32_t> out;
  for (const auto* e : found) out.push_back(e->message_number);
  return out;
}

// An empty level after the colon matches every level, while "mb" finds only the 500 mb message.
TEST(FindEntries, MatchesVariableExactlyAndLevelAsSubstring) {
  const auto entries = parse_idx(kInventory);
  EXPECT_EQ(numbers(find_entries(entries, "TMP:2 m above ground")), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(numbers(find_entries(entries, "TMP")), (std::vector<std::uint32_t>{2, 3, 5}));
  EXPECT_EQ(numbers(find_entries(entries, "TMP:")), (std::vector<std::uint32_t>{2, 3, 5}));
  EXPECT_EQ(numbers(find_entries(entries, "TMP:mb")), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(find_entries(entries, "tmp").empty());
  EXPECT_TRUE(find_entries(entries, "TM").empty());
}

// Message 2 starts at 1000 and the next greater offset is 2500, so its inclusive end is 2499.
// Ranges come back in the order of the selection, not of the file.
TEST(ByteRanges, EndsJustBeforeTheNextGreaterOffsetOrRunsOpen) {
  const auto entries = parse_idx(kInventory);
  const std::vector<const IdxEntry*> selected = {&entries[4], &entries[1], &entries[0]};
  EXPECT_EQ(byte_ranges(entries, selected),
            (std::vector<ByteRange>{{4800, kOpenEnd}, {1000, 2499}, {0, 999}}));
}

// The search starts at the first entry, not at the selected one: for offset 1000 it meets 5000
// before 3000, hence the end 4999.
TEST(ByteRanges, TakesTheFirstGreaterOffsetFromTheTopWhenUnsorted) {
  const auto entries = parse_idx(
      "1:0:d=1:A:x:anl:\n"
      "2:5000:d=1:B:x:anl:\n"
      "3:1000:d=1:C:x:anl:\n"
      "4:3000:d=1:D:x:anl:\n");
  const std::vector<const IdxEntry*> selected = {&entries[2]};
  EXPECT_EQ(byte_ranges(entries, selected), (std::vector<ByteRange>{{1000, 4999}}));
}

}  // namespace
}  // namespace aero_core::download::idx
