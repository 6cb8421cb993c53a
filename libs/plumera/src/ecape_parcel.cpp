// The whole parcel model: validation, start, two ascents and the closed form.
#include "plumera/ecape_parcel.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "pass_parts.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

constexpr double kDefaultMixedLayerDepthPa = 10000.0;
constexpr double kDefaultInflowBottomM = 0.0;
constexpr double kDefaultInflowTopM = 1000.0;

struct ColumnInput {
  std::span<const double> height, pressure, temperature, dewpoint, u, v;
};

std::vector<double> humidity_from_dewpoints(const ColumnInput& in) {
  std::vector<double> q(in.height.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    q[i] = specific_humidity_from_dewpoint(in.dewpoint[i], in.pressure[i]);
  }
  return q;
}

bool lengths_match(const ColumnInput& in) {
  const std::size_t n = in.height.size();
  return in.pressure.size() == n && in.temperature.size() == n && in.dewpoint.size() == n &&
         in.u.size() == n && in.v.size() == n;
}

// Level by level from the bottom: finiteness, then height, then pressure order.
std::optional<EcapeParcelError> first_invalid_level(const ColumnInput& in,
                                                    std::span<const double> humidity) {
  for (std::size_t i = 0; i < in.height.size(); ++i) {
    if (!std::isfinite(in.height[i]) || !std::isfinite(in.pressure[i]) ||
        !std::isfinite(in.temperature[i]) || !std::isfinite(humidity[i]) ||
        !std::isfinite(in.u[i]) || !std::isfinite(in.v[i])) {
      return EcapeParcelError::NonFiniteValue;
    }
    if (i == 0) continue;
    if (!(in.height[i] > in.height[i - 1])) return EcapeParcelError::HeightNotIncreasing;
    if (!(in.pressure[i] < in.pressure[i - 1])) return EcapeParcelError::PressureNotDecreasing;
  }
  return std::nullopt;
}

bool finite_if_given(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// The options a caller can get wrong, checked before any ascent.
std::optional<EcapeParcelError> first_invalid_option(const EcapeParcelOptions& o) {
  const bool all_finite = finite_if_given(o.origin_pressure_pa) && finite_if_given(o.origin_height_m) &&
                          finite_if_given(o.mixed_layer_depth_pa) && finite_if_given(o.inflow_bottom_m) &&
                          finite_if_given(o.inflow_top_m) && finite_if_given(o.storm_u_ms) &&
                          finite_if_given(o.storm_v_ms) && finite_if_given(o.entrainment_rate);
  if (!all_finite) return EcapeParcelError::OptionOutOfRange;
  if (o.entrainment_rate && !(*o.entrainment_rate >= 0.0 && *o.entrainment_rate <= kMaxEntrainmentRate)) {
    return EcapeParcelError::OptionOutOfRange;
  }
  if (o.mixed_layer_depth_pa && !(*o.mixed_layer_depth_pa > 0.0)) return EcapeParcelError::OptionOutOfRange;
  if (o.inflow_bottom_m.value_or(kDefaultInflowBottomM) > o.inflow_top_m.value_or(kDefaultInflowTopM)) {
    return EcapeParcelError::OptionOutOfRange;
  }
  return std::nullopt;
}

Result<ParcelStart, EcapeParcelError> choose_start(const EnvironmentColumn& column,
                                                   const EcapeParcelOptions& options) {
  if (options.origin_pressure_pa) return parcel_start_at_pressure(column, *options.origin_pressure_pa);
  if (options.origin_height_m) return parcel_start_at_height(column, *options.origin_height_m);
  return reference_parcel_start(column, options.parcel_type,
                                options.mixed_layer_depth_pa.value_or(kDefaultMixedLayerDepthPa));
}

StormMotion choose_storm_motion(const EnvironmentColumn& column, const EcapeParcelOptions& options) {
  if (options.storm_u_ms && options.storm_v_ms) {
    return StormMotion{*options.storm_u_ms, *options.storm_v_ms};
  }
  return storm_motion_from_profile(column, options.storm_motion_type);
}

// 0 keeps condensate; 1 and 2 remove it; other values by parity.
bool removes_condensate(std::uint8_t adiabat) {
  if (adiabat == 0) return false;
  if (adiabat == 1 || adiabat == 2) return true;
  return adiabat % 2 == 1;
}

struct Pass {
  CapeCinLfcEl summary;
  EcapeNcapeRecord record;
  double start_height = 0.0;
};

// A validated column with its humidity and NCAPE integrand, shared by the
// parcels lifted in it. Never moved: the column and the integrand refer to its members.
struct PreparedColumn {
  PreparedColumn(const ColumnInput& in, std::vector<double> q)
      : humidity(std::move(q)),
        column{in.height, in.pressure, in.temperature, in.dewpoint, humidity, in.u, in.v},
        integrand(column) {}
  PreparedColumn(const PreparedColumn&) = delete;
  PreparedColumn& operator=(const PreparedColumn&) = delete;

  std::vector<double> humidity;
  EnvironmentColumn column;
  detail::NcapeIntegrand integrand;
};

// Everything about one parcel that comes before its ascents.
struct Prepared {
  std::shared_ptr<PreparedColumn> shared;
  ParcelStart start;
  StormMotion storm;
  double inflow_speed = 0.0;
  bool removed = false;

  const EnvironmentColumn& column() const { return shared->column; }
};

// The column checks of calc_ecape_parcel, in their order.
Result<std::shared_ptr<PreparedColumn>, EcapeParcelError> prepare_column(const ColumnInput& in) {
  if (in.height.empty()) return EcapeParcelError::EmptyProfile;
  if (!lengths_match(in)) return EcapeParcelError::LengthMismatch;
  // A single level cannot be ascended through: the pressure at a height needs two levels.
  if (in.height.size() < 2) return EcapeParcelError::EmptyProfile;
  std::vector<double> humidity = humidity_from_dewpoints(in);
  if (const auto invalid = first_invalid_level(in, humidity)) return *invalid;
  return std::make_shared<PreparedColumn>(in, std::move(humidity));
}

// The option checks, then the start, the storm motion and the inflow.
Result<Prepared, EcapeParcelError> prepare_parcel(std::shared_ptr<PreparedColumn> shared,
                                                  const EcapeParcelOptions& options) {
  if (const auto invalid = first_invalid_option(options)) return *invalid;
  Prepared prepared;
  prepared.shared = std::move(shared);
  const EnvironmentColumn& column = prepared.column();
  const auto start = choose_start(column, options);
  if (!start) return start.error();
  prepared.start = start.value();
  prepared.storm = choose_storm_motion(column, options);
  prepared.inflow_speed =
      inflow_storm_relative_speed(column, prepared.storm, options.inflow_bottom_m.value_or(kDefaultInflowBottomM),
                                  options.inflow_top_m.value_or(kDefaultInflowTopM));
  prepared.removed = removes_condensate(options.adiabat);
  return prepared;
}

bool same_start(const ParcelStart& a, const ParcelStart& b) {
  return a.index == b.index && a.height == b.height && a.potential_temperature == b.potential_temperature &&
         a.humidity == b.humidity;
}

// Two parcels of one column whose ascents and closed forms are the same to the last bit.
bool same_parcel(const Prepared& a, const EcapeParcelOptions& a_options, const Prepared& b,
                 const EcapeParcelOptions& b_options) {
  return a.shared == b.shared && same_start(a.start, b.start) && a.storm.u == b.storm.u &&
         a.storm.v == b.storm.v && a.inflow_speed == b.inflow_speed && a.removed == b.removed &&
         a_options.entrainment_rate == b_options.entrainment_rate;
}

bool same_column(const ColumnInput& a, const ColumnInput& b) {
  const auto same = [](std::span<const double> x, std::span<const double> y) {
    return x.data() == y.data() && x.size() == y.size();
  };
  return same(a.height, b.height) && same(a.pressure, b.pressure) && same(a.temperature, b.temperature) &&
         same(a.dewpoint, b.dewpoint) && same(a.u, b.u) && same(a.v, b.v);
}

// The summary keeps no copies of the profile's lists: nothing here reads them.
Pass evaluate(const Prepared& prepared, const ParcelProfile& profile) {
  Pass pass;
  pass.summary = detail::summarize_energies(prepared.column(), profile);
  pass.record = detail::ecape_ncape_with(prepared.column(), pass.summary, prepared.storm, prepared.inflow_speed,
                                         prepared.shared->integrand);
  pass.start_height = profile.height.front();
  return pass;
}

// The rate at which the undiluted ascent's ECAPE would be reached; nullopt
// when the parcel has no CAPE to dilute.
std::optional<double> entrainment_rate_for(const Pass& first, const EcapeParcelOptions& options) {
  const double start_height = first.start_height;
  const double cape = first.summary.cape;
  if (options.entrainment_rate) {
    const double given = *options.entrainment_rate;
    if (cape > 0.0 || given == 0.0) return given;
    return std::nullopt;
  }
  if (!(cape > 0.0)) return std::nullopt;
  const auto& el = first.summary.el;
  if (!el || !(start_height < *el)) return 0.0;
  const double k = std::max(cape, 1e-9);
  const double vsr = first.record.inflow_speed;
  const double e_tilde = first.record.ecape / k - vsr * vsr / (2.0 * k);
  const double n_tilde = first.record.ncape / k;
  return 2.0 * (1.0 - e_tilde) / ((e_tilde + n_tilde) * std::max(*el - start_height, 1e-9));
}

// The rate of the second ascent, or nullopt when there is none to make.
// A NaN rate (no finite dilution) is taken as no entrainment, like a negative
// one; a computed rate beyond what the ascent steps can carry (the closed form
// divides by e~ + n~, which can come near zero) is held at that bound.
std::optional<double> second_rate(const Pass& first, const EcapeParcelOptions& options) {
  const std::optional<double> rate = entrainment_rate_for(first, options);
  if (!rate) return std::nullopt;
  return *rate > 0.0 ? std::min(*rate, kMaxEntrainmentRate) : 0.0;
}

EcapeParcelNumbers numbers_of(const Pass& pass) {
  EcapeParcelNumbers n;
  n.lfc = pass.summary.lfc;
  n.el = pass.summary.el;
  n.ecape = pass.record.ecape;
  n.ncape = pass.record.ncape;
  n.cape = pass.summary.cape;
  n.cin = pass.summary.cin;
  n.storm_u = pass.record.storm.u;
  n.storm_v = pass.record.storm.v;
  return n;
}

EcapeParcelNumbers zero_numbers(const Pass& first) {
  EcapeParcelNumbers n;
  n.ncape = first.record.ncape;
  n.cin = first.summary.cin;
  n.storm_u = first.record.storm.u;
  n.storm_v = first.record.storm.v;
  return n;
}

EcapeParcelResult result_of(const EcapeParcelNumbers& n, ParcelProfile profile) {
  EcapeParcelResult result;
  static_cast<EcapeParcelNumbers&>(result) = n;
  result.parcel_profile = std::move(profile);
  return result;
}

}  // namespace

Result<EcapeParcelResult, EcapeParcelError> calc_ecape_parcel(
    std::span<const double> height, std::span<const double> pressure,
    std::span<const double> temperature, std::span<const double> dewpoint,
    std::span<const double> u, std::span<const double> v, const EcapeParcelOptions& options) {
  auto column = prepare_column(ColumnInput{height, pressure, temperature, dewpoint, u, v});
  if (!column) return column.error();
  auto prepared = prepare_parcel(std::move(column).value(), options);
  if (!prepared) return prepared.error();
  const Prepared& pr = prepared.value();
  ParcelProfile first_profile = parcel_profile_from(pr.column(), pr.start, 0.0, pr.removed);
  const Pass first = evaluate(pr, first_profile);
  const std::optional<double> eps = second_rate(first, options);
  if (!eps) return result_of(zero_numbers(first), {});
  // Without entrainment the second ascent is the first one again.
  if (*eps == 0.0) return result_of(numbers_of(first), std::move(first_profile));
  ParcelProfile second_profile = parcel_profile_from(pr.column(), pr.start, *eps, pr.removed);
  const Pass second = evaluate(pr, second_profile);
  return result_of(numbers_of(second), std::move(second_profile));
}

// Requests on the same column (the same spans) share its checks, humidity and
// NCAPE integrand; a parcel that repeats an earlier one of its column (the
// most-unstable parcel at the surface, say) takes that one's result.
std::vector<Result<EcapeParcelNumbers, EcapeParcelError>> calc_ecape_parcels(
    std::span<const EcapeParcelRequest> requests) {
  const std::size_t n = requests.size();
  std::vector<std::optional<Prepared>> prepared(n);
  std::vector<Result<EcapeParcelNumbers, EcapeParcelError>> results(n, EcapeParcelError::EmptyProfile);
  std::vector<std::optional<std::size_t>> repeats(n);
  std::vector<detail::AscentJob> jobs;
  std::vector<std::size_t> job_request;
  jobs.reserve(n);
  job_request.reserve(n);
  std::optional<Result<std::shared_ptr<PreparedColumn>, EcapeParcelError>> column;
  std::size_t column_first = 0;  // the first request on the current column
  for (std::size_t i = 0; i < n; ++i) {
    const EcapeParcelRequest& r = requests[i];
    const ColumnInput in{r.height, r.pressure, r.temperature, r.dewpoint, r.u, r.v};
    if (!column || !same_column(in, ColumnInput{requests[column_first].height, requests[column_first].pressure,
                                                requests[column_first].temperature, requests[column_first].dewpoint,
                                                requests[column_first].u, requests[column_first].v})) {
      column = prepare_column(in);
      column_first = i;
    }
    if (!*column) {
      results[i] = column->error();
      continue;
    }
    auto p = prepare_parcel(column->value(), r.options);
    if (!p) {
      results[i] = p.error();
      continue;
    }
    prepared[i] = std::move(p).value();
    for (std::size_t j = column_first; j < i && !repeats[i]; ++j) {
      if (prepared[j] && !repeats[j] && same_parcel(*prepared[i], r.options, *prepared[j], requests[j].options)) {
        repeats[i] = j;
      }
    }
    if (repeats[i]) continue;
    jobs.push_back({&prepared[i]->column(), prepared[i]->start, 0.0, prepared[i]->removed});
    job_request.push_back(i);
  }

  // The undiluted ascents; each gives the rate of its parcel's second ascent.
  std::vector<detail::AscentJob> second_jobs;
  std::vector<std::size_t> second_request;
  detail::parcel_profiles_from(jobs, [&](std::size_t job, const ParcelProfile& profile) {
    const std::size_t i = job_request[job];
    const Pass first = evaluate(*prepared[i], profile);
    const std::optional<double> eps = second_rate(first, requests[i].options);
    if (!eps) {
      results[i] = zero_numbers(first);
    } else if (*eps == 0.0) {
      results[i] = numbers_of(first);
    } else {
      second_jobs.push_back({&prepared[i]->column(), prepared[i]->start, *eps, prepared[i]->removed});
      second_request.push_back(i);
    }
  });
  detail::parcel_profiles_from(second_jobs, [&](std::size_t job, const ParcelProfile& profile) {
    const std::size_t i = second_request[job];
    results[i] = numbers_of(evaluate(*prepared[i], profile));
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (repeats[i]) results[i] = results[*repeats[i]];
  }
  return results;
}

}  // namespace plumera
