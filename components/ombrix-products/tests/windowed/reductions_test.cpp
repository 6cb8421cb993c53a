/*
 * Checks windowed products from decoded hours to finished values, labels and reports. Hours are
 * fed one by one to a builder, which folds them into a running result and is then finished for one
 * or more products; the tests compare this with whole-window reductions, with joined halves and
 * with values prepared ahead. Cache entries, the sharing of folds between threads, the number of
 * render threads and the refusal to start one are covered too. Many results are compared by bit
 * pattern, because NaN and signed zeros matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "ombrix_calc/windowed.hpp"
#include "ombrix_products/windowed/decoder.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "temp_folder.hpp"
#include "threads_refused.hpp"

namespace ombrix_products::windowed {
namespace {

using namespace windowed_decoder;
using P = HrrrWindowedProduct;
// Marks a missing cell. NaN is not equal to itself, so the tests look for it with isnan or compare
// bit patterns.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

WindowedFieldRecord rec(std::uint16_t length, std::vector<double> values) { return {length, std::move(values)}; }

TEST(WindowReductions, CollectStopsAtTheFirstBadHour) {
  DecodeMap<HrrrUhDecode> uh;
  // Hours 5 and 6 are both absent, and the error names the first of them.
  uh.emplace(4, HrrrUhDecode{{rec(1, {1, 2})}});
  EXPECT_EQ(collect_uh_windows(uh, {4, 5, 6}).error(), "missing native UH fetch for F005");
  // An hour holds either a decode or the text of its failure, and that text is passed on
  // unchanged.
  uh.emplace(5, std::string("hour 5 fetch failed: HTTP 404"));
  EXPECT_EQ(collect_uh_windows(uh, {4, 5, 6}).error(), "hour 5 fetch failed: HTTP 404");
  // Asking for no hours is no failure, even though hour 5 of this map is a failed one.
  EXPECT_TRUE(collect_uh_windows(uh, {}).ok());

  DecodeMap<HrrrApcpDecode> apcp;
  apcp.emplace(6, HrrrApcpDecode{{rec(6, {3, 3})}});  // only a run total
  EXPECT_EQ(collect_apcp_windows(apcp, {6}).error(), "APCP F006 missing 1-hour accumulation field");
  DecodeMap<HrrrWind10mMaxDecode> wind;
  EXPECT_EQ(collect_wind10m_windows(wind, {12}).error(), "missing native 10 m wind max fetch for F012");

  apcp[6] = HrrrApcpDecode{{rec(1, {0.5, 1.5}), rec(6, {3, 3})}};
  const auto window = collect_apcp_windows(apcp, {6});
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->front()[1], 1.5);
  // A view, not a copy: the decode is shared by every job.
  EXPECT_EQ(window->front().data(), std::get<HrrrApcpDecode>(apcp[6]).records[0].values.data());
}

TEST(WindowReductions, MinimumIgnoresNaN) {
  const std::vector<double> a{1, kNaN}, b{3, 2}, nan{kNaN};
  // The minimum is taken cell by cell: 1 of 1 and 3, then 2 because the NaN beside it is skipped.
  EXPECT_EQ(*min_window_fields(2, 1, {a, b}), (std::vector<double>{1, 2}));
  // A cell with no number in any hour keeps the starting value of the fold, plus infinity. The
  // products later show that as missing.
  EXPECT_EQ(*min_window_fields(1, 1, {nan}), (std::vector<double>{kInf}));
  const std::vector<double> five(5, 0.0);
  // A 3 x 2 grid needs six values; the length is checked before anything is folded.
  EXPECT_EQ(min_window_fields(3, 2, {five}).error(), "window_field length mismatch: expected 6, got 5");
  EXPECT_EQ(min_window_fields(3, 2, {}).error(), "min window requires at least one input field");
}

TEST(WindowReductions, RangeScale) {
  const auto scale = temp2m_range_scale();
  // One more level than colours, since a colour fills the span between two neighbouring levels: 82
  // levels make 81 spans.
  ASSERT_EQ(scale.levels.size(), 82u);
  EXPECT_EQ(scale.levels.back(), 40.5);
  ASSERT_EQ(scale.colors.size(), 81u);
  EXPECT_EQ(scale.colors.front(), ombrix_render::color::Rgba::from_hex("#0f5575"));
  EXPECT_EQ(scale.colors.back(), ombrix_render::color::Rgba::from_hex("#959391"));
  EXPECT_EQ(scale.extend, ombrix_render::request::ExtendMode::Max);
  EXPECT_FALSE(scale.mask_below);
}

TEST(WindowedCacheEntries, RoundTripAndDamage) {
  testing::TempFolder dir;
  const HrrrApcpDecode apcp{{rec(1, {0.5, kNaN}), rec(6, {3.25, 4})}};
  // The absent middle field must come back absent and not as an empty list. These values contain
  // no NaN, so the whole struct can be compared at once, which the other decode does not allow.
  const HrrrSurfaceSnapshotDecode snap{std::vector<double>{290, 291}, std::nullopt, std::vector<double>{280, 281}};
  cache::store_binpack(dir / "a.bin", apcp);
  cache::store_binpack(dir / "s.bin", snap);
  const auto apcp_back = cache::load_binpack<HrrrApcpDecode>(dir / "a.bin");
  ASSERT_TRUE(apcp_back);
  EXPECT_EQ(apcp_back->records[0].window_length_hours, 1);
  EXPECT_TRUE(std::isnan(apcp_back->records[0].values[1]));
  EXPECT_EQ(apcp_back->records[1].values, (std::vector<double>{3.25, 4}));
  EXPECT_EQ(cache::load_binpack<HrrrSurfaceSnapshotDecode>(dir / "s.bin"), snap);

  // A payload byte flipped: moved aside, reported as a miss.
  const auto size = std::filesystem::file_size(dir / "a.bin");
  {
    // Opening for reading and writing keeps the contents; opening for output alone would empty the
    // file. One byte, the third from the end, is then overwritten.
    std::fstream f(dir / "a.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 3));
    f.put('\x7f');
  }
  EXPECT_FALSE(cache::load_binpack<HrrrApcpDecode>(dir / "a.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
  bool quarantined = false;
  // The folder is searched because the name continues after the reason with a part the test cannot
  // know beforehand.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    quarantined |= e.path().filename().string().starts_with("a.bin.corrupt-payload_attestation_mismatch-");
  }
  EXPECT_TRUE(quarantined);

  // A well-attested payload that does not decode: a presence byte of 2, a record list running past
  // the end.
  const auto write_entry = [&](const char* name, std::vector<std::uint8_t> payload) {
    // The encoder adds a matching attestation, so a failure to load these entries comes from
    // decoding the payload and not from the check in front of it.
    const auto entry = cache::encode_versioned_payload(payload);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(entry.data()),
                                                      static_cast<std::streamsize>(entry.size()));
  };
  write_entry("presence.bin", {2});
  EXPECT_FALSE(cache::load_binpack<HrrrSurfaceSnapshotDecode>(dir / "presence.bin"));
  write_entry("short.bin", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 200, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(cache::load_binpack<HrrrWind10mMaxDecode>(dir / "short.bin"));
  // An entry that does not decode is taken out of the way as well, so the next run does not meet
  // it again.
  EXPECT_FALSE(std::filesystem::exists(dir / "presence.bin") || std::filesystem::exists(dir / "short.bin"));

  // Records the encoder never writes (unequal sizes, lengths out of order) are refused.
  cache::store_binpack(dir / "bad.bin", HrrrUhDecode{{rec(1, {1, 2}), rec(3, {1})}});
  // Storing accepted these records without complaint; the check is made on loading, where a
  // refusal is an ordinary miss.
  EXPECT_FALSE(cache::load_binpack<HrrrUhDecode>(dir / "bad.bin"));
  cache::store_binpack(dir / "order.bin", HrrrUhDecode{{rec(3, {1}), rec(1, {1})}});
  EXPECT_FALSE(cache::load_binpack<HrrrUhDecode>(dir / "order.bin"));
}

TEST(WindowedRenderWindow, SizeFromVariableAndProcessors) {
  struct Case {
    std::size_t jobs;
    std::optional<std::size_t> processors;
    std::optional<std::string_view> variable;
    std::size_t expected;
  };
  const Case cases[] = {
      {10, 8, std::nullopt, 4}, {10, 3, std::nullopt, 1}, {4, 8, "+6", 4},  {10, 8, "0", 4},
      {10, 8, "-2", 4},         {10, 8, "six", 4},        {10, 8, "3", 3},   {10, std::nullopt, "6", 1},
      {0, 8, std::nullopt, 1},  {10, 8, "99999999999999999999999", 4},     {10, 8, "", 4},
  };
  // The default fits half the processors rounded down: 8 give 4 and 3 give 1. A plain "3" replaces
  // it. Zero, negative, non-numeric, overflowing and empty text fall back to 4. An unknown
  // processor count gives 1 even with a variable set, and no jobs still give 1.
  for (const Case& c : cases) {
    EXPECT_EQ(windowed_parallelism_for(c.jobs, c.processors, c.variable), c.expected)
        << c.jobs << " jobs, variable " << c.variable.value_or("unset");
  }
}

// A 3 x 2 grid context with hand-made decodes.
WindowedRenderContext small_context(std::uint16_t f) {
  // The decode maps start empty. Tests fill in just the hours they need, so a product that reads
  // another hour fails with a message about that hour.
  WindowedRenderContext c;
  c.date_yyyymmdd = "20240610";
  c.cycle_utc = 6;
  c.forecast_hour = f;
  c.grid = ombrix_core::LatLonGrid::new_grid(3, 2, {41, 41, 41, 40, 40, 40}, {-100, -99, -98, -100, -99, -98});
  return c;
}

TEST(WindowedProducts, QpfDirectOrSummed) {
  auto c = small_context(12);
  // Hour 12 carries its own hourly amount and a 6-hour total, and no other hour is present. The
  // product can only succeed by taking the total directly: 25.4 mm is 1 inch.
  c.apcp_decodes.emplace(12, HrrrApcpDecode{{rec(1, std::vector<double>(6, 1.0)), rec(6, std::vector<double>(6, 25.4))}});
  const auto direct = compute_windowed_product(c, P::Qpf6h);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->metadata.strategy, "direct APCP 6h accumulation");
  EXPECT_EQ(direct->metadata.contributing_forecast_hours, (std::vector<std::uint16_t>{12}));
  EXPECT_EQ(direct->field.values[0], 1.0f);  // inches
  EXPECT_EQ(direct->field.units, "in");
  // The label comes from the window length and not from the one contributing hour: 12 - 6 + 1 = 7.
  EXPECT_EQ(windowed_window_label(P::Qpf6h, direct->metadata, 12), "F007-F012");

  auto t = small_context(3);
  for (std::uint16_t h = 1; h <= 3; ++h) {
    std::vector<double> v(6, 25.4 * h);
    // One missing hour in cell 4. The other cells add up to 25.4 * (1 + 2 + 3) mm, which is 6
    // inches.
    v[4] = h == 2 ? kNaN : v[4];
    t.apcp_decodes.emplace(h, HrrrApcpDecode{{rec(1, v)}});
  }
  const auto total = compute_windowed_product(t, P::QpfTotal);
  ASSERT_TRUE(total.ok()) << total.error();
  EXPECT_EQ(total->metadata.strategy, "sum of all available hourly APCP increments");
  // A run total has no fixed length, so its label is built from the contributing hours.
  EXPECT_FALSE(total->metadata.window_hours);
  EXPECT_FLOAT_EQ(total->field.values[0], 6.0f);
  EXPECT_TRUE(std::isnan(total->field.values[4]));  // a missing hour leaves the sum missing
  EXPECT_EQ(windowed_window_label(P::QpfTotal, total->metadata, 3), "F001-F003");

  auto no_hour = small_context(1);
  EXPECT_EQ(compute_windowed_product(no_hour, P::Qpf1h).error(), "missing APCP fetch for F001");
}

TEST(WindowedProducts, SnapshotFailuresAndMissingCells) {
  auto c = small_context(24);
  for (std::uint16_t h = 1; h <= 24; ++h) {
    // Temperatures are in kelvin and are shown in Celsius, so hour h reads as h degrees: the
    // maximum is 24, the minimum 1 and the range 23.
    std::vector<double> t(6, 273.15 + h);
    t[5] = kNaN;  // missing all day
    c.surface_snapshot_decodes.emplace(h, HrrrSurfaceSnapshotDecode{t, std::vector<double>(6, 50.0), std::nullopt});
  }
  for (const P p : {P::Temp2m0to24hMax, P::Temp2m0to24hMin, P::Temp2m0to24hRange}) {
    const auto out = compute_windowed_product(c, p);
    ASSERT_TRUE(out.ok()) << out.error();
    // A cell without a number ends the fold at an infinity, and each of the three products has to
    // turn that into NaN before it is drawn.
    EXPECT_TRUE(std::isnan(out->field.values[5])) << slug(p) << " drew " << out->field.values[5];
  }
  const auto max = compute_windowed_product(c, P::Temp2m0to24hMax);
  EXPECT_FLOAT_EQ(max->field.values[0], 24.0f);
  EXPECT_EQ(max->metadata.strategy, "pointwise max of hourly 2 m temperature snapshots across F001-F024");
  EXPECT_FLOAT_EQ(compute_windowed_product(c, P::Temp2m0to24hRange)->field.values[0], 23.0f);
  // The dewpoint is absent from all 24 hours, and the first one is named.
  EXPECT_EQ(compute_windowed_product(c, P::Dewpoint2m0to24hMax).error(), "native F001 missing 2 m dewpoint field");

  // One failed hour spoils the window even though the other 23 are fine; a maximum over fewer
  // hours would look complete without being so.
  c.surface_snapshot_decodes[13] = std::string("GRIB parse failed at hour 13");
  EXPECT_EQ(compute_windowed_product(c, P::Temp2m0to24hMax).error(), "GRIB parse failed at hour 13");
}

TEST(WindowedProducts, OneRangeBuilderServesMaximumMinimumAndRange) {
  auto c = small_context(24);
  for (std::uint16_t h = 1; h <= 24; ++h) {
    std::vector<double> t(6), rh(6);
    for (int i = 0; i < 6; ++i) {
      t[i] = 280.0 + std::sin(h * 0.7 + i) * 8.0;
      rh[i] = 50.0 + std::cos(h * 0.3 * i) * 45.0;
    }
    if (h == 7) t[3] = kNaN;
    c.surface_snapshot_decodes.emplace(h, HrrrSurfaceSnapshotDecode{t, rh, std::nullopt});
  }
  WindowedProductBuilder shared(P::Vpd2m0to24hRange, 24, 3, 2);
  // Starting at 2 leaves out hours 1, 3, 5 and so on. The error below names hour 1, the first gap.
  for (std::uint16_t h = 2; h <= 24; h += 2) shared.feed(h, &c.surface_snapshot_decodes.at(h));  // odd hours skipped
  WindowedProductBuilder complete(P::Vpd2m0to24hRange, 24, 3, 2);
  for (std::uint16_t h = 1; h <= 24; ++h) complete.feed(h, &c.surface_snapshot_decodes.at(h));
  // This way of finishing uses the builder up, hence the move. `finish_for` leaves the builder
  // usable and can be called once for each product.
  EXPECT_EQ(std::move(shared).finish().error(), "missing native surface snapshot fetch for F001");
  for (const P p : {P::Vpd2m0to24hMax, P::Vpd2m0to24hMin, P::Vpd2m0to24hRange}) {
    const auto alone = compute_windowed_product(c, p);
    // A range needs both the highest and the lowest value, so one builder already holds what the
    // maximum and the minimum ask for.
    const auto served = complete.finish_for(p);
    ASSERT_TRUE(alone.ok() && served.ok()) << slug(p);
    EXPECT_EQ(served->values, alone->field.values) << slug(p);
    EXPECT_EQ(served->metadata, alone->metadata) << slug(p);
  }
}

// The lane makes each hour's 2 m variables once and hands them to every window's builder: the
// builders fold and fail exactly as builders that make the variables from the decode themselves.
// Hour 30's dewpoint list does not fit the grid, hour 40 has no relative humidity (the deficit
// falls back to the dewpoint), and relative humidity beyond 0-100 is clamped as read.
TEST(WindowedProducts, VariablesMadeOncePerHourFoldAsTheDecode) {
  auto c = small_context(48);
  for (std::uint16_t h = 1; h <= 48; ++h) {
    std::vector<double> t(6), rh(6), td(6);
    for (int i = 0; i < 6; ++i) {
      t[i] = 280.0 + std::sin(h * 0.7 + i) * 8.0;
      // An amplitude of 60 around 50 reaches from -10 to 110, so the clamp has work to do on both
      // sides.
      rh[i] = 50.0 + std::cos(h * 0.3 * i) * 60.0;
      td[i] = t[i] - 2.0 - i;
    }
    t[2] = h == 5 ? kNaN : t[2];
    // Two values for six cells. Windows that need the dewpoint of hour 30 must fail; the others
    // must not notice.
    if (h == 30) td.resize(2);
    c.surface_snapshot_decodes.emplace(h, HrrrSurfaceSnapshotDecode{t, h == 40 ? std::nullopt : std::optional(rh), td});
  }
  struct Case {
    P range_product;
    bool folds;
  };
  // The second-day humidity window fails on hour 40 and the second-day dewpoint window on hour 30.
  // The deficit folds over both: at hour 30 it uses the humidity and leaves the bad dewpoint
  // alone, and at hour 40 it uses the dewpoint.
  const Case cases[] = {
      {P::Temp2m0to48hRange, true},       {P::Rh2m0to24hRange, true},       {P::Rh2m24to48hRange, false},
      {P::Dewpoint2m0to24hRange, true},   {P::Dewpoint2m24to48hRange, false}, {P::Vpd2m0to48hRange, true},
      {P::Vpd2m24to48hRange, true},
  };
  const std::array<bool, 4> all{true, true, true, true};
  for (const Case& k : cases) {
    // One builder is given the variables ready-made and the other derives them from the same
    // decode, so a difference can only come from that step.
    WindowedProductBuilder made(k.range_product, 48, 3, 2), own(k.range_product, 48, 3, 2);
    for (std::uint16_t h = 1; h <= 48; ++h) {
      const auto& entry = c.surface_snapshot_decodes.at(h);
      made.feed(h, &entry, snapshot_hour_variables(std::get<HrrrSurfaceSnapshotDecode>(entry), h, all));
      own.feed(h, &entry);
    }
    for (const int back : {0, 1, 2}) {  // the range, minimum and maximum of the variable and window
      // Statistics of one variable and window lie three ordinals apart, in the order maximum,
      // minimum, range. Starting from the range, 3 back is the minimum and 6 back the maximum.
      const auto q = static_cast<P>(static_cast<int>(k.range_product) - 3 * back);
      // Guards the ordinal arithmetic: if the order of the enum changed, the loop would compare
      // unrelated products.
      ASSERT_EQ(snapshot_axes(q)->variable, snapshot_axes(k.range_product)->variable);
      const auto a = made.finish_for(q), b = own.finish_for(q);
      ASSERT_EQ(a.ok(), k.folds) << slug(q) << ": " << (a.ok() ? "" : a.error());
      ASSERT_EQ(b.ok(), k.folds) << slug(q);
      if (!k.folds) {
        EXPECT_EQ(a.error(), b.error()) << slug(q);
        continue;
      }
      ASSERT_EQ(a->values.size(), b->values.size());
      for (std::size_t i = 0; i < a->values.size(); ++i) {
        // Equal bits count two NaNs of the same pattern as equal and tell -0 from +0, which an
        // ordinary comparison does the other way round.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a->values[i]), std::bit_cast<std::uint32_t>(b->values[i])) << slug(q);
      }
      EXPECT_EQ(a->metadata, b->metadata) << slug(q);
    }
  }
}

// Hours folded one at a time into a running result give, bit for bit, what the whole-window
// reductions give over all the hours at once: NaN cells, signed zeros (the minimum keeps the
// first of two equal zeros), infinities and cells missing in every hour included.
TEST(WindowedProducts, HourByHourFoldsEqualTheWholeWindowReductions) {
  constexpr std::uint16_t f = 24;
  // Six cells: a NaN hour, zeros of both signs alternating, an infinity, missing throughout,
  // values that round differently summed in another order, and plain values.
  const auto cell = [](int i, std::uint16_t h) -> double {
    switch (i) {
      case 0: return h == 7 ? kNaN : 0.25 * h;
      case 1: return h % 2 ? 0.0 : -0.0;
      case 2: return h == 3 ? kInf : -1.5 * h;
      case 3: return kNaN;
      // Near 1e16 neighbouring doubles lie 2 apart, so an added 0.1 is lost. Summed in another
      // order, the small values would first add up to something that counts, and the result would
      // differ.
      case 4: return h % 3 ? 0.1 : 1e16;
      default: return std::sin(h * 1.3) * 40.0;
    }
  };
  auto c = small_context(f);
  std::vector<std::vector<double>> hours;
  for (std::uint16_t h = 1; h <= f; ++h) {
    std::vector<double> v(6);
    for (int i = 0; i < 6; ++i) v[i] = cell(i, h);
    hours.push_back(v);
    c.apcp_decodes.emplace(h, HrrrApcpDecode{{rec(1, v)}});
    c.uh_decodes.emplace(h, HrrrUhDecode{{rec(1, v)}});
    std::vector<double> rh = v;  // clamped to 0-100 as read: -0 stays -0
    c.surface_snapshot_decodes.emplace(h, HrrrSurfaceSnapshotDecode{std::nullopt, rh, std::nullopt});
  }
  // These are views into `hours`, which is complete by now; adding to it later could move the
  // lists and leave the views dangling.
  std::vector<std::span<const double>> window(hours.begin(), hours.end());
  std::vector<std::vector<double>> clamped = hours;
  for (auto& v : clamped) {
    // The reference is clamped by hand because the plain reductions do not do it. -0 is not below
    // 0, so it stays as it is; -1.5 becomes 0 and the infinity becomes 100. NaN is led past the
    // clamp.
    for (double& x : v) x = std::isnan(x) ? x : std::clamp(x, 0.0, 100.0);
  }
  const WindowFields rh_window(clamped.begin(), clamped.end());
  const auto whole = [](auto result) { return std::move(result).value(); };
  const std::vector<double> sum = whole(ombrix_calc::windowed::sum_window_fields(3, 2, window));
  const std::vector<double> max = whole(ombrix_calc::windowed::max_window_fields(3, 2, window));
  const std::vector<double> rh_max = whole(ombrix_calc::windowed::max_window_fields(
      3, 2, std::vector<std::span<const double>>(clamped.begin(), clamped.end())));
  const std::vector<double> rh_min = whole(min_window_fields(3, 2, rh_window));
  // A QPF total is only converted to inches; a maximum or minimum shows an infinity (a cell no
  // hour had a number for) as missing.
  const auto as_shown = [](const std::vector<double>& v, bool inches) {
    std::vector<float> out;
    // The division is done in double and narrowed afterwards. Narrowing first could change the
    // last bit and fail the exact comparison.
    for (double x : v) out.push_back(static_cast<float>(inches ? x / 25.4 : std::isinf(x) ? kNaN : x));
    return out;
  };
  std::vector<double> rh_range(6);
  // The range is the difference of the unrounded double results. Subtracting values already
  // narrowed to float could round differently.
  for (int i = 0; i < 6; ++i) rh_range[i] = rh_max[i] - rh_min[i];
  struct Case {
    P product;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {P::QpfTotal, as_shown(sum, true)},
      {P::Uh25kmRunMax, as_shown(max, false)},
      {P::Rh2m0to24hMax, as_shown(rh_max, false)},
      {P::Rh2m0to24hMin, as_shown(rh_min, false)},
      {P::Rh2m0to24hRange, as_shown(rh_range, false)},
  };
  for (const Case& k : cases) {
    const auto out = compute_windowed_product(c, k.product);
    ASSERT_TRUE(out.ok()) << slug(k.product) << ": " << out.error();
    ASSERT_EQ(out->field.values.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out->field.values[i]), std::bit_cast<std::uint32_t>(k.expected[i]))
          << slug(k.product) << " cell " << i << ": " << out->field.values[i] << " against " << k.expected[i];
    }
  }
}

// A 0-48 h maximum or minimum joined from the builders of its two halves equals the window fed
// hour by hour, bit for bit: ties across the halves (zeros of both signs), NaN hours, infinities,
// cells missing in one half or in both, and the first failing hour's text.
TEST(WindowedProducts, WindowJoinedFromItsHalvesEqualsTheWholeWindow) {
  constexpr std::uint16_t f = 48;
  const auto cell = [](int i, std::uint16_t h) -> double {
    switch (i) {
      case 0: return h == 7 || h == 31 ? kNaN : 40.0 + std::sin(h * 0.9) * 30.0;
      // Hour 1 brings +0 and hour 25 brings -0. A join that kept the later of two equal zeros
      // would give itself away in the sign bit.
      case 1: return h <= 24 ? (h % 2 ? 0.0 : -0.0) : (h % 2 ? -0.0 : 0.0);  // equal zeros in both halves
      // The infinities sit in opposite halves, so the join has to carry each of them over from its
      // own side.
      case 2: return h == 3 ? kInf : h == 40 ? -kInf : 1.5 * h;
      case 3: return h <= 24 ? kNaN : 12.0 - h * 0.1;  // missing in the first half only
      case 4: return h > 24 ? kNaN : 30.0 + h;  // missing in the second half only
      default: return kNaN;  // missing throughout
    }
  };
  const auto decodes = [&](std::optional<std::uint16_t> failing) {
    std::map<std::uint16_t, HourDecode<HrrrWind10mMaxDecode>> wind;
    std::map<std::uint16_t, HourDecode<HrrrSurfaceSnapshotDecode>> snapshot;
    for (std::uint16_t h = 1; h <= f; ++h) {
      std::vector<double> v(6);
      for (int i = 0; i < 6; ++i) v[i] = cell(i, h);
      // Comparing a number with an empty optional gives false, so without a failing hour every
      // hour gets a decode.
      if (h == failing) {
        wind.emplace(h, fmt::format("hour {} broke", h));
        snapshot.emplace(h, fmt::format("hour {} broke", h));
        continue;
      }
      wind.emplace(h, HrrrWind10mMaxDecode{{rec(1, v)}});
      snapshot.emplace(h, HrrrSurfaceSnapshotDecode{std::nullopt, v, std::nullopt});
    }
    return std::pair{wind, snapshot};
  };
  struct Case {
    P whole, earlier, later;
  };
  const Case cases[] = {
      {P::Rh2m0to48hRange, P::Rh2m0to24hRange, P::Rh2m24to48hRange},
      {P::Wind10m0to48hMax, P::Wind10m0to24hMax, P::Wind10m24to48hMax},
      {P::Wind10mRunMax, P::Wind10m0to24hMax, P::Wind10m24to48hMax},
  };
  // No failure, then one in the first half, then one in the second.
  for (const std::optional<std::uint16_t> failing : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{5},
                                                     std::optional<std::uint16_t>{30}}) {
    const auto [wind, snapshot] = decodes(failing);
    for (const Case& k : cases) {
      WindowedProductBuilder whole(k.whole, f, 3, 2), earlier(k.earlier, f, 3, 2), later(k.later, f, 3, 2);
      for (std::uint16_t h = 1; h <= f; ++h) {
        // Each builder is handed all 48 hours, including those outside its window, and has to pass
        // over the latter. Otherwise the broken hour 30 would also fail the first half.
        for (auto* builder : {&whole, &earlier, &later}) {
          if (input_family(k.whole) == WindowedInputFamily::Wind10m) builder->feed(h, &wind.at(h));
          else builder->feed(h, &snapshot.at(h));
        }
      }
      // Order matters: the half that ends first has to be given first, as the refusal of the
      // swapped pair shows.
      ASSERT_TRUE(WindowedProductBuilder::joinable(k.whole, whole.hours(), earlier, later)) << slug(k.whole);
      ASSERT_FALSE(WindowedProductBuilder::joinable(k.whole, whole.hours(), later, earlier)) << slug(k.whole);
      const auto joined = WindowedProductBuilder::joined(k.whole, earlier, later);
      const bool snapshot_product = snapshot_axes(k.whole).has_value();
      // A snapshot builder serves three statistics, while a wind builder has just its maximum.
      for (const int back : snapshot_product ? std::vector<int>{0, 1, 2} : std::vector<int>{0}) {
        const auto q = static_cast<P>(static_cast<int>(k.whole) - 3 * back);  // range, minimum, maximum
        const auto a = joined.finish_for(q), b = whole.finish_for(q);
        ASSERT_EQ(a.ok(), b.ok()) << slug(q);
        ASSERT_EQ(a.ok(), !failing) << slug(q);
        if (!a.ok()) {
          // The joined builder must report the failing hour's own text, whichever half it came
          // from.
          EXPECT_EQ(a.error(), fmt::format("hour {} broke", *failing)) << slug(q);
          EXPECT_EQ(a.error(), b.error()) << slug(q);
          continue;
        }
        ASSERT_EQ(a->values.size(), 6u);
        for (int i = 0; i < 6; ++i) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(a->values[i]), std::bit_cast<std::uint32_t>(b->values[i]))
              << slug(q) << " cell " << i << ": " << a->values[i] << " against " << b->values[i];
        }
        EXPECT_EQ(a->metadata, b->metadata) << slug(q);
      }
    }
  }
  // Sums round otherwise when added by halves, one-hour products read no window, and windows of
  // other families or out of order do not join.
  WindowedProductBuilder qpf_whole(P::Qpf24h, f, 3, 2), qpf_12(P::Qpf12h, 36, 3, 2), qpf_late(P::Qpf12h, f, 3, 2);
  // By their hours these would fit: the 12-hour sums ending at 36 and 48 cover 25-36 and 37-48,
  // together the 24-hour window. They are refused because they are sums.
  EXPECT_FALSE(WindowedProductBuilder::joinable(P::Qpf24h, qpf_whole.hours(), qpf_12, qpf_late));
  WindowedProductBuilder wind_early(P::Wind10m0to24hMax, f, 3, 2), rh_late(P::Rh2m24to48hRange, f, 3, 2);
  // Here too the hours fit, 1-24 and 25-48, but one half holds wind and the other humidity.
  EXPECT_FALSE(WindowedProductBuilder::joinable(P::Wind10m0to48hMax, WindowedProductBuilder(P::Wind10m0to48hMax, f, 3, 2).hours(),
                                                wind_early, rh_late));
}

// The lane's folded values go to the one job that draws the product, which takes them: a second
// draw is refused by name instead of being computed from decode maps the lane never filled.
TEST(WindowedProducts, FoldedValuesAreTakenByTheirJob) {
  auto c = small_context(3);
  HrrrWindowedProductMetadata metadata{"direct native 1-hour UH max", {3}, 1};
  // The decode maps stay empty, so the values can only come from this prepared slot.
  c.prepared.try_emplace(P::Uh25km1h, PreparedWindowedValues{{1, 2, 3, 4, 5, 6}, metadata});
  const auto first = compute_windowed_product(c, P::Uh25km1h);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->field.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(first->metadata, metadata);
  // The slot remains after its values are gone and marks the product as drawn. Without that mark,
  // the second call would report an hour that was not fetched, which would mislead.
  EXPECT_EQ(compute_windowed_product(c, P::Uh25km1h).error(),
            "uh_2to5km_1h_max was already drawn from this batch's folded values");
}

// Values another batch draws from too are copied for the job; the shared values stay as they were.
TEST(WindowedProducts, SharedFoldedValuesAreCopiedForTheirJob) {
  auto c = small_context(3);
  HrrrWindowedProductMetadata metadata{"direct native 1-hour UH max", {3}, 1};
  // The pointer held here plays the other batch that still needs the values, and its const target
  // keeps the job from moving them out.
  const auto shared =
      std::make_shared<const PreparedWindowedProduct>(PreparedWindowedValues{{1, 2, 3, 4, 5, 6}, metadata});
  c.prepared.try_emplace(P::Uh25km1h, shared);
  const auto first = compute_windowed_product(c, P::Uh25km1h);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->field.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((*shared)->values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // The slot gave up its reference once the copy was made, so a batch does not keep the memory
  // longer than its job needs it.
  EXPECT_EQ(shared.use_count(), 1) << "the slot let go of the shared values";
  EXPECT_FALSE(compute_windowed_product(c, P::Uh25km1h).ok());
}

// The hour's domains fold their windowed products once: later lanes with the same plan get the
// same values, lanes asking at once wait for the one fold, another plan is folded apart, and the
// store lets go once every lane has asked. A fold that fails leaves nothing behind.
TEST(HourWindowedProducts, FoldedOnceForEveryLaneAndLetGoAfterTheLast) {
  // Atomic, because a faulty store could run the fold on both threads at once and the count has to
  // show that.
  std::atomic<int> folds{0};
  const auto fold = [&] {
    ++folds;
    // The pause makes it likely that the second thread asks while the first is still folding,
    // which is the case to be tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FoldedWindowedProducts out;
    out.finished.push_back(PreparedWindowedValues{{1, 2}, {}});
    return out;
  };
  // The number of requests after which the store gives up its own references. The calls below are
  // counted across plans: two at once, one for another plan, and the last.
  HourWindowedProducts store(4);
  std::shared_ptr<const FoldedWindowedProducts> a, b;
  std::thread first([&] { a = store.products_for("plan", fold); });
  std::thread second([&] { b = store.products_for("plan", fold); });
  first.join();
  second.join();
  EXPECT_EQ(folds, 1);
  // This compares pointers: both threads got the same object and not two equal ones.
  EXPECT_EQ(a, b);
  const auto other = store.products_for("another plan", fold);
  EXPECT_EQ(folds, 2);
  EXPECT_NE(other, a);
  // The fourth and final request. It must still be served from the kept fold, even though the
  // store lets go with it.
  auto last = store.products_for("plan", fold);
  EXPECT_EQ(folds, 2);
  EXPECT_EQ(last, a);
  // A weak pointer watches the object without keeping it alive, so its expiry shows when the last
  // owner is gone.
  const std::weak_ptr<const FoldedWindowedProducts> kept = a;
  a.reset();
  b.reset();
  EXPECT_FALSE(kept.expired()) << "the last lane still draws from them";
  last.reset();
  EXPECT_TRUE(kept.expired()) << "the store let go after its fourth lane";

  HourWindowedProducts retried;
  // The exception reaches the lane that asked. Were the failed attempt remembered, the next lane
  // would wait on it or get nothing.
  EXPECT_THROW(retried.products_for("plan", [&]() -> FoldedWindowedProducts { throw std::runtime_error("no"); }),
               std::runtime_error);
  const auto refolded = retried.products_for("plan", fold);
  // The fold that threw does not touch the counter, so going from 2 to 3 means that the second
  // request really folded.
  EXPECT_EQ(folds, 3);
  ASSERT_EQ(refolded->finished.size(), 1u);
  EXPECT_EQ(refolded->finished[0]->values, (std::vector<float>{1, 2}));
}

TEST(WindowedProducts, VapourPressureDeficitMissingInputs) {
  auto c = small_context(24);
  for (std::uint16_t h = 1; h <= 24; ++h) {
    // 30 and 20 degrees Celsius, given in kelvin.
    std::vector<double> t(6, 303.15), td(6, 293.15);
    t[1] = kNaN;   // temperature missing
    td[2] = kNaN;  // dewpoint missing
    c.surface_snapshot_decodes.emplace(h, HrrrSurfaceSnapshotDecode{t, std::nullopt, td});
  }
  const auto vpd = compute_windowed_product(c, P::Vpd2m0to24hMax);
  ASSERT_TRUE(vpd.ok()) << vpd.error();
  // The saturation pressure at 30 degrees less the one at the dewpoint of 20: about 42.5 - 23.4 =
  // 19.1 hPa. The constants are repeated here so that the check does not lean on the code under
  // test.
  const double expected = 6.112 * std::exp(17.67 * 30 / (30 + 243.5)) - 6.112 * std::exp(17.67 * 20 / (20 + 243.5));
  EXPECT_NEAR(vpd->field.values[0], expected, 1e-4);
  EXPECT_TRUE(std::isnan(vpd->field.values[1]));
  EXPECT_TRUE(std::isnan(vpd->field.values[2]));
  EXPECT_EQ(vpd->field.units, "hPa");

  // From here hour 1 has a humidity, which is then used in place of the dewpoint. Cell 1 stays
  // missing in either case, because its temperature is missing.
  std::get<HrrrSurfaceSnapshotDecode>(c.surface_snapshot_decodes[1]).relative_humidity_2m =
      std::vector<double>{kNaN, 50, 50, 50, 50, 50};
  const auto with_rh = compute_windowed_product(c, P::Vpd2m0to24hMin);
  ASSERT_TRUE(with_rh.ok());
  EXPECT_TRUE(std::isnan(with_rh->field.values[1]));
  std::get<HrrrSurfaceSnapshotDecode>(c.surface_snapshot_decodes[1]).relative_humidity_2m = std::vector<double>{50};
  // A humidity list of the wrong length is an error and does not fall back to the dewpoint, which
  // is present in this hour.
  EXPECT_EQ(compute_windowed_product(c, P::Vpd2m0to24hMin).error(),
            "native F001 VPD length mismatch: temperature has 6, RH has 1");
}

TEST(WindowedProducts, UhAndWindMaxima) {
  auto c = small_context(3);
  for (std::uint16_t h = 1; h <= 3; ++h) {
    std::vector<double> v(6, 10.0 * h);
    v[0] = kNaN;
    // The record of length h holds a small constant. The windows are built from the one-hour
    // record in front, whose values reach 30.
    c.uh_decodes.emplace(h, HrrrUhDecode{{rec(1, v), rec(h, std::vector<double>(6, 1.0))}});
    c.wind_decodes.emplace(h, HrrrWind10mMaxDecode{{rec(1, std::vector<double>(6, h))}});
  }
  const auto uh3 = compute_windowed_product(c, P::Uh25km3h);
  ASSERT_TRUE(uh3.ok());
  EXPECT_FALSE(uh3->scale);
  EXPECT_TRUE(std::isnan(uh3->field.values[0]));
  EXPECT_EQ(uh3->field.values[1], 30.0f);
  EXPECT_EQ(windowed_window_label(P::Uh25km3h, uh3->metadata, 3), "F001-F003");
  const auto uh1 = compute_windowed_product(c, P::Uh25km1h);
  EXPECT_EQ(uh1->metadata.strategy, "direct native 1-hour UH max");
  EXPECT_EQ(windowed_window_label(P::Uh25km1h, uh1->metadata, 3), "F003");
  const auto wind = compute_windowed_product(c, P::Wind10mRunMax);
  // Hour 3 holds the largest wind, 3 m/s, which is about 5.83 knots.
  EXPECT_FLOAT_EQ(wind->field.values[0], static_cast<float>(3 * 1.9438445));
  EXPECT_EQ(wind->field.units, "kt");
  // Hour 3 now has a record, but of two hours. Its length decides, so it does not stand in for the
  // one-hour maximum.
  c.wind_decodes[3] = HrrrWind10mMaxDecode{{rec(2, std::vector<double>(6, 1.0))}};
  EXPECT_EQ(compute_windowed_product(c, P::Wind10m1hMax).error(), "native 10 m wind F003 missing 1-hour max field");
}

// A render thread the system refuses ends the scope with an error the lane reports, not a
// process abort.
TEST(WindowedRenderWindow, ThreadThatCannotStartIsTheScopesError) {
  const auto context = small_context(1);
  // The check runs in the child and returns a number: 0 for the expected error, 5 when the scope
  // succeeded and threads were therefore not refused, and 6 for another error text. The 5 is
  // turned into a skip by the helper.
  const auto outcome = ombrix_test::with_threads_refused([&] {
    const auto scope = windowed_render_scope(context, {P::Qpf1h, P::Uh25km1h}, 2);
    if (scope) return 5;
    return scope.error().message.starts_with("windowed render thread could not start: ") ? 0 : 6;
  });
  if (outcome.skipped) GTEST_SKIP() << *outcome.skipped;
  // A child ended by a signal has no exit code, so this is asked before the code is looked at.
  ASSERT_TRUE(outcome.exited) << "the refused thread ended the process";
  EXPECT_EQ(outcome.code, 0) << "wrong failure text";
}

TEST(WindowedProducts, FileNameAndInputFetchKeys) {
  // The cycle hour is printed without padding and the forecast hour with three digits.
  EXPECT_EQ(windowed_file_name("20240610", 6, 30, "conus", P::Wind10m0to24hMax),
            "ombrix_hrrr_20240610_6z_f030_conus_10m_wind_0_24h_max.png");
  HrrrWindowedSharedTiming timing;
  const auto fetch = [](std::uint16_t hour, std::string key) {
    HrrrWindowedHourFetchInfo info;
    info.hour = hour;
    info.input_fetch = publication::PublishedFetchIdentity{};
    info.input_fetch->fetch_key = std::move(key);
    return info;
  };
  // Hours 5 and 6 came from one fetch and carry the same key, and hour 7 lies outside the
  // product's window.
  timing.uh_hour_fetches = {fetch(4, "k4"), fetch(5, "shared"), fetch(6, "shared"), fetch(7, "k7")};
  HrrrWindowedRenderedProduct product;
  product.product = P::Uh25km3h;
  product.metadata.contributing_forecast_hours = {4, 5, 6};
  // The shared key is listed once and the key of hour 7 is left out.
  EXPECT_EQ(windowed_product_input_fetch_keys(product, timing), (std::vector<std::string>{"k4", "shared"}));
  product.product = P::Qpf6h;  // another family's list is empty
  EXPECT_TRUE(windowed_product_input_fetch_keys(product, timing).empty());

  HrrrWindowedBatchReport report;
  report.shared_timing = timing;
  report.shared_timing.geometry_input_fetch = publication::PublishedFetchIdentity{};
  // The geometry has the same key as hour 7, so five entries come down to three distinct keys,
  // which are returned in sorted order.
  report.shared_timing.geometry_input_fetch->fetch_key = "k7";
  report.shared_timing.geometry_input_fetch->planned_family = "geometry";
  const auto all = collect_windowed_input_fetches(report);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].fetch_key, "k4");
  EXPECT_EQ(all[1].fetch_key, "k7");
  EXPECT_EQ(all[1].planned_family, "geometry");  // the first identity seen for a key is kept
  EXPECT_EQ(all[2].fetch_key, "shared");
}

}  // namespace
}  // namespace ombrix_products::windowed

namespace ombrix_products::windowed {
namespace {

TEST(WindowedReportJson, EmptyBlockersPrintAndBadPathsAreRefused) {
  HrrrWindowedBatchReport report;
  report.date_yyyymmdd = "20240610";
  report.domain = {"conus", {-126, -66, 23, 51}};
  auto json = to_json_value(report);
  // An empty list is written out as such, so a reader need not tell "none" from "not reported".
  EXPECT_TRUE(json["blockers"].is_array() && json["blockers"].empty());
  EXPECT_TRUE(json["shared_timing"]["geometry_fetch"].is_null());
  // Two kinds of absence: the geometry fetch is written as null, while the key of its input
  // identity is left out altogether.
  EXPECT_FALSE(json["shared_timing"].contains("geometry_input_fetch"));
  EXPECT_EQ(json.dump().substr(0, 12), "{\"blockers\":");

  HrrrWindowedRenderedProduct product;
  product.product = HrrrWindowedProduct::Uh25kmRunMax;
  // The byte 0xff does not occur in UTF-8, though a path on a Unix system may contain it. JSON
  // text cannot carry it, so the report is refused as a whole.
  product.output_path = std::string("maps/\xff.png");
  report.products.push_back(product);
  try {
    (void)to_json_value(report);
    ADD_FAILURE() << "a path that is not UTF-8 was printed";
  } catch (const ProductsError& e) {
    EXPECT_EQ(e.display(), "path contains invalid UTF-8 characters");
  }
  report.products[0].output_path = "maps/uh.png";
  // With a valid path the same report prints, and the product appears under its variant name, not
  // its slug.
  EXPECT_EQ(to_json_value(report)["products"][0]["product"], "Uh25kmRunMax");
}

}  // namespace
}  // namespace ombrix_products::windowed
