// Computing a windowed product's field from the hourly decodes: QPF sums or direct accumulations,
// UH and 10 m wind maxima, 2 m extremes and ranges; units, colour scales and window labels.
#include <cmath>
#include <limits>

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

// A computed field before it becomes a map field.
struct WindowResult {
  std::vector<double> values;
  HrrrWindowedProductMetadata metadata;
};

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::vector<double> levels(double first, double step, std::size_t count) {
  std::vector<double> out;
  for (std::size_t k = 0; k < count; ++k) out.push_back(round3(first + step * static_cast<double>(k)));
  return out;
}

std::vector<std::span<const double>> spans_of(const std::vector<std::vector<double>>& arrays) {
  return {arrays.begin(), arrays.end()};
}

// A cell missing in every hour of the window is missing in the product: the reductions leave an
// infinity there, which a map would draw as an out-of-scale colour.
void missing_where_never_seen(std::vector<double>& values) {
  for (double& v : values) {
    if (std::isinf(v)) v = std::numeric_limits<double>::quiet_NaN();
  }
}

Outcome<std::vector<double>> calc_result(ombrix_calc::error::Result<std::vector<double>> r) {
  if (!r) return r.error().to_string();
  return std::move(r).value();
}

template <class Decode>
Outcome<const Decode*> hour_entry(const DecodeMap<Decode>& decodes, std::uint16_t hour, const char* missing_fetch) {
  const auto entry = decodes.find(hour);
  if (entry == decodes.end()) return std::string(fmt::format(fmt::runtime(missing_fetch), hour));
  if (const auto* failure = std::get_if<std::string>(&entry->second)) return *failure;
  return &std::get<Decode>(entry->second);
}

const WindowedFieldRecord* record_of_length(const std::vector<WindowedFieldRecord>& records, std::uint16_t length) {
  for (const auto& r : records) {
    if (r.window_length_hours == length) return &r;
  }
  return nullptr;
}

std::vector<std::uint16_t> hours_from(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> hours;
  for (std::uint32_t h = first; h <= last; ++h) hours.push_back(static_cast<std::uint16_t>(h));
  return hours;
}

// ---- QPF

Outcome<WindowResult> compute_qpf(const WindowedRenderContext& c, P product) {
  const std::uint16_t f = c.forecast_hour;
  const bool total = product == P::QpfTotal;
  const std::uint16_t n = product == P::Qpf1h ? 1 : product == P::Qpf6h ? 6 : product == P::Qpf12h ? 12 : 24;
  auto entry = hour_entry(c.apcp_decodes, f, "missing APCP fetch for F{:03}");
  if (!entry) return entry.error();

  WindowResult out;
  out.metadata.window_hours = total ? std::nullopt : std::optional<std::uint16_t>(n);
  if (const auto* direct = record_of_length((*entry)->records, total ? f : n)) {
    out.values = direct->values;
    out.metadata.strategy = fmt::format("direct APCP {}h accumulation", total ? f : n);
    out.metadata.contributing_forecast_hours = {f};
  } else {
    const auto hours = total ? hours_from(1, f) : hours_from(static_cast<std::uint16_t>(f - n + 1), f);
    auto window = collect_apcp_windows(c.apcp_decodes, hours);
    if (!window) return window.error();
    auto sum = ombrix_calc::windowed::sum_window_fields(c.grid.nx, c.grid.ny, *window);
    if (!sum) return qpf_reduction_error_text(sum.error());
    out.values = std::move(sum).value();
    out.metadata.strategy =
        total ? std::string("sum of all available hourly APCP increments") : fmt::format("sum of {} hourly APCP increments", n);
    out.metadata.contributing_forecast_hours = hours;
  }
  for (double& v : out.values) v /= 25.4;  // millimetres to inches
  return out;
}

// ---- UH and 10 m wind maxima

template <class Decode>
Outcome<WindowResult> compute_hourly_max(const DecodeMap<Decode>& decodes, const WindowedRenderContext& c,
                                         const std::vector<std::uint16_t>& hours, bool one_hour,
                                         const char* missing_fetch, const char* missing_field,
                                         Outcome<WindowFields> (*collect)(const DecodeMap<Decode>&,
                                                                          const std::vector<std::uint16_t>&)) {
  WindowResult out;
  out.metadata.contributing_forecast_hours = hours;
  if (one_hour) {
    const std::uint16_t f = hours.front();
    auto entry = hour_entry(decodes, f, missing_fetch);
    if (!entry) return entry.error();
    const auto* record = record_of_length((*entry)->records, 1);
    if (record == nullptr) return fmt::format(fmt::runtime(missing_field), f);
    out.values = record->values;
    return out;
  }
  auto window = collect(decodes, hours);
  if (!window) return window.error();
  auto max = calc_result(ombrix_calc::windowed::max_window_fields(c.grid.nx, c.grid.ny, *window));
  if (!max) return max.error();
  out.values = std::move(max).value();
  missing_where_never_seen(out.values);
  return out;
}

Outcome<WindowResult> compute_uh(const WindowedRenderContext& c, P product) {
  const std::uint16_t f = c.forecast_hour;
  const auto hours = window_hours_at(product, f);
  auto out = compute_hourly_max(c.uh_decodes, c, hours, product == P::Uh25km1h, "missing native UH fetch for F{:03}",
                                "native UH F{:03} missing 1-hour max field", collect_uh_windows);
  if (!out) return out;
  auto& m = out->metadata;
  switch (product) {
    case P::Uh25km1h: m.strategy = "direct native 1-hour UH max"; m.window_hours = 1; break;
    case P::Uh25km3h: m.strategy = "max of native hourly UH maxima across trailing 3 hours"; m.window_hours = 3; break;
    default: m.strategy = "run max of native hourly UH maxima"; break;
  }
  return out;
}

Outcome<WindowResult> compute_wind(const WindowedRenderContext& c, P product) {
  const auto hours = window_hours_at(product, c.forecast_hour);
  auto out = compute_hourly_max(c.wind_decodes, c, hours, product == P::Wind10m1hMax,
                                "missing native 10 m wind max fetch for F{:03}",
                                "native 10 m wind F{:03} missing 1-hour max field", collect_wind10m_windows);
  if (!out) return out;
  auto& m = out->metadata;
  switch (product) {
    case P::Wind10m1hMax: m.strategy = "direct native 1-hour 10 m wind max"; m.window_hours = 1; break;
    case P::Wind10mRunMax: m.strategy = "run max of native hourly 10 m wind maxima"; break;
    case P::Wind10m0to24hMax:
      m.strategy = "max of native hourly 10 m wind maxima across F001-F024";
      m.window_hours = 24;
      break;
    case P::Wind10m24to48hMax:
      m.strategy = "max of native hourly 10 m wind maxima across F025-F048";
      m.window_hours = 24;
      break;
    default: m.strategy = "max of native hourly 10 m wind maxima across F001-F048"; m.window_hours = 48; break;
  }
  for (double& v : out->values) v *= 1.9438445;  // m/s to knots
  return out;
}

// ---- 2 m snapshots

double saturation_vapour_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

std::vector<double> minus_kelvin(const std::vector<double>& values) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] - 273.15;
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
      for (double& v : out) v = std::isnan(v) ? v : std::clamp(v, 0.0, 100.0);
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
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double fraction = std::isnan(rh[i]) ? rh[i] : std::clamp(rh[i] / 100.0, 0.0, 1.0);
      out[i] = saturation_vapour_pressure_hpa(t[i] - 273.15) * (1.0 - fraction);
    }
    return out;
  }
  if (d.dewpoint_2m) {
    const auto& td = *d.dewpoint_2m;
    if (td.size() != t.size()) {
      return fmt::format("native F{:03} VPD length mismatch: temperature has {}, dewpoint has {}", hour, t.size(),
                         td.size());
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Missing where either input is missing (the maximum-number would turn a NaN into 0).
      const double deficit =
          saturation_vapour_pressure_hpa(t[i] - 273.15) - saturation_vapour_pressure_hpa(td[i] - 273.15);
      out[i] = std::isnan(deficit) ? deficit : std::fmax(deficit, 0.0);
    }
    return out;
  }
  return fmt::format("native F{:03} missing 2 m RH/dewpoint field for VPD", hour);
}

Outcome<WindowResult> compute_snapshot(const WindowedRenderContext& c, P product) {
  const SnapshotAxes axes = *snapshot_axes(product);
  const auto& window = snapshot_window_spec(axes.window);
  const auto hours = hours_from(window.first_hour, window.last_hour);
  std::vector<std::vector<double>> arrays;
  arrays.reserve(hours.size());
  for (const std::uint16_t hour : hours) {
    auto entry = hour_entry(c.surface_snapshot_decodes, hour, "missing native surface snapshot fetch for F{:03}");
    if (!entry) return entry.error();
    auto values = snapshot_variable(**entry, axes.variable, hour);
    if (!values) return values.error();
    arrays.push_back(std::move(values).value());
  }
  const auto fields = spans_of(arrays);
  const std::size_t nx = c.grid.nx, ny = c.grid.ny;
  WindowResult out;
  if (axes.statistic == SnapshotStatistic::Max || axes.statistic == SnapshotStatistic::Range) {
    auto max = calc_result(ombrix_calc::windowed::max_window_fields(nx, ny, fields));
    if (!max) return max.error();
    out.values = std::move(max).value();
  }
  if (axes.statistic == SnapshotStatistic::Min || axes.statistic == SnapshotStatistic::Range) {
    auto min = min_window_fields(nx, ny, WindowFields(fields.begin(), fields.end()));
    if (!min) return min.error();
    if (axes.statistic == SnapshotStatistic::Min) {
      out.values = std::move(min).value();
    } else {
      for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] -= (*min)[i];
    }
  }
  missing_where_never_seen(out.values);
  static constexpr const char* kStatistic[] = {"max", "min", "max-min range"};
  static constexpr const char* kVariable[] = {"2 m temperature", "2 m relative humidity", "2 m dewpoint",
                                              "2 m vapor pressure deficit"};
  out.metadata.strategy = fmt::format("pointwise {} of hourly {} snapshots across {}",
                                      kStatistic[static_cast<int>(axes.statistic)],
                                      kVariable[static_cast<int>(axes.variable)], window.label);
  out.metadata.contributing_forecast_hours = hours;
  out.metadata.window_hours = axes.window == SnapshotWindow::H0to48 ? 48 : 24;
  return out;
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

Outcome<WindowResult> compute_values(const WindowedRenderContext& c, P product) {
  switch (input_family(product)) {
    case WindowedInputFamily::Apcp: return compute_qpf(c, product);
    case WindowedInputFamily::Uh: return compute_uh(c, product);
    case WindowedInputFamily::Wind10m: return compute_wind(c, product);
    case WindowedInputFamily::SurfaceSnapshot: break;
  }
  return compute_snapshot(c, product);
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
      return weather::palette_scale(WeatherPalette::Rh, levels(0, 1, 102), range ? ExtendMode::Max : ExtendMode::Both,
                                    std::nullopt);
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

aero_core::Result<ComputedWindowedField, std::string> compute_windowed_product(const WindowedRenderContext& context,
                                                                               HrrrWindowedProduct product) {
  auto computed = compute_values(context, product);
  if (!computed) return computed.error();
  std::vector<float> values(computed->values.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(computed->values[i]);
  try {
    auto field = ombrix_core::Field2D::new_field(std::string(slug(product)), std::string(units_of(product)),
                                                 context.grid, std::move(values));
    return ComputedWindowedField{windowed_color_scale(product), std::move(field), std::move(computed->metadata),
                                 std::string(title(product))};
  } catch (const ombrix_core::OmbrixError& e) {
    return e.display();
  }
}

}  // namespace ombrix_products::windowed
