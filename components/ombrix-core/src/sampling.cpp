/*
 * Estimates a gridded field at a latitude and longitude from its nearest one or four grid points.
 * sample_field_point scans the whole grid through nearest_points, where a BestList keeps the
 * closest candidates, and turns those into weighted samples. blend then shares the weights among
 * the samples with finite values and sums them, so the weights returned are those actually used
 * whenever there is a result.
 */
#include "ombrix_core/sampling.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ombrix_core {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinScore = 1e-12;

struct Candidate {
  std::size_t index;
  double score;
};

// The best `capacity` candidates, kept sorted by score; ties keep the earlier index ahead.
class BestList {
 public:
  // Must be from 1 to 4: the array holds four, and 0 would wrap in `capacity_ - 1`.
  explicit BestList(std::size_t capacity) : capacity_(capacity) {}

  void offer(Candidate c) {
    std::size_t pos = 0;
    // Before the first kept pair with a strictly larger score (NaN scores never are).
    while (pos < size_ && !(items_[pos].score > c.score)) ++pos;
    if (pos >= capacity_) return;
    // When the list is full the shift overwrites its last entry, which drops the worst candidate.
    const std::size_t last = std::min(size_, capacity_ - 1);
    for (std::size_t k = last; k > pos; --k) items_[k] = items_[k - 1];
    items_[pos] = c;
    size_ = std::min(size_ + 1, capacity_);
  }

  std::span<const Candidate> items() const { return {items_.data(), size_}; }

 private:
  std::array<Candidate, 4> items_{};
  std::size_t size_ = 0;
  std::size_t capacity_;
};

// Takes the short way round the date line: 359 - 1 = 358 becomes -2.
double wrapped_longitude_difference(double dlon) {
  while (dlon <= -180.0) dlon += 360.0;
  while (dlon > 180.0) dlon -= 360.0;
  return dlon;
}

BestList nearest_points(const LatLonGrid& grid, std::size_t n, std::size_t k, double lat_deg, double lon_deg) {
  // Degrees of longitude shrink towards the poles: at latitude 60 the factor is 0.5, so 2 degrees
  // east score like 1 degree north. The floor of 0.2 keeps longitude from losing its influence
  // near a pole.
  const double lon_scale = std::max(std::fabs(std::cos(lat_deg * kDegToRad)), 0.2);
  BestList best(k);
  for (std::size_t i = 0; i < n; ++i) {
    const double dlon = wrapped_longitude_difference(static_cast<double>(grid.lon_deg[i]) - lon_deg);
    const double dlat = static_cast<double>(grid.lat_deg[i]) - lat_deg;
    const double scaled = lon_scale * dlon;
    best.offer({i, dlat * dlat + scaled * scaled});
  }
  return best;
}

FieldPointSample sample_at(const LatLonGrid& grid, std::span<const float> values, std::size_t index, double weight) {
  FieldPointSample s;
  // A value list shorter than the grid leaves the sample without a value, and blend then gives it
  // no weight.
  if (index < values.size()) s.value = values[index];
  s.index = index;
  s.lat = static_cast<double>(grid.lat_deg[index]);
  s.lon = static_cast<double>(grid.lon_deg[index]);
  s.weight = weight;
  return s;
}

bool has_finite_value(const FieldPointSample& s) { return s.value && std::isfinite(*s.value); }

// Renormalises the weights over the samples that hold a finite value and blends them.
std::optional<float> blend(std::vector<FieldPointSample>& samples) {
  double finite_weight = 0.0;
  for (const auto& s : samples) {
    if (has_finite_value(s)) finite_weight += s.weight;
  }
  if (finite_weight <= 0.0) return std::nullopt;
  double sum = 0.0;
  for (auto& s : samples) {
    if (has_finite_value(s)) {
      // Weights of 0.8 and 0.2 with the second value missing become 1 and 0.
      s.weight /= finite_weight;
      sum += s.weight * static_cast<double>(*s.value);
    } else {
      s.weight = 0.0;
    }
  }
  return static_cast<float>(sum);
}

}  // namespace

std::string_view text_form(PointSampleMethod method) {
  return method == PointSampleMethod::Nearest ? "nearest" : "inverse_distance4";
}

FieldPointSampling sample_field_point(const LatLonGrid& grid, std::span<const float> values,
                                      PointSampleMethod method, double lat_deg, double lon_deg) {
  FieldPointSampling result;
  result.lat_deg = lat_deg;
  result.lon_deg = lon_deg;
  result.method = method;
  // Never read past the coordinate lists, whatever nx and ny claim.
  const std::size_t n = std::min({grid.nx * grid.ny, grid.lat_deg.size(), grid.lon_deg.size()});
  if (n == 0) return result;

  const std::size_t k = method == PointSampleMethod::Nearest ? 1 : 4;
  const BestList best = nearest_points(grid, n, k, lat_deg, lon_deg);
  const auto kept = best.items();

  // Scores are squared degrees, so a point within about a millionth of a degree is used alone. If
  // it has no finite value, the result has none either; its neighbours are not tried.
  if (method == PointSampleMethod::Nearest || kept[0].score <= kMinScore) {
    result.samples.push_back(sample_at(grid, values, kept[0].index, 1.0));
  } else {
    double total = 0.0;
    // Scores of 1 and 4 give inverses of 1 and 0.25, hence weights of 0.8 and 0.2.
    for (const auto& c : kept) total += 1.0 / std::max(c.score, kMinScore);
    total = std::max(total, kMinScore);
    for (const auto& c : kept) {
      result.samples.push_back(sample_at(grid, values, c.index, (1.0 / std::max(c.score, kMinScore)) / total));
    }
  }
  result.value = blend(result.samples);
  return result;
}

}  // namespace ombrix_core
