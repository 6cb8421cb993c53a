/*
 * Checks run_fanout3, which runs up to three optional lanes off the calling thread and hands back
 * one optional report for each. Lanes that started are joined before the outcome is given, so
 * captured locals can be read once the call returns or throws. A failure surfaces as a
 * ProductsError naming its lane, worded "failed" for a standard exception and "panicked" for a
 * thrown value such as a string or a number. The last test checks the two helpers that make these
 * texts.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ombrix_products/orchestrator.hpp"
#include "threads_refused.hpp"

namespace {

using namespace ombrix_products::orchestrator;
using ombrix_products::ProductsError;

// The three report types have no member in common, so a report returned in another lane's place
// would not compile against the checks.
struct DirectReport {
  int maps = 0;
};
struct DerivedReport {
  std::string route;
};
struct WindowedReport {
  double seconds = 0;
};

using Direct = std::optional<FanoutLane<DirectReport>>;
using Derived = std::optional<FanoutLane<DerivedReport>>;
using Windowed = std::optional<FanoutLane<WindowedReport>>;

// The fan-out's failure text, or "" when it succeeded.
template <typename F>
std::string failure_of(F&& run) {
  // Only ProductsError is caught. Anything else that escapes the fan-out leaves this helper too
  // and fails the test.
  try {
    run();
    return "";
  } catch (const ProductsError& e) {
    EXPECT_EQ(e.kind(), ProductsError::Kind::Other);
    return e.display();
  }
}

TEST(LaneFanout, AbsentLanesStartNothingAndGiveNothing) {
  const auto [a, b, c] = run_fanout3<DirectReport, DerivedReport, WindowedReport>(std::nullopt, std::nullopt,
                                                                                   std::nullopt);
  EXPECT_FALSE(a || b || c);

  const auto caller = std::this_thread::get_id();
  // Written on the lane's thread and read here without a lock, which the join inside run_fanout3
  // makes sound. A default id also differs from the caller's, so the check on w is what proves the
  // lane ran.
  std::thread::id lane_thread;
  const auto [d, e, w] = run_fanout3<DirectReport, DerivedReport, WindowedReport>(
      std::nullopt, std::nullopt, FanoutLane<WindowedReport>{"windowed", [&] {
        lane_thread = std::this_thread::get_id();
        return WindowedReport{2.5};
      }});
  EXPECT_FALSE(d || e);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->seconds, 2.5);
  EXPECT_NE(lane_thread, caller);
}

TEST(LaneFanout, LanesRunAtTheSameTimeAndAllReportsComeBack) {
  // Each lane waits until all three have started: only concurrent lanes finish.
  std::atomic<int> started{0};
  // Counts this lane in, then spins until all three have arrived. The count never goes down, so a
  // lane that sees 3 can rely on it. If lanes ran one after another, the first would give up after
  // 20 seconds and report false instead of hanging.
  auto rendezvous = [&] {
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return started.load() == 3;
  };
  const auto [a, b, c] = run_fanout3(Direct{{"direct", [&] { return DirectReport{rendezvous() ? 7 : -1}; }}},
                                     Derived{{"derived", [&] { return DerivedReport{rendezvous() ? "native" : ""}; }}},
                                     Windowed{{"windowed", [&] { return WindowedReport{rendezvous() ? 1.0 : -1}; }}});
  EXPECT_EQ(a->maps, 7);
  EXPECT_EQ(b->route, "native");
  EXPECT_EQ(c->seconds, 1.0);
}

// The first failure in lane order is reported, whatever finished first, and the
// process survives every kind of throw.
TEST(LaneFanout, FirstFailureInLaneOrderIsReported) {
  auto ok_direct = [] { return DirectReport{1}; };
  auto ok_derived = [] { return DerivedReport{"x"}; };
  auto ok_windowed = [] { return WindowedReport{1}; };
  struct Case {
    std::string label;
    Direct direct;
    Derived derived;
    Windowed windowed;
    std::string text;
  };
  // Atomic because the windowed lane sets it from its own thread, just before it throws.
  std::atomic<bool> windowed_finished{false};
  const Case cases[] = {
      {"derived error",
       Direct{{"direct", ok_direct}},
       Derived{{"derived", []() -> DerivedReport { throw std::runtime_error("no pressure bundle"); }}},
       Windowed{{"windowed", ok_windowed}},
       "derived lane failed: no pressure bundle"},
      {"direct panics with a text while windowed fails",
       Direct{{"direct",
               []() -> DirectReport {
                 // Later in time than the windowed failure, first in lane order.
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 // A std::string is not a std::exception, so the lane counts as panicked, with the
                 // string itself as the text.
                 throw std::string("index out of range");
               }}},
       std::nullopt,
       Windowed{{"windowed",
                 [&]() -> WindowedReport {
                   windowed_finished = true;
                   throw std::runtime_error("window empty");
                 }}},
       "direct lane panicked: index out of range"},
      {"direct throws and derived fails",
       Direct{{"direct", []() -> DirectReport { throw "static text payload"; }}},
       Derived{{"derived", []() -> DerivedReport { throw ProductsError::other("derived failed"); }}},
       std::nullopt,
       "direct lane panicked: static text payload"},
      {"payload that is no text",
       std::nullopt,
       Derived{{"derived", []() -> DerivedReport { throw 42; }}},
       Windowed{{"windowed", ok_windowed}},
       "derived lane panicked: unknown panic"},
      {"error of another library",
       Direct{{"direct", []() -> DirectReport { throw std::out_of_range("vector index 9"); }}},
       Derived{{"derived", ok_derived}},
       std::nullopt,
       "direct lane failed: vector index 9"},
  };
  for (const auto& c : cases) {
    // All cases share one assertion, so the label is what tells a failing case apart.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure_of([&] { run_fanout3(c.direct, c.derived, c.windowed); }), c.text);
  }
  EXPECT_TRUE(windowed_finished) << "later lanes are still waited for";
}

// A lane whose thread cannot start fails like a lane that returned an error; the
// lanes that did start are joined first.
TEST(LaneFanout, LaneThatCannotStartIsALaneFailure) {
  // The callback's result comes back as outcome.code: 0 for the expected text, 6 for another text
  // and 5 if the fan-out reported no failure at all. The direct lane is named because it comes
  // first in lane order.
  const auto outcome = ombrix_test::with_threads_refused([] {
    try {
      run_fanout3(Direct{{"direct", [] { return DirectReport{1}; }}}, Derived{{"derived", [] { return DerivedReport{}; }}},
                  Windowed{});
      return 5;
    } catch (const ProductsError& e) {
      return e.display().starts_with("direct lane failed: could not start its thread: ") ? 0 : 6;
    }
  });
  if (outcome.skipped) GTEST_SKIP() << *outcome.skipped;
  ASSERT_TRUE(outcome.exited) << "something escaped the fan-out";
  EXPECT_EQ(outcome.code, 0) << "wrong failure text";
}

TEST(LaneFanout, ErrorAndPanicTexts) {
  EXPECT_EQ(lane_error("derived", std::runtime_error("E")).display(), "derived lane failed: E");
  EXPECT_EQ(lane_error("derived", std::runtime_error("E")).kind(), ProductsError::Kind::Other);
  // The exception holds only this pointer, not the characters. That works because a string literal
  // lives as long as the program.
  const char* static_text = "boom";
  EXPECT_EQ(panic_message(std::make_exception_ptr(static_text)), "boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(std::make_exception_ptr(3.5)), "unknown panic");
  // Rethrowing a null exception_ptr is undefined behaviour, so a null one has to get the fallback
  // text without being rethrown.
  EXPECT_EQ(panic_message(nullptr), "unknown panic");
}

}  // namespace
