// The ascent against the ascent as first written (the environment looked up
// twice per step and the buoyancy filled in afterwards), bit for bit, over
// soundings, parcels, entrainment rates and both condensate treatments.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"
#include "soundings.hpp"

namespace plumera {
namespace {

namespace first {

// Together with kMaxSteps this bounds an ascent to 20 * 20000 = 400000 m above its start.
constexpr double kStep = 20.0;
constexpr std::size_t kMaxSteps = 20000;
constexpr double kGravity = 9.81;
constexpr double kKappaAscent = 0.2856119402985075;
// Equals kGravity / 1005, with the same 1005 that unsaturated_lapse_rate uses as the heat capacity
// of dry air. The results are compared by bits, so a change in the last digits here can fail the
// test.
constexpr double kDryLapse = 0.009761194029850746;

double virtual_temperature(double temperature, double humidity) {
  return temperature * (1.0 - humidity + humidity / kEpsilonAscent);
}

// Blends the saturation mixing ratios over liquid and ice by the ice fraction, then scales by 1 -
// total_water to turn a ratio to dry air into a share of the whole parcel. A phase with zero
// weight is not evaluated. The 1e-9 floor keeps the divisor positive where the vapour pressure
// reaches the air pressure.
double saturation_humidity(double total_water, double pressure, double temperature) {
  const double w = ice_fraction(temperature);
  const double liquid = w < 1.0 ? saturation_vapor_pressure_liquid(temperature) : 0.0;
  const double ice = w > 0.0 ? saturation_vapor_pressure_ice(temperature) : 0.0;
  return (1.0 - total_water) * (w * kEpsilonAscent * ice / std::max(pressure - ice, 1e-9) +
                                (1.0 - w) * kEpsilonAscent * liquid / std::max(pressure - liquid, 1e-9));
}

// The dry lapse rate, adjusted for buoyancy and for the heat capacity of moist air, plus mixing
// towards the environment. With eps 1e-3 and a parcel 2 K too warm, mixing adds -0.002 K/m, or
// -0.04 K per step. Multiplying by kGravity and dividing it out again looks redundant, but
// cancelling it could change the rounding.
double unsaturated_lapse_rate(double t, double qv, double t_e, double q_e, double eps) {
  const double tv_e = virtual_temperature(t_e, q_e);
  const double b = (t * (1.0 - qv + qv / kEpsilonAscent) - tv_e) * kGravity / tv_e;
  return -kDryLapse * (b / kGravity + 1.0) / ((1870.0 * qv + 1005.0 * (1.0 - qv)) / 1005.0) - eps * (t - t_e);
}

ParcelProfile ascent(const EnvironmentColumn& column, const ParcelStart& start, double eps, bool removed) {
  double z = start.height.value_or(column.height[start.index]);
  // The pressure comes from the height, not from the level's index, because start.height may lie
  // between levels.
  double p = interp_pressure_to_height(column.height, column.pressure, z);
  double t = start.potential_temperature ? *start.potential_temperature * std::pow(p / 100000.0, kKappaAscent)
                                         : column.temperature[start.index];
  double qv = start.humidity.value_or(column.humidity[start.index]);
  // Total water starts equal to vapour, so the parcel carries no condensate at first.
  double qt = qv;
  ParcelProfile profile;
  const auto append = [&] {
    profile.pressure.push_back(p);
    profile.height.push_back(z);
    profile.temperature.push_back(t);
    profile.qv.push_back(qv);
    profile.qt.push_back(qt);
  };
  append();
  double previous_rate = 0.0;
  // The pressure is tested before the step, so an ascent that gets past the column top ends with
  // one point below the top pressure. The step count stops an ascent that does not get there.
  for (std::size_t step = 0; step < kMaxSteps && p >= column.pressure.back(); ++step) {
    const double qs = saturation_humidity(qt, p, t);
    const double t_here = interp_profile_at_height(column.height, column.temperature, z);
    // Hydrostatic step with the environment's temperature at the old height. At 300 K the scale
    // height is 300 * 8.314 / 0.28449, about 8767 m, so 100000 Pa becomes about 99772 Pa after 20
    // m.
    const double new_p = p * std::exp(-kStep / (t_here * 8.314 / 0.28449));
    const double new_z = z + kStep;
    const double t_e = interp_profile_at_height(column.height, column.temperature, new_z);
    const double q_e = interp_profile_at_height(column.height, column.humidity, new_z);
    double dt_dz = 0.0, new_qv = 0.0, new_qt = 0.0;
    // Strictly greater: a parcel exactly at saturation takes the saturated branch.
    if (qs > qv) {
      dt_dz = unsaturated_lapse_rate(t, qv, t_e, q_e, eps);
      new_qv = qv - kStep * eps * (qv - q_e);
      new_qt = new_qv;
    } else {
      dt_dz = saturated_adiabatic_lapse_rate(t, qt, new_p, t_e, q_e, eps, removed, previous_rate);
      // Saturation at the new pressure but still the old temperature, since t is not advanced
      // until the end of the step. Moving that update up would change the result.
      new_qv = saturation_humidity(qt, new_p, t);
      if (removed) {
        new_qt = new_qv;
        // The vapour change per metre is carried into the next saturated step's lapse rate. It
        // stays zero when condensate is kept.
        previous_rate = (new_qv - qv) / kStep;
      } else {
        new_qt = qt - kStep * eps * (qt - q_e);
        // Mixing can bring total water below the saturation value; the cap keeps condensate, qt -
        // qv, from going negative.
        new_qv = std::min(new_qv, new_qt);
      }
    }
    // The state advances together here because the expressions above read the values of the old
    // level.
    p = new_p;
    z = new_z;
    t = t + kStep * dt_dz;
    qv = new_qv;
    qt = new_qt;
    append();
  }
  for (std::size_t i = 0; i < profile.height.size(); ++i) {
    const double tv_env = virtual_temperature(interp_profile_at_height(column.height, column.temperature, profile.height[i]),
                                              interp_profile_at_height(column.height, column.humidity, profile.height[i]));
    // Subtracting qt rather than qv makes condensate weigh the parcel down. Without condensate
    // this is virtual_temperature in another order of operations, so swapping in that function
    // could alter the last bits.
    const double tv_parcel = profile.temperature[i] * (profile.qv[i] / kEpsilonAscent + 1.0 - profile.qt[i]);
    profile.buoyancy.push_back((tv_parcel - tv_env) * kGravity / tv_env);
  }
  return profile;
}

}  // namespace first

// Stricter than ==: 0.0 and -0.0 differ, while NaNs with equal bits match. The sizes are compared
// first because std::equal reads as many elements of b as a holds.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
         });
}

// The Weisman-Klemp column warmed or cooled near the ground, at several spacings.
std::vector<testing::Sounding> soundings() {
  std::vector<testing::Sounding> list{testing::stable_column()};
  for (const double dz : {250.0, 500.0, 1000.0}) {
    for (const double warm : {-4.0, 0.0, 3.0}) {
      testing::Sounding s = testing::weisman_klemp(dz, 20000.0);
      for (std::size_t i = 0; i < s.height.size(); ++i) {
        // The weight falls from 1 at height 0 to 0 at 1500 m. At 750 m it is 0.5, so a warm of 3
        // adds 1.5 K.
        const double weight = std::max(0.0, 1.0 - s.height[i] / 1500.0);
        s.temperature[i] += warm * weight;
        // The dewpoint shifts by 1 K less than the temperature at full weight, so even warm = 0
        // dries the ground air. The cap keeps the dewpoint from exceeding the temperature.
        s.dewpoint[i] = std::min(s.dewpoint[i] + (warm - 1.0) * weight, s.temperature[i]);
      }
      list.push_back(s);
    }
  }
  return list;
}

TEST(AscentReference, GivesTheFirstImplementationsProfilesToTheLastBit) {
  std::size_t saturated_ascents = 0;
  for (const testing::Sounding& s : soundings()) {
    std::vector<double> humidity;
    for (std::size_t i = 0; i < s.height.size(); ++i) {
      humidity.push_back(specific_humidity_from_dewpoint(s.dewpoint[i], s.pressure[i]));
    }
    const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, humidity, s.u, s.v};
    for (const EcapeParcelType type : {kSurfaceBasedParcel, kMixedLayerParcel, kMostUnstableParcel}) {
      const ParcelStart start = reference_parcel_start(column, type, 10000.0).value();
      for (const double eps : {0.0, 2e-4, 1e-3}) {
        for (const bool removed : {false, true}) {
          const ParcelProfile got = parcel_profile_from(column, start, eps, removed);
          const ParcelProfile want = first::ascent(column, start, eps, removed);
          const auto where = ::testing::Message() << "levels " << s.height.size() << " parcel " << int(type)
                                                  << " eps " << eps << " removed " << removed;
          EXPECT_TRUE(same_bits(got.pressure, want.pressure)) << where;
          EXPECT_TRUE(same_bits(got.height, want.height)) << where;
          EXPECT_TRUE(same_bits(got.temperature, want.temperature)) << where;
          EXPECT_TRUE(same_bits(got.qv, want.qv)) << where;
          EXPECT_TRUE(same_bits(got.qt, want.qt)) << where;
          EXPECT_TRUE(same_bits(got.buoyancy, want.buoyancy)) << where;
          // With condensate removed, qt equals qv at every point, so the first condition cannot
          // hold there and a fall in vapour from start to end is counted instead.
          if (want.qt.back() > want.qv.back() || (removed && want.qv.back() < want.qv.front())) ++saturated_ascents;
        }
      }
    }
  }
  // Ten soundings, three parcels, three rates and two treatments give 180 ascents. This floor
  // keeps the comparison from passing on columns that hardly leave the unsaturated branch.
  EXPECT_GT(saturated_ascents, 50u);
}

// With a given entrainment rate the parcel model is one ascent, its summary and
// the closed form: calc_ecape_parcel, which shares the NCAPE integrand between
// its ascents and skips the summary's list copies, gives the composition's numbers.
TEST(AscentReference, ParcelModelWithAGivenRateIsTheCompositionOfItsSteps) {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  std::size_t with_ncape = 0;
  for (const testing::Sounding& s : soundings()) {
    std::vector<double> humidity;
    for (std::size_t i = 0; i < s.height.size(); ++i) {
      humidity.push_back(specific_humidity_from_dewpoint(s.dewpoint[i], s.pressure[i]));
    }
    const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, humidity, s.u, s.v};
    const StormMotion storm{6.0, 4.0};
    // The options below leave the inflow layer unset, so the match depends on calc_ecape_parcel
    // using 0 to 1000 m by default.
    const double inflow = inflow_storm_relative_speed(column, storm, 0.0, 1000.0);
    for (const EcapeParcelType type : {kSurfaceBasedParcel, kMixedLayerParcel, kMostUnstableParcel}) {
      const ParcelStart start = reference_parcel_start(column, type, 10000.0).value();
      for (const double rate : {0.0, 3e-4}) {
        for (const std::uint8_t adiabat : {0, 1}) {
          EcapeParcelOptions options;
          options.parcel_type = type;
          options.storm_u_ms = storm.u;
          options.storm_v_ms = storm.v;
          options.entrainment_rate = rate;
          options.adiabat = adiabat;
          const auto got = calc_ecape_parcel(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, options);
          ASSERT_TRUE(got.ok());
          const ParcelProfile profile = parcel_profile_from(column, start, rate, adiabat == 1);
          const CapeCinLfcEl summary = summarize_parcel_profile(column, profile);
          const EcapeNcapeRecord record = calc_ecape_ncape_from_reference(column, summary, storm, inflow);
          // An undiluted ascent without CAPE leaves nothing to dilute: a zero result.
          const double undiluted_cape =
              summarize_parcel_profile(column, parcel_profile_from(column, start, 0.0, adiabat == 1)).cape;
          // Written as a negated comparison so that a NaN is skipped too. A zero rate is still
          // compared without CAPE, because its single ascent is already the undiluted one.
          if (rate != 0.0 && !(undiluted_cape > 0.0)) continue;
          const EcapeParcelResult& r = got.value();
          const auto where = ::testing::Message() << "levels " << s.height.size() << " parcel " << int(type)
                                                  << " rate " << rate << " adiabat " << int(adiabat);
          EXPECT_TRUE(same(r.ecape, record.ecape)) << where;
          EXPECT_TRUE(same(r.ncape, record.ncape)) << where;
          EXPECT_TRUE(same(r.cape, summary.cape)) << where;
          EXPECT_TRUE(same(r.cin, summary.cin)) << where;
          // Presence is compared first; the values are read only when both optionals hold one.
          EXPECT_EQ(r.lfc.has_value(), summary.lfc.has_value()) << where;
          EXPECT_EQ(r.el.has_value(), summary.el.has_value()) << where;
          if (r.lfc && summary.lfc) {
            EXPECT_TRUE(same(*r.lfc, *summary.lfc)) << where;
          }
          if (r.el && summary.el) {
            EXPECT_TRUE(same(*r.el, *summary.el)) << where;
          }
          EXPECT_TRUE(same_bits(r.parcel_profile.buoyancy, profile.buoyancy)) << where;
          if (record.ncape > 0.0) ++with_ncape;
        }
      }
    }
  }
  // Without some positive values, the NCAPE comparison could pass on zeros alone.
  EXPECT_GT(with_ncape, 10u);
}

}  // namespace
}  // namespace plumera
