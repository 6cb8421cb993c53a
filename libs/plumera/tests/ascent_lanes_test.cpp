// The several-parcel ascent against the one-parcel ascent, its exp and log
// against the C library's, and calc_ecape_parcels against calc_ecape_parcel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../src/lane_math.hpp"
#include "../src/pass_parts.hpp"
#include "plumera/error.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"
#include "soundings.hpp"

namespace plumera {
namespace {

namespace lanes = detail::lanes;

// Feeds xs to f one vector at a time. A short last group is filled by repeating the last element:
// five values in four lanes give a second vector of four copies of xs[4], of which only the first
// result is kept.
template <class V>
std::vector<double> on_lanes(const std::vector<double>& xs, V (*f)(V)) {
  constexpr std::size_t w = lanes::Traits<V>::width;
  std::vector<double> out(xs.size());
  for (std::size_t i = 0; i < xs.size(); i += w) {
    V v{};
    for (std::size_t l = 0; l < w; ++l) v[l] = xs[std::min(i + l, xs.size() - 1)];
    const V r = f(v);
    for (std::size_t l = 0; l < w && i + l < xs.size(); ++l) out[i + l] = r[l];
  }
  return out;
}

// Evenly spaced values including both ends; n must be at least 2, as the step divides by n - 1.
std::vector<double> spread(double from, double to, std::size_t n) {
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = from + (to - from) * static_cast<double>(i) / static_cast<double>(n - 1);
  return xs;
}

template <class V>
void expect_exp_and_log_within_two_units_in_the_last_place() {
  // The ranges aim at separate paths. Up to 0.01 exp_near_zero_lanes uses its short series; the
  // range to 0.03 also crosses that limit, where one lane beyond it sends the whole vector to
  // exp_lanes.
  const struct {
    const char* name;
    V (*f)(V);
    double (*reference)(double);
    std::vector<double> xs;
  } cases[] = {
      {"exp", lanes::exp_lanes<V>, [](double x) { return std::exp(x); }, spread(-700.0, 700.0, 20001)},
      {"exp of the vapour pressures", lanes::exp_lanes<V>, [](double x) { return std::exp(x); },
       spread(-40.0, 5.0, 20001)},
      {"exp near zero", lanes::exp_near_zero_lanes<V>, [](double x) { return std::exp(x); },
       spread(-0.01, 0.01, 2001)},
      {"exp near zero, one lane far", lanes::exp_near_zero_lanes<V>, [](double x) { return std::exp(x); },
       spread(-0.03, 0.03, 2001)},
      {"log", lanes::log_lanes<V>, [](double x) { return std::log(x); }, spread(1e-300, 1e300, 20001)},
      {"log of temperature ratios", lanes::log_lanes<V>, [](double x) { return std::log(x); },
       spread(0.3, 1.5, 20001)},
  };
  for (const auto& c : cases) {
    const std::vector<double> got = on_lanes<V>(c.xs, c.f);
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      const double want = c.reference(c.xs[i]);
      // Two units in the last place, and for log near 1 (a result near 0) an absolute bound instead.
      ASSERT_LE(std::abs(got[i] - want), 4.5e-16 * std::max(std::abs(want), 1.0))
          << c.name << " of " << c.xs[i] << " in " << lanes::Traits<V>::width << " lanes";
    }
  }
}

TEST(LaneMath, ExpAndLogAgreeWithTheCLibrary) {
  expect_exp_and_log_within_two_units_in_the_last_place<lanes::D2>();
  expect_exp_and_log_within_two_units_in_the_last_place<lanes::D4>();
}

TEST(LaneMath, EdgesOfTheDomains) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Six arguments fill one vector and half of another, so special values share a vector with an
  // ordinary one and must not disturb it.
  const std::vector<double> log_of = on_lanes<lanes::D4>({0.0, -1.0, nan, inf, 1.0, 2.0}, lanes::log_lanes<lanes::D4>);
  EXPECT_TRUE(std::isnan(log_of[0]));
  EXPECT_TRUE(std::isnan(log_of[1]));
  EXPECT_TRUE(std::isnan(log_of[2]));
  // Infinity has the exponent bits 0x7ff, for which log_lanes returns its argument.
  EXPECT_EQ(log_of[3], inf);
  // Exact, because both the exponent and the series argument are zero for 1.
  EXPECT_EQ(log_of[4], 0.0);
  EXPECT_NEAR(log_of[5], std::log(2.0), 1e-16);
  // Beyond +-700 the arguments are held at +-700, so no lane overflows its exponent.
  const std::vector<double> exp_of = on_lanes<lanes::D4>({-1000.0, 1000.0, 0.0, nan}, lanes::exp_lanes<lanes::D4>);
  // A relative bound, which the comparison with the C library above does not give: its bound is
  // absolute for results below 1.
  EXPECT_NEAR(exp_of[0], std::exp(-700.0), 1e-15 * std::exp(-700.0));
  EXPECT_NEAR(exp_of[1], std::exp(700.0), 1e-15 * std::exp(700.0));
  EXPECT_EQ(exp_of[2], 1.0);
  // NaN fails both clamping comparisons and so passes through to the result.
  EXPECT_TRUE(std::isnan(exp_of[3]));
}

struct Column {
  testing::Sounding s;
  std::vector<double> humidity;
  EnvironmentColumn view() const {
    return {s.height, s.pressure, s.temperature, s.dewpoint, humidity, s.u, s.v};
  }
};

// Derives the humidity from dewpoint and pressure level by level, so that it stays consistent with
// the sounding.
Column column_of(testing::Sounding s) {
  Column c{std::move(s), {}};
  for (std::size_t i = 0; i < c.s.height.size(); ++i) {
    c.humidity.push_back(specific_humidity_from_dewpoint(c.s.dewpoint[i], c.s.pressure[i]));
  }
  return c;
}

// Moist and dry, cool and warm boundary layers, coarse and fine levels.
std::vector<Column> columns() {
  // The order matters to a later test that takes index 4: the stable column comes first, then 250
  // m cool, 250 m warm, 1000 m cool and 1000 m warm.
  std::vector<Column> list{column_of(testing::stable_column())};
  for (const double dz : {250.0, 1000.0}) {
    for (const double warm : {-4.0, 3.0}) {
      testing::Sounding s = testing::weisman_klemp(dz, 20000.0);
      for (std::size_t i = 0; i < s.height.size(); ++i) {
        // The change fades from full at the ground to none at 1500 m. At 750 m the warm case adds
        // 1.5 K to the temperature and 1 K to the dewpoint, which is then capped at the
        // temperature.
        const double weight = std::max(0.0, 1.0 - s.height[i] / 1500.0);
        s.temperature[i] += warm * weight;
        s.dewpoint[i] = std::min(s.dewpoint[i] + (warm - 1.0) * weight, s.temperature[i]);
      }
      list.push_back(column_of(std::move(s)));
    }
  }
  return list;
}

TEST(AscentLanes, FollowTheOneParcelAscentOnEveryLaneAndBothInstructionSets) {
  const std::vector<Column> list = columns();
  std::vector<EnvironmentColumn> views;
  // All views are in place before the jobs take their addresses, since a growing vector would move
  // them and leave the pointers dangling.
  for (const Column& c : list) views.push_back(c.view());
  std::vector<detail::AscentJob> jobs;
  for (const EnvironmentColumn& column : views) {
    // At the surface, aloft, a mixed-layer parcel (height, potential temperature
    // and humidity given), and above the column top, which takes no step.
    const ParcelStart starts[] = {
        {0, {}, {}, {}},
        {2, {}, {}, {}},
        {0, column.height[0], 303.0, 0.012},
        {0, column.height.back() + 500.0, 220.0, 1e-5},
    };
    for (const ParcelStart& start : starts) {
      // Four starts, three rates and two condensate settings make 24 jobs per column, enough to
      // keep several lanes busy with ascents of different lengths.
      for (const double eps : {0.0, 2e-4, kMaxEntrainmentRate}) {
        for (const bool removed : {false, true}) jobs.push_back({&column, start, eps, removed});
      }
    }
  }
  std::vector<ParcelProfile> best(jobs.size()), sse2(jobs.size());
  std::vector<int> seen(jobs.size(), 0);
  // Ascents end in no set order, so each profile is stored under its job index. The counter
  // reveals a job that is reported twice or not at all.
  detail::parcel_profiles_from(jobs, [&](std::size_t job, const ParcelProfile& p) {
    best[job] = p;
    ++seen[job];
  });
  detail::parcel_profiles_from(jobs, [&](std::size_t job, const ParcelProfile& p) { sse2[job] = p; }, true);

  std::size_t stepless = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    EXPECT_EQ(seen[j], 1) << "job " << j;
    const ParcelProfile one = parcel_profile_from(*jobs[j].column, jobs[j].start, jobs[j].entrainment_rate,
                                                  jobs[j].condensate_removed);
    // Heights must match exactly, while the buoyancy may differ slightly because the lanes round
    // vapour pressures and pressure steps differently.
    ASSERT_EQ(best[j].height, one.height) << "job " << j;
    ASSERT_EQ(best[j].buoyancy.size(), one.buoyancy.size());
    for (std::size_t i = 0; i < one.buoyancy.size(); ++i) {
      ASSERT_NEAR(best[j].buoyancy[i], one.buoyancy[i], 1e-9) << "job " << j << " point " << i;
    }
    // The same operations lane by lane: SSE2 gives AVX2's values to the last bit.
    ASSERT_EQ(sse2[j].height, best[j].height);
    for (std::size_t i = 0; i < best[j].buoyancy.size(); ++i) {
      // Comparing bits is stricter than comparing doubles: it tells 0.0 from -0.0, and identical
      // NaNs count as equal.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(sse2[j].buoyancy[i]), std::bit_cast<std::uint64_t>(best[j].buoyancy[i]));
    }
    if (one.height.size() == 1) ++stepless;
  }
  // The start above the column top yields a single point for each of its 3 x 2 combinations, hence
  // six per column. This shows that the stepless case really occurred.
  EXPECT_EQ(stepless, views.size() * 6);

  // With no jobs the callback must not run.
  std::size_t calls = 0;
  detail::parcel_profiles_from({}, [&](std::size_t, const ParcelProfile&) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

EcapeParcelRequest request_on(const testing::Sounding& s, EcapeParcelType type) {
  EcapeParcelRequest r{s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, {}};
  r.options.parcel_type = type;
  return r;
}

// Runs good and bad requests in one batch and checks each against its own single call, so that an
// error in one request cannot spill into its neighbours.
TEST(EcapeParcels, GiveEachRequestWhatTheSingleParcelModelGives) {
  const testing::Sounding warm = columns()[4].s;
  const testing::Sounding stable = testing::stable_column();
  testing::Sounding broken = warm;
  broken.temperature[3] = std::numeric_limits<double>::quiet_NaN();
  const testing::Sounding one_level{{0.0}, {100000.0}, {300.0}, {290.0}, {0.0}, {0.0}};

  // The checks at the end use fixed positions: 3 is the broken column, 6 the negative rate, and 8
  // repeats request 0. Insert new requests with that in mind.
  std::vector<EcapeParcelRequest> requests;
  for (const EcapeParcelType type : {kSurfaceBasedParcel, kMixedLayerParcel, kMostUnstableParcel}) {
    requests.push_back(request_on(warm, type));
  }
  requests.push_back(request_on(broken, kSurfaceBasedParcel));
  requests.push_back(request_on(stable, kSurfaceBasedParcel));
  requests.push_back(request_on(one_level, kSurfaceBasedParcel));
  EcapeParcelRequest bad_rate = request_on(warm, kSurfaceBasedParcel);
  bad_rate.options.entrainment_rate = -1.0;
  requests.push_back(bad_rate);
  EcapeParcelRequest given_rate = request_on(warm, kMixedLayerParcel);
  given_rate.options.entrainment_rate = 1e-4;
  given_rate.options.adiabat = 1;
  requests.push_back(given_rate);
  // A second surface-based parcel on the first column: the same parcel again.
  requests.push_back(request_on(warm, kSurfaceBasedParcel));

  const auto results = calc_ecape_parcels(requests);
  ASSERT_EQ(results.size(), requests.size());
  std::size_t with_ecape = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const EcapeParcelRequest& r = requests[i];
    const auto one = calc_ecape_parcel(r.height, r.pressure, r.temperature, r.dewpoint, r.u, r.v, r.options);
    // Success must agree before anything is read; a failed pair is compared by error code alone,
    // as neither side has a value.
    ASSERT_EQ(results[i].ok(), one.ok()) << "request " << i;
    if (!one.ok()) {
      EXPECT_EQ(results[i].error(), one.error()) << "request " << i;
      continue;
    }
    const EcapeParcelNumbers& got = results[i].value();
    const EcapeParcelResult& want = one.value();
    // A missing LFC or EL becomes -1 on both sides, so missing matches missing but not an ordinary
    // height. The tolerance is relative, so an expected 0 must be met exactly.
    for (const auto& [a, b] : {std::pair{got.ecape, want.ecape}, std::pair{got.ncape, want.ncape},
                               std::pair{got.cape, want.cape}, std::pair{got.cin, want.cin},
                               std::pair{got.storm_u, want.storm_u}, std::pair{got.storm_v, want.storm_v},
                               std::pair{got.lfc.value_or(-1.0), want.lfc.value_or(-1.0)},
                               std::pair{got.el.value_or(-1.0), want.el.value_or(-1.0)}}) {
      EXPECT_NEAR(a, b, 1e-9 * std::abs(b)) << "request " << i;
    }
    if (want.ecape > 0.0) ++with_ecape;
  }
  EXPECT_EQ(results[3].error(), EcapeParcelError::NonFiniteValue);
  EXPECT_EQ(results[6].error(), EcapeParcelError::OptionOutOfRange);
  // Guards against a comparison that passes only because every ECAPE is zero.
  EXPECT_GE(with_ecape, 3u);
  // The repeated parcel must give the very same number, without any tolerance.
  EXPECT_EQ(results[8].value().ecape, results[0].value().ecape);
}

}  // namespace
}  // namespace plumera
