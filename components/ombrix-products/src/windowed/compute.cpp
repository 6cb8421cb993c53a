// Computing a windowed product's field from the hourly decodes: QPF sums or direct accumulations,
// UH and 10 m wind maxima, 2 m extremes and ranges; units, colour scales and window labels.
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "ombrix_calc/windowed.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_products::windowed {

namespace {

using namespace windowed_decoder;
using ombrix_render::request::DiscreteColorScale;
using ombrix_render::request::ExtendMode;
using P = HrrrWindowedProduct;

template <class T>
using Outcome = aero_core::Result<T, std::string>;

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::vector<double> levels(double first, double step, std::size_t count) {
  std::vector<double> out;
  for (std::size_t k = 0; k < count; ++k) out.push_back(round3(first + step * static_cast<double>(k)));
  return out;
}

// A cell missing in every hour of the window is missing in the product: the reductions leave an
// infinity there, which a map would draw as an out-of-scale colour.
double missing_where_never_seen(double v) { return std::isinf(v) ? std::numeric_limits<double>::quiet_NaN() : v; }

Outcome<std::vector<double>> calc_result(ombrix_calc::error::Result<std::vector<double>> r) {
  if (!r) return r.error().to_string();
  return std::move(r).value();
}

// `block(begin, end)` over every cell, in blocks on the process-wide pool: an hour's variable or
// fold is one pass over millions of cells (an exponential or two each for the deficit) that every
// window waits for, and an hour feeds anything from one window to a dozen, too few to keep the
// pool busy alone. Each block runs as one plain loop, which the compiler vectorises.
template <class Block>
void each_block(std::size_t n, const Block& block) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, std::size_t{1} << 15),
                    [&](const auto& cells) { block(cells.begin(), cells.end()); });
}

// `cell(i)` for every cell, in blocks on the pool.
template <class Cell>
void each_cell(std::size_t n, const Cell& cell) {
  each_block(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) cell(i);
  });
}

enum class FoldOperation { Sum, Max, Min };

// The minimum-number of two values exactly as the C library's fmin gives it (the first of two
// equal values, the number beside a NaN), without a library call per cell.
double min_number(double x, double y) { return y < x || (x != x && y == y) ? y : x; }

// A running result and one more hour, cell by cell, as the whole-window reductions fold them:
// each cell passes through the reduction's start value first (0, -infinity, +infinity), then the
// hour's value.
void fold_in_place(std::vector<double>& running, std::span<const double> values, FoldOperation operation) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double* r = running.data();
  const double* v = values.data();
  const std::size_t n = running.size();
  switch (operation) {
    case FoldOperation::Sum:
      each_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) r[k] = (0.0 + r[k]) + v[k];
      });
      break;
    case FoldOperation::Max:
      each_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const double acc = r[k] > -kInfinity ? r[k] : -kInfinity;
          r[k] = v[k] > acc ? v[k] : acc;
        }
      });
      break;
    case FoldOperation::Min:
      each_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) r[k] = min_number(min_number(kInfinity, r[k]), v[k]);
      });
      break;
  }
}

const WindowedFieldRecord* record_of_length(const std::vector<WindowedFieldRecord>& records, std::uint16_t length) {
  for (const auto& r : records) {
    if (r.window_length_hours == length) return &r;
  }
  return nullptr;
}

// ---- 2 m snapshots

double saturation_vapour_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

std::vector<double> minus_kelvin(const std::vector<double>& values) {
  std::vector<double> out(values.size());
  each_cell(values.size(), [&](std::size_t i) { out[i] = values[i] - 273.15; });
  return out;
}

Outcome<std::vector<double>> snapshot_variable(const HrrrSurfaceSnapshotDecode& d, SnapshotVariable variable,
                                               std::uint16_t hour) {
  switch (variable) {
    case SnapshotVariable::Temperature:
      if (!d.temperature_2m) return fmt::format("native F{:03} missing 2 m temperature field", hour);
      return minus_kelvin(*d.temperature_2m);
    case SnapshotVariable::RelativeHumidity: {
      if (!d.relative_humidity_2m) return fmt::format("native F{:03} missing 2 m relative humidity field", hour);
      std::vector<double> out = *d.relative_humidity_2m;
      each_cell(out.size(), [&](std::size_t i) {
        if (!std::isnan(out[i])) out[i] = std::clamp(out[i], 0.0, 100.0);
      });
      return out;
    }
    case SnapshotVariable::Dewpoint:
      if (!d.dewpoint_2m) return fmt::format("native F{:03} missing 2 m dewpoint field", hour);
      return minus_kelvin(*d.dewpoint_2m);
    case SnapshotVariable::VapourPressureDeficit: break;
  }
  if (!d.temperature_2m) return fmt::format("native F{:03} missing 2 m temperature field for VPD", hour);
  const auto& t = *d.temperature_2m;
  std::vector<double> out(t.size());
  if (d.relative_humidity_2m) {  // relative humidity takes precedence over dewpoint
    const auto& rh = *d.relative_humidity_2m;
    if (rh.size() != t.size()) {
      return fmt::format("native F{:03} VPD length mismatch: temperature has {}, RH has {}", hour, t.size(), rh.size());
    }
    each_cell(t.size(), [&](std::size_t i) {
      const double fraction = std::isnan(rh[i]) ? rh[i] : std::clamp(rh[i] / 100.0, 0.0, 1.0);
      out[i] = saturation_vapour_pressure_hpa(t[i] - 273.15) * (1.0 - fraction);
    });
    return out;
  }
  if (d.dewpoint_2m) {
    const auto& td = *d.dewpoint_2m;
    if (td.size() != t.size()) {
      return fmt::format("native F{:03} VPD length mismatch: temperature has {}, dewpoint has {}", hour, t.size(),
                         td.size());
    }
    each_cell(t.size(), [&](std::size_t i) {
      // Missing where either input is missing (the maximum-number would turn a NaN into 0).
      const double deficit =
          saturation_vapour_pressure_hpa(t[i] - 273.15) - saturation_vapour_pressure_hpa(td[i] - 273.15);
      out[i] = std::isnan(deficit) ? deficit : std::fmax(deficit, 0.0);
    });
    return out;
  }
  return fmt::format("native F{:03} missing 2 m RH/dewpoint field for VPD", hour);
}

bool is_one_hour_product(P product) { return product == P::Uh25km1h || product == P::Wind10m1hMax; }

// What a product keeps running: the maximum (or sum) and the minimum.
std::pair<bool, bool> wants_max_min(HrrrWindowedProduct product) {
  const auto axes = snapshot_axes(product);
  return {!axes || axes->statistic != SnapshotStatistic::Min, axes && axes->statistic != SnapshotStatistic::Max};
}

// The builder kind: family, and the 2 m variable of a snapshot product.
std::pair<WindowedInputFamily, int> builder_kind(HrrrWindowedProduct product) {
  const auto axes = snapshot_axes(product);
  return {input_family(product), axes ? static_cast<int>(axes->variable) : -1};
}

// QPF: the window length N (hour f itself for the run total).
std::uint16_t qpf_window(P product, std::uint16_t f) {
  switch (product) {
    case P::Qpf1h: return 1;
    case P::Qpf6h: return 6;
    case P::Qpf12h: return 12;
    case P::Qpf24h: return 24;
    default: return f;
  }
}

struct FamilyTexts {
  const char* missing_fetch;
  const char* missing_field;  // {} = hour, {} = 1
};

FamilyTexts family_texts(WindowedInputFamily family) {
  switch (family) {
    case WindowedInputFamily::Apcp: return {"missing APCP fetch for F{:03}", "APCP F{:03} missing {}-hour accumulation field"};
    case WindowedInputFamily::Uh: return {"missing native UH fetch for F{:03}", "native UH F{:03} missing {}-hour max field"};
    case WindowedInputFamily::Wind10m:
      return {"missing native 10 m wind max fetch for F{:03}", "native 10 m wind F{:03} missing {}-hour max field"};
    case WindowedInputFamily::SurfaceSnapshot: break;
  }
  return {"missing native surface snapshot fetch for F{:03}", ""};
}

template <class Decode>
constexpr WindowedInputFamily family_of() {
  if constexpr (std::is_same_v<Decode, HrrrApcpDecode>) return WindowedInputFamily::Apcp;
  if constexpr (std::is_same_v<Decode, HrrrUhDecode>) return WindowedInputFamily::Uh;
  if constexpr (std::is_same_v<Decode, HrrrWind10mMaxDecode>) return WindowedInputFamily::Wind10m;
  return WindowedInputFamily::SurfaceSnapshot;
}

std::string uh_wind_strategy(P product) {
  switch (product) {
    case P::Uh25km1h: return "direct native 1-hour UH max";
    case P::Uh25km3h: return "max of native hourly UH maxima across trailing 3 hours";
    case P::Uh25kmRunMax: return "run max of native hourly UH maxima";
    case P::Wind10m1hMax: return "direct native 1-hour 10 m wind max";
    case P::Wind10mRunMax: return "run max of native hourly 10 m wind maxima";
    case P::Wind10m0to24hMax: return "max of native hourly 10 m wind maxima across F001-F024";
    case P::Wind10m24to48hMax: return "max of native hourly 10 m wind maxima across F025-F048";
    default: return "max of native hourly 10 m wind maxima across F001-F048";
  }
}

std::optional<std::uint16_t> uh_wind_window_hours(P product) {
  switch (product) {
    case P::Uh25km1h: case P::Wind10m1hMax: return 1;
    case P::Uh25km3h: return 3;
    case P::Wind10m0to24hMax: case P::Wind10m24to48hMax: return 24;
    case P::Wind10m0to48hMax: return 48;
    default: return std::nullopt;
  }
}

std::string_view units_of(P product) {
  switch (input_family(product)) {
    case WindowedInputFamily::Apcp: return "in";
    case WindowedInputFamily::Uh: return "m^2/s^2";
    case WindowedInputFamily::Wind10m: return "kt";
    case WindowedInputFamily::SurfaceSnapshot: break;
  }
  static constexpr std::string_view kUnits[] = {"degC", "%", "degC", "hPa"};
  return kUnits[static_cast<int>(snapshot_axes(product)->variable)];
}

const std::vector<std::string_view> kVpdColors = {"#185a91", "#2781ac", "#43a4b8", "#6ebea8", "#9ad38e",
                                                  "#c4e27e", "#e5e87e", "#f7db76", "#f8c366", "#f0a355",
                                                  "#e28248", "#cf6441", "#b84a3d", "#9d353c", "#80253f"};

DiscreteColorScale scale_of(std::vector<double> lv, std::vector<ombrix_render::request::Color> colors,
                            ExtendMode extend, std::optional<double> mask_below = std::nullopt) {
  return DiscreteColorScale{std::move(lv), std::move(colors), extend, mask_below};
}

std::vector<ombrix_render::request::Color> hex_colors(const std::vector<std::string_view>& hex) {
  std::vector<ombrix_render::request::Color> out;
  for (auto h : hex) out.push_back(ombrix_render::color::Rgba::from_hex(h));
  return out;
}

}  // namespace

std::optional<DiscreteColorScale> windowed_color_scale(HrrrWindowedProduct product) {
  using ombrix_render::weather::WeatherPalette;
  namespace weather = ombrix_render::weather;
  switch (input_family(product)) {
    case WindowedInputFamily::Apcp:
      return scale_of({0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 10},
                      weather::weather_palette(WeatherPalette::Precip), ExtendMode::Max, 0.01);
    case WindowedInputFamily::Uh: return std::nullopt;
    case WindowedInputFamily::Wind10m:
      return scale_of(levels(10, 1, 61), weather::weather_palette(WeatherPalette::Winds), ExtendMode::Both);
    case WindowedInputFamily::SurfaceSnapshot: break;
  }
  const SnapshotAxes axes = *snapshot_axes(product);
  const bool range = axes.statistic == SnapshotStatistic::Range;
  switch (axes.variable) {
    case SnapshotVariable::Temperature:
      if (range) return temp2m_range_scale();
      return scale_of(levels(-50, 0.5, 202), weather::temperature_palette_cropped_f(std::pair{-40.0, 120.0}, 201),
                      ExtendMode::Both);
    case SnapshotVariable::RelativeHumidity:
      return weather::percent_scale(WeatherPalette::Rh, 100);
    case SnapshotVariable::Dewpoint:
      if (range) return temp2m_range_scale();
      return scale_of(levels(-40, 1, 72), weather::dewpoint(90, 50), ExtendMode::Both);
    case SnapshotVariable::VapourPressureDeficit:
      return scale_of(range ? levels(0, 2, 17) : levels(0, 2, 22), hex_colors(kVpdColors), ExtendMode::Max);
  }
  return std::nullopt;
}

std::string windowed_window_label(HrrrWindowedProduct product, const HrrrWindowedProductMetadata& metadata,
                                  std::uint16_t f) {
  if (auto axes = snapshot_axes(product)) return std::string(snapshot_window_spec(axes->window).label);
  const auto& hours = metadata.contributing_forecast_hours;
  if (hours.empty()) return fmt::format("F{:03}", f);
  if (hours.size() == 1) {
    if (metadata.window_hours && *metadata.window_hours > 1) {
      const int start = std::max(0, int{f} + 1 - int{*metadata.window_hours});
      return fmt::format("F{:03}-F{:03}", start, f);
    }
    return fmt::format("F{:03}", hours.front());
  }
  if (hours.front() == hours.back()) return fmt::format("F{:03}", hours.front());
  return fmt::format("F{:03}-F{:03}", hours.front(), hours.back());
}

WindowedProductBuilder::WindowedProductBuilder(HrrrWindowedProduct product, std::uint16_t forecast_hour,
                                               std::size_t nx, std::size_t ny)
    : product_(product), forecast_hour_(forecast_hour), nx_(nx), ny_(ny),
      hours_(window_hours_at(product, forecast_hour)) {}

bool WindowedProductBuilder::needs_hour(std::uint16_t hour) const {
  return std::binary_search(hours_.begin(), hours_.end(), hour);
}

void WindowedProductBuilder::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

// One hour's array into the running reduction(s): the calculation library's sum and maximum, the
// minimum of the window reductions, each over the running result and the new hour, in hour order,
// which is what they give over the whole window at once. The first hour starts a running result
// through them; every later hour is folded into it in place with the same cell operation, so a
// hour costs one pass over the grid instead of a fresh grid per product.
void WindowedProductBuilder::fold(std::uint16_t, std::span<const double> values) {
  if (failure_) return;
  const auto [wants_max, wants_min] = wants_max_min(product_);
  const bool sum = input_family(product_) == WindowedInputFamily::Apcp;
  if (wants_max) {
    if (running_ && running_->size() == values.size()) {
      fold_in_place(*running_, values, sum ? FoldOperation::Sum : FoldOperation::Max);
    } else {  // the first hour, or a misfit the library refuses with its own text
      std::vector<std::span<const double>> both;
      if (running_) both.emplace_back(*running_);
      both.push_back(values);
      auto next = calc_result(sum ? ombrix_calc::windowed::sum_window_fields(nx_, ny_, both)
                                  : ombrix_calc::windowed::max_window_fields(nx_, ny_, both));
      if (!next) return fail(next.error());
      running_ = std::move(next).value();
    }
  }
  if (wants_min) {
    if (running_min_ && running_min_->size() == values.size()) {
      fold_in_place(*running_min_, values, FoldOperation::Min);
    } else {
      WindowFields both;
      if (running_min_) both.emplace_back(*running_min_);
      both.push_back(values);
      auto next = min_window_fields(nx_, ny_, both);
      if (!next) return fail(next.error());
      running_min_ = std::move(next).value();
    }
  }
}

template <class Decode>
void WindowedProductBuilder::feed_entry(std::uint16_t hour, const HourDecode<Decode>* entry,
                                        const SnapshotHourVariables* variables) {
  const WindowedInputFamily family = family_of<Decode>();
  if (family != input_family(product_) || !needs_hour(hour) || fed_ >= hours_.size() || hours_[fed_] > hour) return;
  // Hours skipped by the caller are absent from its decode map.
  while (hours_[fed_] < hour) feed_entry<Decode>(hours_[fed_], nullptr);
  ++fed_;
  const FamilyTexts texts = family_texts(family);
  const std::uint16_t f = forecast_hour_;
  const auto* decode = entry ? std::get_if<Decode>(entry) : nullptr;
  std::optional<std::string> problem;
  if (entry == nullptr) problem = fmt::format(fmt::runtime(texts.missing_fetch), hour);
  else if (decode == nullptr) problem = std::get<std::string>(*entry);

  if constexpr (std::is_same_v<Decode, HrrrSurfaceSnapshotDecode>) {
    if (problem) return fail(*problem);
    const SnapshotVariable variable = snapshot_axes(product_)->variable;
    if (variables != nullptr) {
      const auto& made = (*variables)[static_cast<std::size_t>(variable)];
      if (!made) throw std::logic_error("the hour's 2 m variable was not made");
      if (!*made) return fail(made->error());
      return fold(hour, **made);
    }
    auto values = snapshot_variable(*decode, variable, hour);
    if (!values) return fail(values.error());
    fold(hour, *values);
  } else {
    const bool qpf = family == WindowedInputFamily::Apcp;
    if (qpf && hour == f) {  // hour f is looked at first: its own failure, or a direct accumulation
      if (problem) hour_f_failure_ = *problem;
      else if (const auto* direct = record_of_length(decode->records, qpf_window(product_, f))) direct_ = direct->values;
    }
    if (!qpf && is_one_hour_product(product_)) {
      if (problem) return fail(*problem);
      const auto* record = record_of_length(decode->records, 1);
      if (record == nullptr) return fail(fmt::format(fmt::runtime(texts.missing_field), hour, 1));
      direct_ = record->values;
      return;
    }
    if (problem) return fail(*problem);
    const auto* record = record_of_length(decode->records, 1);
    if (record == nullptr) return fail(fmt::format(fmt::runtime(texts.missing_field), hour, 1));
    fold(hour, record->values);
  }
}

void WindowedProductBuilder::feed(std::uint16_t hour, const HourDecode<HrrrApcpDecode>* entry) { feed_entry(hour, entry); }
void WindowedProductBuilder::feed(std::uint16_t hour, const HourDecode<HrrrUhDecode>* entry) { feed_entry(hour, entry); }
void WindowedProductBuilder::feed(std::uint16_t hour, const HourDecode<HrrrWind10mMaxDecode>* entry) {
  feed_entry(hour, entry);
}
void WindowedProductBuilder::feed(std::uint16_t hour, const HourDecode<HrrrSurfaceSnapshotDecode>* entry) {
  feed_entry(hour, entry);
}
void WindowedProductBuilder::feed(std::uint16_t hour, const HourDecode<HrrrSurfaceSnapshotDecode>* entry,
                                  const SnapshotHourVariables& variables) {
  feed_entry(hour, entry, &variables);
}

bool WindowedProductBuilder::joinable(HrrrWindowedProduct product, const std::vector<std::uint16_t>& hours,
                                      const WindowedProductBuilder& earlier, const WindowedProductBuilder& later) {
  // Sums are left alone: adding the later window's total to the earlier one's rounds otherwise
  // than adding its hours one by one. So are the direct one-hour products.
  if (input_family(product) == WindowedInputFamily::Apcp || is_one_hour_product(product)) return false;
  for (const auto* part : {&earlier, &later}) {
    if (builder_kind(part->product_) != builder_kind(product) || is_one_hour_product(part->product_) ||
        wants_max_min(part->product_) != wants_max_min(product) || part->hours_.empty()) {
      return false;
    }
  }
  std::vector<std::uint16_t> both = earlier.hours_;
  both.insert(both.end(), later.hours_.begin(), later.hours_.end());
  return both == hours;
}

// Folding the later window's running result into the earlier's, cell by cell with the hourly
// fold, gives what folding the later hours one by one would: a running maximum only moves to a
// strictly greater value, so both end on the first hour holding the later window's greatest value
// when that exceeds the earlier result and keep the earlier result otherwise (NaN hours never
// count; the least value likewise for a minimum).
WindowedProductBuilder WindowedProductBuilder::joined(HrrrWindowedProduct product,
                                                      const WindowedProductBuilder& earlier,
                                                      const WindowedProductBuilder& later) {
  WindowedProductBuilder out(product, earlier.forecast_hour_, earlier.nx_, earlier.ny_);
  if (!joinable(product, out.hours_, earlier, later) || earlier.fed_ != earlier.hours_.size() ||
      later.fed_ != later.hours_.size()) {
    throw std::logic_error("windows joined that do not make the product's window");
  }
  out.fed_ = out.hours_.size();
  out.failure_ = earlier.failure_ ? earlier.failure_ : later.failure_;
  if (out.failure_) return out;
  const auto join = [](const std::optional<std::vector<double>>& first, const std::optional<std::vector<double>>& second,
                       FoldOperation operation) {
    if (!first || !second || first->size() != second->size()) {
      throw std::logic_error("joined windows without running results of one grid");
    }
    std::vector<double> running = *first;
    fold_in_place(running, *second, operation);
    return running;
  };
  const auto [max, min] = wants_max_min(product);
  if (max) out.running_ = join(earlier.running_, later.running_, FoldOperation::Max);
  if (min) out.running_min_ = join(earlier.running_min_, later.running_min_, FoldOperation::Min);
  return out;
}

SnapshotHourVariables snapshot_hour_variables(const HrrrSurfaceSnapshotDecode& decode, std::uint16_t hour,
                                              const std::array<bool, 4>& wanted) {
  SnapshotHourVariables out;
  tbb::parallel_for(std::size_t{0}, out.size(), [&](std::size_t v) {
    if (wanted[v]) out[v] = snapshot_variable(decode, static_cast<SnapshotVariable>(v), hour);
  });
  return out;
}

PreparedWindowedProduct WindowedProductBuilder::finish() && {
  feed_missing_hours();
  return finish_for(product_);
}

void WindowedProductBuilder::feed_missing_hours() {
  // Hours never fed are absent from the decode map.
  while (fed_ < hours_.size()) {
    const std::uint16_t hour = hours_[fed_];
    switch (input_family(product_)) {
      case WindowedInputFamily::Apcp: feed_entry<HrrrApcpDecode>(hour, nullptr); break;
      case WindowedInputFamily::Uh: feed_entry<HrrrUhDecode>(hour, nullptr); break;
      case WindowedInputFamily::Wind10m: feed_entry<HrrrWind10mMaxDecode>(hour, nullptr); break;
      case WindowedInputFamily::SurfaceSnapshot: feed_entry<HrrrSurfaceSnapshotDecode>(hour, nullptr); break;
    }
  }
}

PreparedWindowedProduct WindowedProductBuilder::finish_for(HrrrWindowedProduct product) const {
  const std::uint16_t f = forecast_hour_;
  PreparedWindowedValues out;
  // Each cell goes from the running result straight to single precision through the product's
  // steps (units, a range's minimum, missing where no hour had a number), with no double-precision
  // copy of the grid between.
  const auto convert = [&out](const std::vector<double>& from, const auto& cell) {
    out.values.resize(from.size());
    each_cell(from.size(), [&](std::size_t i) { out.values[i] = static_cast<float>(cell(from[i], i)); });
  };
  switch (input_family(product)) {
    case WindowedInputFamily::Apcp: {
      const std::uint16_t n = qpf_window(product, f);
      const bool total = product == P::QpfTotal;
      if (hour_f_failure_) return *hour_f_failure_;
      out.metadata.window_hours = total ? std::nullopt : std::optional<std::uint16_t>(n);
      const std::vector<double>* values = nullptr;
      if (direct_) {
        values = &*direct_;
        out.metadata.strategy = fmt::format("direct APCP {}h accumulation", n);
        out.metadata.contributing_forecast_hours = {f};
      } else {
        if (failure_) return *failure_;
        values = &*running_;
        out.metadata.strategy = total ? std::string("sum of all available hourly APCP increments")
                                      : fmt::format("sum of {} hourly APCP increments", n);
        out.metadata.contributing_forecast_hours = hours_;
      }
      convert(*values, [](double v, std::size_t) { return v / 25.4; });  // millimetres to inches
      break;
    }
    case WindowedInputFamily::Uh:
    case WindowedInputFamily::Wind10m: {
      if (failure_) return *failure_;
      const bool one_hour = is_one_hour_product(product);
      const bool knots = input_family(product) == WindowedInputFamily::Wind10m;
      convert(one_hour ? *direct_ : *running_, [&](double v, std::size_t) {
        if (!one_hour) v = missing_where_never_seen(v);
        return knots ? v * 1.9438445 : v;  // m/s to knots
      });
      out.metadata.strategy = uh_wind_strategy(product);
      out.metadata.window_hours = uh_wind_window_hours(product);
      out.metadata.contributing_forecast_hours = hours_;
      break;
    }
    case WindowedInputFamily::SurfaceSnapshot: {
      if (failure_) return *failure_;
      const SnapshotAxes axes = *snapshot_axes(product);
      if (axes.statistic == SnapshotStatistic::Min) {
        convert(*running_min_, [](double v, std::size_t) { return missing_where_never_seen(v); });
      } else if (axes.statistic == SnapshotStatistic::Range) {
        const std::vector<double>& min = *running_min_;
        convert(*running_, [&](double v, std::size_t i) { return missing_where_never_seen(v - min[i]); });
      } else {
        convert(*running_, [](double v, std::size_t) { return missing_where_never_seen(v); });
      }
      static constexpr const char* kStatistic[] = {"max", "min", "max-min range"};
      static constexpr const char* kVariable[] = {"2 m temperature", "2 m relative humidity", "2 m dewpoint",
                                                  "2 m vapor pressure deficit"};
      const auto& window = snapshot_window_spec(axes.window);
      out.metadata.strategy = fmt::format("pointwise {} of hourly {} snapshots across {}",
                                          kStatistic[static_cast<int>(axes.statistic)],
                                          kVariable[static_cast<int>(axes.variable)], window.label);
      out.metadata.contributing_forecast_hours = hours_;
      out.metadata.window_hours = axes.window == SnapshotWindow::H0to48 ? 48 : 24;
      break;
    }
  }
  return out;
}

namespace {

template <class Decode>
void feed_from_map(WindowedProductBuilder& builder, const DecodeMap<Decode>& decodes) {
  for (const std::uint16_t hour : builder.hours()) {
    const auto entry = decodes.find(hour);
    builder.feed(hour, entry == decodes.end() ? nullptr : &entry->second);
  }
}

}  // namespace

std::optional<PreparedWindowedProduct> PreparedWindowedSlot::take() const {
  const std::lock_guard lock(mutex_);
  std::optional<PreparedWindowedProduct> taken = std::move(value_);
  value_.reset();
  if (shared_) {
    taken = *shared_;
    shared_.reset();
  }
  return taken;
}

aero_core::Result<ComputedWindowedField, std::string> compute_windowed_product(const WindowedRenderContext& context,
                                                                               HrrrWindowedProduct product) {
  std::optional<PreparedWindowedProduct> computed;
  if (const auto it = context.prepared.find(product); it != context.prepared.end()) {
    computed = it->second.take();
    if (!computed) return fmt::format("{} was already drawn from this batch's folded values", slug(product));
  } else {
    WindowedProductBuilder builder(product, context.forecast_hour, context.grid.nx, context.grid.ny);
    switch (input_family(product)) {
      case WindowedInputFamily::Apcp: feed_from_map(builder, context.apcp_decodes); break;
      case WindowedInputFamily::Uh: feed_from_map(builder, context.uh_decodes); break;
      case WindowedInputFamily::Wind10m: feed_from_map(builder, context.wind_decodes); break;
      case WindowedInputFamily::SurfaceSnapshot: feed_from_map(builder, context.surface_snapshot_decodes); break;
    }
    computed = std::move(builder).finish();
  }
  if (!*computed) return computed->error();
  try {
    auto field = ombrix_core::Field2D::new_field(std::string(slug(product)), std::string(units_of(product)),
                                                 context.grid, std::move((*computed)->values));
    return ComputedWindowedField{windowed_color_scale(product), std::move(field), std::move((*computed)->metadata),
                                 std::string(title(product))};
  } catch (const ombrix_core::OmbrixError& e) {
    return e.display();
  }
}

}  // namespace ombrix_products::windowed
