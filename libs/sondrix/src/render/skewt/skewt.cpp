// The skew-T log-p diagram. The diagram's axes: ln p from 1050 hPa (bottom)
// to 100 hPa (top); isotherms lean right 25 degC per unit of ln p.
#include "sondrix/render/skewt.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "render/draw_util.hpp"
#include "sondrix/params/cape/profile.hpp"

namespace sondrix::render::skewt {

namespace {

namespace cape = params::cape;
using canvas::Canvas;
using canvas::Color;
using canvas::rgba;
using profile::Profile;

constexpr double kLn1050 = 6.956545443151569;
// Negative, because it runs from the bottom of the axis to the top; y() relies on that sign.
constexpr double kLnSpan = -2.351375257163477;  // ln 100 - ln 1050
constexpr double kTop = 28.0;
constexpr double kLeft = 70.0;

// Maps temperature and pressure to canvas pixels, and every curve, label and marker of the diagram
// goes through it. The two fields are the plot's width and height without margins; kLeft and kTop
// are added as the offset. Pressure must be positive for the logarithm.
struct Axes {
  double pw_plot, ph_plot;
  // At 1050 hPa the quotient is 0 and y is ph_plot + 28, the bottom; at 100 hPa it is -1 and y is
  // 28, the top.
  double y(double p) const { return ph_plot * (1.0 + (kLn1050 - std::log(p)) / kLnSpan) + kTop; }
  // The width spans 90 degC: at 1050 hPa, -40 lies on the left edge and 50 on the right. By 100
  // hPa the lean adds 25 x 2.351 = 58.8, so the left edge there stands for about -98.8.
  double x(double t, double p) const { return pw_plot * ((t + 25.0 * (kLn1050 - std::log(p)) + 40.0) / 90.0) + kLeft; }
};

// Gives the parameter boxes a 0 to print where a parcel quantity is undefined.
double or_zero(double v) { return std::isnan(v) ? 0.0 : v; }

// Expects pressure to fall from p0 to p1. Only a segment wholly outside the axis is rejected: 1060
// to 1000 hPa is kept and starts slightly below the plot. One non-finite end drops the segment,
// which leaves a gap in the curve.
bool segment_ok(double p0, double p1, double v0, double v1) {
  return std::isfinite(p0) && std::isfinite(p1) && std::isfinite(v0) && std::isfinite(v1) && p0 >= 100.0 &&
         p1 <= 1050.0;
}

// A column may be shorter than the profile. Its missing entries read as NaN, which the callers'
// isfinite tests already handle.
double at(std::span<const double> column, std::size_t i) {
  return i < column.size() ? column[i] : std::numeric_limits<double>::quiet_NaN();
}

// Storm motion as the heading it moves towards and its speed.
std::string motion_text(double u, double v) {
  const double speed = std::sqrt(u * u + v * v);
  double dir = 0.0, spd = 0.0;
  // Below this speed the direction has no meaning, and both numbers are printed as 0.
  if (speed >= 1e-10) {
    // For u = 10, v = 0 atan2 gives -90, and adding 180 makes 090, motion towards the east. The
    // sum can reach exactly 360, which is folded to 0.
    dir = std::atan2(-u, -v) * kRadToDeg + 180.0;
    if (dir >= 360.0) dir -= 360.0;
    spd = speed;
  }
  return fixed(dir, 0) + "/" + fixed(spd, 0) + " KT";
}

void lapse_rates(const Profile& pr, SkewTParams& out) {
  // With too few levels the fields keep the values SkewTParams starts with; so does each rate
  // below whose inputs are not finite.
  if (pr.size() <= 2) return;
  const double h0 = pr.hght[pr.sfc];
  // Heights are above the surface level: the height is turned into a pressure first, and the
  // temperature is then interpolated at that pressure.
  const double t3 = pr.interp_by_pressure(pr.tmpc, pr.pres_at_height(h0 + 3000.0));
  const double t6 = pr.interp_by_pressure(pr.tmpc, pr.pres_at_height(h0 + 6000.0));
  // Positive when temperature falls with height: 20 degC at the surface and -1 at 3 km give 21 / 3
  // = 7 per km.
  if (std::isfinite(t3)) out.lapse_0_3 = (pr.tmpc[pr.sfc] - t3) / 3.0;
  if (std::isfinite(t3) && std::isfinite(t6)) out.lapse_3_6 = (t3 - t6) / 3.0;
  const double t700 = pr.interp_by_pressure(pr.tmpc, 700.0), t500 = pr.interp_by_pressure(pr.tmpc, 500.0);
  const double z700 = pr.interp_by_pressure(pr.hght, 700.0), z500 = pr.interp_by_pressure(pr.hght, 500.0);
  if (std::isfinite(t700) && std::isfinite(t500) && std::isfinite(z700) && std::isfinite(z500)) {
    // The depth between two pressure levels varies, so it is taken from the profile: 5 and -15
    // degC at 3000 and 5700 m give 20 / 2.7 = 7.4 per km.
    out.lapse_700_500 = (t700 - t500) / ((z500 - z700) / 1000.0);
  }
}

void kinematics(const Profile& pr, SkewTParams& out) {
  const double us = at(pr.u, pr.sfc), vs = at(pr.v, pr.sfc);
  // Shear is measured against the surface wind, so without it none of the fields below are set.
  if (!std::isfinite(us) || !std::isfinite(vs)) return;
  const double h0 = pr.hght[pr.sfc];
  auto wind_at = [&](double p) { return std::pair{pr.interp_by_pressure(pr.u, p), pr.interp_by_pressure(pr.v, p)}; };
  auto shear = [&](double km, double& dst) {
    const auto [u, v] = wind_at(pr.pres_at_height(h0 + km * 1000.0));
    // The length of the vector difference, so a wind that only turns with height counts as shear
    // too. dst is left alone if the upper wind is missing.
    if (std::isfinite(u) && std::isfinite(v)) dst = std::hypot(u - us, v - vs);
  };
  shear(1, out.shear_0_1);
  shear(3, out.shear_0_3);
  shear(6, out.shear_0_6);

  double su = 0.0, sv = 0.0;
  // 61 samples, every 100 m from the surface to 6 km with both ends included.
  for (int i = 0; i <= 60; ++i) {
    const double p = pr.pres_at_height(h0 + i / 60.0 * 6000.0);
    if (!std::isfinite(p)) continue;
    const auto [u, v] = wind_at(p);
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    su += u;
    sv += v;
  }
  out.mean_wind_u = su / 61.0;
  out.mean_wind_v = sv / 61.0;
  const auto [u6, v6] = wind_at(pr.pres_at_height(h0 + 6000.0));
  // The mean wind is already stored at this point; only the two storm motions are left unset.
  if (!std::isfinite(u6) || !std::isfinite(v6)) return;
  const double du = u6 - us, dv = v6 - vs;
  // The floor of 1 avoids dividing by zero. With no shear at all, du and dv are 0 and both storm
  // motions equal the mean wind.
  const double len = std::max(std::hypot(du, dv), 1.0);
  constexpr double kDeviation = 14.5788;
  // The deviation is at right angles to the 0-6 km shear. For a shear of (30, 0) the right mover
  // gets (0, -14.5788) added to the mean, to the right when looking along the shear, and the left
  // mover gets the opposite.
  out.bunkers_right_u = out.mean_wind_u + kDeviation * dv / len;
  out.bunkers_right_v = out.mean_wind_v - kDeviation * du / len;
  out.bunkers_left_u = out.mean_wind_u - kDeviation * dv / len;
  out.bunkers_left_v = out.mean_wind_v + kDeviation * du / len;
}

void moisture_indices(const Profile& pr, SkewTParams& out) {
  double pw = 0.0;
  for (std::size_t i = 0; i + 1 < pr.size(); ++i) {
    const double p0 = pr.pres[i], p1 = pr.pres[i + 1], w0 = at(pr.wvmr, i), w1 = at(pr.wvmr, i + 1);
    if (!std::isfinite(p0) || !std::isfinite(p1) || !std::isfinite(w0) || !std::isfinite(w1)) continue;
    // Layer mass times mean mixing ratio, from hPa and g/kg to kg per square metre, which equals
    // mm of water. A layer of 100 hPa at 10 g/kg adds 10000 x 0.01 / 9.80665 = 10.2 mm. A layer
    // with a missing value adds nothing.
    pw += std::fabs(p0 - p1) * 100.0 * ((w0 + w1) / 2.0 / 1000.0) / 9.80665;
  }
  out.pwat = pw;
  const double t850 = pr.interp_by_pressure(pr.tmpc, 850.0), t700 = pr.interp_by_pressure(pr.tmpc, 700.0);
  const double t500 = pr.interp_by_pressure(pr.tmpc, 500.0);
  const double td850 = pr.interp_by_pressure(pr.dwpc, 850.0), td700 = pr.interp_by_pressure(pr.dwpc, 700.0);
  // The total totals need no 700 hPa data, so they can be set when the K index is not.
  const bool tt_ok = std::isfinite(t850) && std::isfinite(t500) && std::isfinite(td850);
  if (tt_ok && std::isfinite(t700) && std::isfinite(td700)) {
    // With 20, 8 and -10 degC at 850, 700 and 500 hPa and dewpoints 15 and 3, this is 30 + 15 - 5
    // = 40, and the total totals are 30 + 25 = 55.
    out.k_index = (t850 - t500) + td850 - (t700 - td700);
  }
  if (tt_ok) out.total_totals = (t850 - t500) + (td850 - t500);
}

}  // namespace

// Fills everything the sheet draws or prints. Parcels that were already lifted are taken over as
// they are; otherwise they are computed here. pr.sfc must index an existing level, since the
// surface height and temperature are read without a check.
SkewTParams compute_skewt_params(const Profile& pr, const std::optional<LiftedParcels>& lifted) {
  SkewTParams out;
  const cape::Profile pp = cape::Profile::create(pr.pres, pr.hght, pr.tmpc, pr.dwpc, pr.sfc);
  if (lifted) {
    out.sb_parcel = lifted->sb;
    out.ml_parcel = lifted->ml;
    out.mu_parcel = lifted->mu;
    out.downdraft = lifted->downdraft;
    out.eff_inflow_pbot = lifted->eff_inflow_pbot;
    out.eff_inflow_ptop = lifted->eff_inflow_ptop;
  } else {
    out.sb_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::surface()));
    out.ml_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::mixed_layer(100.0)));
    out.mu_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::most_unstable(300.0)));
    out.downdraft = cape::dcape(pp);
    // Must follow the most unstable parcel, which is one of its inputs.
    std::tie(out.eff_inflow_pbot, out.eff_inflow_ptop) = cape::effective_inflow_layer(pp, out.mu_parcel, 100.0, -250.0);
  }
  // The environment's virtual temperature is kept together with its own pressure levels, because
  // buoyancy_shading interpolates between the two arrays index by index.
  out.parcel_pres.assign(pp.pres().begin(), pp.pres().end());
  out.parcel_vtmp.assign(pp.vtmp().begin(), pp.vtmp().end());
  // Only these copies for printing lose their NaN. The parcel results stay untouched, so labels()
  // can still tell that an LFC or EL does not exist.
  out.sb_cape = or_zero(out.sb_parcel.cape);
  out.sb_cin = or_zero(out.sb_parcel.cin);
  out.ml_cape = or_zero(out.ml_parcel.cape);
  out.ml_cin = or_zero(out.ml_parcel.cin);
  out.mu_cape = or_zero(out.mu_parcel.cape);
  out.mu_cin = or_zero(out.mu_parcel.cin);
  out.lcl_hght = or_zero(out.sb_parcel.lcl_hght_agl);
  out.lfc_hght = or_zero(out.sb_parcel.lfc_hght_agl);
  out.el_hght = or_zero(out.sb_parcel.el_hght_agl);
  out.dcape = out.downdraft.dcape_value;
  lapse_rates(pr, out);
  kinematics(pr, out);
  moisture_indices(pr, out);
  return out;
}

void draw_profile_trace(Canvas& c, const Profile& pr, std::span<const double> column, Color color, double pw,
                        double ph) {
  const Axes ax{pw, ph};
  // Written with i + 1 so that an empty profile or column does not wrap around; a column shorter
  // than the profile ends its curve early.
  for (std::size_t i = 0; i + 1 < pr.size() && i + 1 < column.size(); ++i) {
    const double p0 = pr.pres[i], p1 = pr.pres[i + 1], v0 = column[i], v1 = column[i + 1];
    if (!segment_ok(p0, p1, v0, v1)) continue;
    c.draw_thick_line(ax.x(v0, p0), ax.y(p0), ax.x(v1, p1), ax.y(p1), 2, color);
  }
}

namespace {
void dashed_trace(Canvas& c, std::span<const double> pres, std::span<const double> temp, Color color, double pw,
                  double ph, double dash, double gap) {
  const Axes ax{pw, ph};
  // Pressure and temperature may differ in length, so the common part sets the limit.
  const std::size_t n = std::min(pres.size(), temp.size());
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double p0 = pres[i], p1 = pres[i + 1], v0 = temp[i], v1 = temp[i + 1];
    if (!segment_ok(p0, p1, v0, v1)) continue;
    c.draw_thick_dashed_line(ax.x(v0, p0), ax.y(p0), ax.x(v1, p1), ax.y(p1), 2, dash, gap, color);
  }
}
}  // namespace

void draw_parcel_trace(Canvas& c, const cape::ParcelResult& parcel, Color color, double pw, double ph) {
  // A line needs two points; a parcel without a trace draws nothing.
  if (parcel.trace_pres.size() < 2 || parcel.trace_tv.size() < 2) return;
  dashed_trace(c, parcel.trace_pres, parcel.trace_tv, color, pw, ph, 8.0, 5.0);
}

void draw_text_with_bg_2x(Canvas& c, std::string_view text, std::int32_t y, Color color) {
  const std::int32_t w = Canvas::text_width_scaled(text, 2);
  // The box covers columns 81 to w + 86. It is drawn only if at least one of its columns lies on
  // the canvas.
  if (std::min<std::int64_t>(std::int64_t{c.width()} - 1, std::int64_t{w} + 86) >= 81) {
    c.fill_rect(81, y - 3, w + 6, 26, rgba(10, 10, 22, 200));
  }
  c.draw_text_scaled(text, 84, y, color, 2);
}

namespace {

void background_lines(Canvas& c, const Axes& ax, std::int32_t pw) {
  // Mixing-ratio lines (g/kg): the dewpoint of that mixing ratio at each pressure.
  for (double w : {1.0, 2.0, 4.0, 7.0, 10.0, 16.0, 24.0}) {
    const double r = w / 1000.0;
    double px = 0, py = 0;
    for (int p = 1050; p >= 410; p -= 20) {
      // Vapour pressure from the mixing ratio; the next two lines invert the saturation formula
      // 6.112 exp(17.67 t / (t + 243.5)), where 1.81025 is ln 6.112. For 10 g/kg at 1000 hPa, e is
      // 15.8 hPa and t about 13.9 degC.
      const double e = r * p / (r + 0.622);
      // The floor keeps the logarithm finite for a vanishing vapour pressure.
      const double l = std::log(std::max(e, 0.001)) - 1.8102540518642194;
      // The quotient has a pole at l = 17.67; close to it a fixed temperature is used instead.
      const double t = std::fabs(17.67 - l) < 0.001 ? -40.0 : 243.5 * l / (17.67 - l);
      const double x = ax.x(t, p), y = ax.y(p);
      // The first level only sets the starting point, as there is nothing yet to join it to.
      if (p != 1050) c.draw_thick_dashed_line(px, py, x, y, 0, 4.0, 4.0, rgba(40, 130, 60, 90));
      px = x;
      py = y;
    }
  }
  // Moist adiabats, integrated upwards in 5 hPa steps.
  constexpr double kDry = 0.009751068907228795;
  for (int t0 = -30; t0 <= 36; t0 += 2) {
    double t = t0, p = 1050.0;
    std::int32_t lx = to_px(ax.x(t, p)), ly = to_px(ax.y(p));
    for (;;) {
      const double tk = t + 273.15;
      double rate = kDry;
      if (std::isfinite(p) && tk > 0.0) {
        const double es = 6.112 * std::exp(17.67 * t / (t + 243.5));
        // The floor of 0.1 keeps the denominator positive where the saturation pressure comes near
        // the total pressure.
        const double rs = 0.622 * es / std::max(p - es, 0.1);
        const double n = 1.0 + 6.255001e12 * rs / (464130.55 * tk * tk);
        // The saturated lapse rate in K per metre: the dry rate times a factor for the latent heat
        // released. With rs near 0 both factor and divisor approach 1, so the curves turn parallel
        // to the dry adiabats in cold air. Unusable values fall back to the dry rate.
        rate = std::fabs(n) < 1e-10 ? kDry : kDry * (1.0 + 2501000.0 * rs / (287.04 * tk)) / n;
        if (!std::isfinite(rate)) rate = kDry;
      }
      // The 5 hPa step is turned into metres by the hydrostatic relation: at 15 degC and 1000 hPa
      // it is about 42 m. t must be updated before p, since the step uses the pressure at its
      // lower end.
      t -= rate * (287.04 * tk / 9.80665) * (5.0 / p);
      p -= 5.0;
      // Checked before drawing, so the last segment ends at 105 hPa and a temperature that is no
      // longer finite does not reach to_px.
      if (p <= 100.0 || !std::isfinite(t)) break;
      const std::int32_t x = to_px(ax.x(t, p)), y = to_px(ax.y(p));
      c.draw_line_int(lx, ly, x, y, rgba(40, 140, 60, 120));
      lx = x;
      ly = y;
    }
  }
  // Dry adiabats.
  for (int theta = -40; theta <= 80; theta += 10) {
    std::int32_t lx = 0, ly = 0;
    for (int p = 1050; p >= 100; p -= 10) {
      // theta is the temperature in degC at 1000 hPa. For theta = 20 at 500 hPa this is 293.15 x
      // 0.820 - 273.15, about -32.7 degC.
      const double t = (theta + 273.15) * std::pow(p / 1000.0, 0.28571426) - 273.15;
      const std::int32_t x = to_px(ax.x(t, p)), y = to_px(ax.y(p));
      if (p != 1050) c.draw_line_int(lx, ly, x, y, rgba(140, 100, 60, 110));
      lx = x;
      ly = y;
    }
  }
  for (double p : {1000.0, 925.0, 850.0, 700.0, 500.0, 400.0, 300.0, 250.0, 200.0, 150.0, 100.0}) {
    const std::int32_t y = to_px(ax.y(p));
    // From the left margin of 70 to the right margin of 55, the same margins that render_skewt
    // subtracts for the plot width.
    c.draw_line_opaque(70, y, pw - 55, y, rgba(50, 50, 60));
  }
  const std::int32_t bottom = to_px(ax.ph_plot + kTop);
  // An isotherm is straight on these axes, so its two ends suffice. The range starts at -80
  // because the lean brings such cold lines into the plot higher up: at 1050 hPa this one lies
  // left of the edge, at 100 hPa inside.
  for (int t = -80; t <= 60; t += 10) {
    if (t == 0) {
      c.draw_thick_line(ax.x(0, 1050), ax.ph_plot + kTop, ax.x(0, 100), kTop, 1, rgba(100, 150, 255, 220));
    } else {
      c.draw_line_opaque(to_px(ax.x(t, 1050)), bottom, to_px(ax.x(t, 100)), 28, rgba(45, 45, 55));
    }
  }
}

// Rows y - 1 .. y + 1 between the mixed-layer parcel and the environment's
// virtual temperature: red where the parcel is warmer, blue where colder.
void buoyancy_shading(Canvas& c, const Axes& ax, const SkewTParams& sp) {
  const auto& tp = sp.ml_parcel;
  const std::size_t n = std::min(tp.trace_pres.size(), tp.trace_tv.size());
  if (n < 2) return;
  const auto& pres = sp.parcel_pres;
  const auto& vt = sp.parcel_vtmp;
  // The environment's pressure range; parcel levels outside it have nothing to be compared with
  // and are skipped below.
  double lo = INFINITY, hi = -INFINITY;
  for (double p : pres) {
    if (std::isfinite(p)) {
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
  }
  const std::int64_t wmax = std::int64_t{c.width()} - 1;
  for (std::size_t k = 0; k < n; ++k) {
    const double p = tp.trace_pres[k], t = tp.trace_tv[k];
    if (!std::isfinite(p) || !std::isfinite(t) || p < 100.0 || p > 1050.0 || p < lo || p > hi) continue;
    double tv = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i + 1 < pres.size(); ++i) {
      const double pa = pres[i], pb = pres[i + 1];
      if (!std::isfinite(pa) || !std::isfinite(pb)) continue;
      // Accepts layers stored in either pressure order; the first one that encloses p is used.
      if (!((p <= pa && p >= pb) || (p >= pa && p <= pb))) continue;
      // Linear in ln p, like the vertical axis. Two equal pressures would give 0 / 0, so the lower
      // index is taken directly.
      tv = pa == pb ? vt[i] : vt[i] + (std::log(p) - std::log(pa)) / (std::log(pb) - std::log(pa)) * (vt[i + 1] - vt[i]);
      break;
    }
    if (!std::isfinite(tv)) continue;
    const std::int64_t xp = to_px(ax.x(t, p)), xe = to_px(ax.x(tv, p)), y = to_px(ax.y(p));
    const bool warm = t > tv;
    // x grows with temperature, so the span runs from the colder curve to the warmer one. It is
    // cut to the canvas to keep the loop short when a curve lies far outside.
    const std::int64_t from = std::max<std::int64_t>(warm ? xe : xp, 0);
    const std::int64_t to = std::min<std::int64_t>(warm ? xp : xe, wmax);
    const Color color = warm ? rgba(255, 60, 40, 70) : rgba(60, 80, 255, 60);
    for (std::int64_t row = y - 1; row <= y + 1; ++row) {
      if (row < 0 || row >= c.height()) continue;
      for (std::int64_t x = from; x <= to; ++x) {
        c.put_pixel_blend(static_cast<std::int32_t>(x), static_cast<std::int32_t>(row), color);
      }
    }
  }
}

void traces(Canvas& c, const Axes& ax, const Profile& pr, const SkewTParams& sp) {
  draw_profile_trace(c, pr, pr.tmpc, rgba(255, 50, 50), ax.pw_plot, ax.ph_plot);
  draw_profile_trace(c, pr, pr.dwpc, rgba(50, 255, 50), ax.pw_plot, ax.ph_plot);
  // The wet-bulb curve is a thin antialiased line, not a thick one like the two traces above, but
  // breaks at missing data in the same way.
  for (std::size_t i = 0; i + 1 < pr.size() && i + 1 < pr.wetbulb.size(); ++i) {
    const double p0 = pr.pres[i], p1 = pr.pres[i + 1], v0 = pr.wetbulb[i], v1 = pr.wetbulb[i + 1];
    if (!segment_ok(p0, p1, v0, v1)) continue;
    c.draw_line_aa(ax.x(v0, p0), ax.y(p0), ax.x(v1, p1), ax.y(p1), rgba(0, 220, 220, 180));
  }
  // The parcels are drawn as virtual temperature, the quantity the shading compares, whereas the
  // downdraft below uses its plain temperature trace.
  draw_parcel_trace(c, sp.ml_parcel, rgba(255, 210, 50), ax.pw_plot, ax.ph_plot);
  draw_parcel_trace(c, sp.mu_parcel, rgba(255, 165, 0, 230), ax.pw_plot, ax.ph_plot);
  const auto& dd = sp.downdraft;
  if (dd.trace_pres.size() >= 2 && dd.trace_tmpc.size() >= 2) {
    dashed_trace(c, dd.trace_pres, dd.trace_tmpc, rgba(220, 80, 220, 200), ax.pw_plot, ax.ph_plot, 6.0, 4.0);
  }
}

void barbs_and_omega(Canvas& c, const Axes& ax, const Profile& pr, std::int32_t pw) {
  std::vector<double> levels;
  // Every 25 hPa up to 750, then every 50 from 700 to 150, because equal pressure steps take more
  // room on the log axis higher up.
  for (int p = 1000; p >= 750; p -= 25) levels.push_back(p);
  for (int p = 700; p >= 150; p -= 50) levels.push_back(p);
  for (double p : levels) {
    const double u = pr.interp_by_pressure(pr.u, p), v = pr.interp_by_pressure(pr.v, p);
    // Nearly calm winds get no barb.
    if (!std::isfinite(u) || !std::isfinite(v) || std::hypot(u, v) < 0.5) continue;
    // pw - 27.5 is the middle of the 55 pixel margin to the right of the plot.
    c.draw_wind_barb(pw - 27.5, ax.y(p), u, v, 28.0, 2, rgba(0, 220, 220));
  }
  c.draw_line_int(25, 28, 25, to_px(ax.ph_plot + kTop), rgba(35, 35, 45, 200));
  for (std::size_t i = 0; i + 1 < pr.size() && i + 1 < pr.omeg.size(); ++i) {
    const double p0 = pr.pres[i], p1 = pr.pres[i + 1], w0 = pr.omeg[i], w1 = pr.omeg[i + 1];
    if (!segment_ok(p0, p1, w0, w1)) continue;
    // The zero line is at x = 25, with 20 pixels per unit: -0.5 is drawn at 15. The clamp keeps
    // strong values in the left margin, so -2 stops at 5 instead of -15.
    const double x0 = std::clamp(25.0 + 20.0 * w0, 5.0, 48.0), x1 = std::clamp(25.0 + 20.0 * w1, 5.0, 48.0);
    c.draw_line_aa(x0, ax.y(p0), x1, ax.y(p1), rgba(40, 200, 40, 200));
  }
}

void labels(Canvas& c, const Axes& ax, const Profile& pr, const SkewTParams& sp) {
  const double h0 = pr.hght[pr.sfc];
  const Color cyan = rgba(0, 220, 220);
  // Heights above the surface level, not above sea level, as h0 is added before the pressure
  // lookup.
  for (int km : {0, 1, 3, 6, 9, 12, 15}) {
    const double p = pr.pres_at_height(h0 + km * 1000.0);
    if (!std::isfinite(p) || p > 1050.0 || p < 100.0) continue;
    const std::string text = fmt::format("{}KM", km);
    const std::int32_t y = to_px(ax.y(p));
    // Right-aligned to end at 66, before the tick, but starting no further left than 2 when the
    // text is wide.
    c.draw_text_scaled(text, std::max(66 - Canvas::text_width_scaled(text, 2), 2), y - 10, cyan, 2);
    for (std::int32_t x = 62; x <= 70; ++x) {
      c.put_pixel_opaque(x, y, cyan);
      c.put_pixel_opaque(x, y - 1, cyan);
    }
  }
  // Without an effective layer the two pressures are not finite and the whole bracket is left out.
  if (std::isfinite(sp.eff_inflow_pbot) && std::isfinite(sp.eff_inflow_ptop)) {
    const Color ec = rgba(0, 220, 220, 220);
    const std::int32_t yb = to_px(ax.y(sp.eff_inflow_pbot)), yt = to_px(ax.y(sp.eff_inflow_ptop));
    for (std::int32_t x = 76; x <= 79; ++x) c.draw_line_int(x, yt, x, yb, ec);
    for (std::int32_t d = -1; d <= 1; ++d) {
      c.draw_line_int(71, yb + d, 82, yb + d, ec);
      c.draw_line_int(71, yt + d, 82, yt + d, ec);
    }
    const std::int32_t w = Canvas::text_width_scaled("EFF", 1);
    const std::int32_t mid = static_cast<std::int32_t>((std::int64_t{yt} + yb) / 2);
    if (std::min<std::int64_t>(std::int64_t{c.width()} - 1, std::int64_t{w} + 85) >= 82) {
      c.fill_rect(82, mid - 7, w + 4, 14, rgba(10, 10, 22, 200));
    }
    c.draw_text_scaled("EFF", 84, mid - 5, ec, 1);
  }
  for (int p : {1000, 850, 700, 500, 300, 200, 100}) {
    const std::string text = fmt::format("{}", p);
    c.draw_text_scaled(text, std::max(66 - Canvas::text_width_scaled(text, 2), 2), to_px(ax.y(p)) - 10,
                       rgba(220, 220, 230), 2);
  }
  for (int p : {925, 400, 250, 150}) {
    const std::string text = fmt::format("{}", p);
    c.draw_text_scaled(text, std::max(67 - Canvas::text_width_scaled(text, 1), 2), to_px(ax.y(p)) - 5,
                       rgba(200, 200, 210), 1);
  }
  const std::int32_t bottom = to_px(ax.ph_plot + kTop);
  for (int t = -30; t <= 40; t += 10) {
    const std::string text = fmt::format("{}C", t);
    c.draw_text_scaled(text, to_px(ax.x(t, 1050)) - Canvas::text_width_scaled(text, 2) / 2, bottom + 4,
                       rgba(220, 220, 230), 2);
  }
  const double psfc = pr.pres[pr.sfc];
  // Prints in Fahrenheit but is placed by the Celsius value at surface pressure, under the foot of
  // the curve: 20 degC reads 68F.
  auto fahrenheit = [&](double v, std::int32_t y, Color color) {
    const std::string text = fixed(v * 9.0 / 5.0 + 32.0, 0) + "F";
    c.draw_text_scaled(text, to_px(ax.x(v, psfc)) - Canvas::text_width_scaled(text, 2) / 2, y, color, 2);
  };
  if (std::isfinite(pr.tmpc[pr.sfc])) {
    fahrenheit(pr.tmpc[pr.sfc], bottom + 4, rgba(255, 50, 50));
    if (std::isfinite(at(pr.dwpc, pr.sfc))) fahrenheit(pr.dwpc[pr.sfc], bottom + 4, rgba(50, 255, 50));
    // One line lower than the other two, since the wet bulb lies between dewpoint and temperature
    // and would often overlap them.
    if (std::isfinite(at(pr.wetbulb, pr.sfc))) fahrenheit(pr.wetbulb[pr.sfc], bottom + 26, rgba(0, 220, 220, 180));
  }
  const struct {
    const char* text;
    double p;
    Color color;
  } markers[] = {{"LCL", sp.sb_parcel.lcl_pres, rgba(0, 255, 0)},
                 {"LFC", sp.sb_parcel.lfc_pres, rgba(255, 255, 0)},
                 {"EL", sp.sb_parcel.el_pres, rgba(255, 100, 255)}};
  for (const auto& m : markers) {
    // Uses the raw parcel pressures, so a level that does not exist is skipped rather than drawn
    // at 0. The bounds are exclusive.
    if (!std::isfinite(m.p) || !(m.p > 100.0 && m.p < 1050.0)) continue;
    const double y = ax.y(m.p);
    draw_text_with_bg_2x(c, m.text, to_px(y) - 10, m.color);
    c.draw_thick_line(72.0, y, 82.0, y, 1, m.color);
  }
}

void inset_hodograph(Canvas& c, const Profile& pr, const SkewTParams& sp, std::int32_t pw) {
  const std::int32_t w = static_cast<std::int32_t>(c.width()), h = static_cast<std::int32_t>(c.height());
  c.fill_rect(pw, 0, w - pw, h / 2, rgba(18, 18, 32));
  c.draw_rect(pw, 0, w - pw, h / 2, rgba(50, 50, 70));
  c.draw_text_scaled("HODOGRAPH", pw + 4, 3, rgba(100, 180, 255), 1);
  const std::int32_t cx = pw + (w - pw) / 2, cy = h / 4 + 8;
  // Pixels per unit of wind speed, chosen so that the 60 ring ends 20 pixels inside the smaller
  // half-extent. With h / 2 = 400 and a 300 wide column this is (150 - 20) / 60 = 2.17. The floor
  // of 40 keeps the scale positive in a tiny box.
  const double k = double(std::max(std::min(h / 2, w - pw) / 2, 40) - 20) / 60.0;
  const Color ring = rgba(55, 55, 65);
  for (int speed : {20, 40, 60}) {
    const std::int32_t r = to_px(k * speed);
    c.draw_circle(cx, cy, r, ring);
    c.draw_text_scaled(fmt::format("{}", speed), cx + r + 2, h / 4 + 3, rgba(140, 140, 150), 1);
  }
  const std::int32_t r60 = to_px(k * 60.0);
  c.draw_line_opaque(cx - r60, cy, cx + r60, cy, ring);
  c.draw_line_opaque(cx, cy - r60, cx, cy + r60, ring);
  if (pr.size() < 2) return;
  const double h0 = pr.hght[pr.sfc];
  bool have_prev = false;
  std::int32_t lx = 0, ly = 0;
  for (int dz = 0; dz <= 12000; dz += 100) {
    const double p = pr.pres_at_height(h0 + dz);
    // Skipping a level does not reset have_prev, so the curve bridges missing winds with a
    // straight line, unlike the profile traces, which break.
    if (!std::isfinite(p)) continue;
    const double u = pr.interp_by_pressure(pr.u, p), v = pr.interp_by_pressure(pr.v, p);
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    const std::int32_t x = cx + to_px(k * u), y = cy - to_px(k * v);
    // Only the newer end is tested against the box. lx and ly are updated either way, so a curve
    // that leaves the box picks up again from its last outside point.
    if (have_prev && x >= pw && x < w && y >= 0 && y < h / 2) {
      // The upper end decides the colour: the step from 2900 to 3000 m is already green. The
      // legend below repeats these colours.
      const Color color = dz < 3000   ? rgba(255, 60, 60)
                          : dz < 6000 ? rgba(60, 220, 60)
                          : dz < 9000 ? rgba(60, 120, 255)
                                      : rgba(180, 80, 220);
      c.draw_line_aa(lx, ly, x, y, color);
    }
    have_prev = true;
    lx = x;
    ly = y;
  }
  if (std::isfinite(sp.bunkers_right_u) && std::isfinite(sp.bunkers_right_v)) {
    const std::int32_t x = cx + to_px(k * sp.bunkers_right_u), y = cy - to_px(k * sp.bunkers_right_v);
    // A cross of 9 pixels each way marks the right mover; the circle after it marks the mean wind.
    for (std::int32_t d = -4; d <= 4; ++d) {
      c.put_pixel_opaque(x + d, y, rgba(255, 200, 60));
      c.put_pixel_opaque(x, y + d, rgba(255, 200, 60));
    }
  }
  c.draw_circle(cx + to_px(k * sp.mean_wind_u), cy - to_px(k * sp.mean_wind_v), 4, rgba(200, 200, 200));
  const struct {
    const char* text;
    Color color;
  } legend[] = {{"0-3KM", rgba(255, 60, 60)},
                {"3-6KM", rgba(60, 220, 60)},
                {"6-9KM", rgba(60, 120, 255)},
                {"9-12KM", rgba(180, 80, 220)}};
  for (int i = 0; i < 4; ++i) {
    const std::int32_t y = h / 2 - 52 + 12 * i;
    for (std::int32_t row = y + 2; row <= y + 7; ++row) {
      for (std::int32_t x = std::max(pw + 4, 0); x <= std::min(w - 1, pw + 13); ++x) {
        c.put_pixel_opaque(x, row, legend[i].color);
      }
    }
    c.draw_text_scaled(legend[i].text, pw + 18, y, rgba(140, 140, 150), 1);
  }
}

void parameter_boxes(Canvas& c, const SkewTParams& sp, std::int32_t pw) {
  const std::int32_t w = static_cast<std::int32_t>(c.width()), h = static_cast<std::int32_t>(c.height());
  const std::int32_t top = h / 2;
  // Fills the lower half of the right column, below the hodograph; together the two fills cover
  // everything from pw to the right edge.
  c.fill_rect(pw, top, w - pw, h - top, rgba(18, 18, 32));
  c.draw_rect(pw, top, w - pw, h - top, rgba(50, 50, 70));
  // dy is counted from the panel top. Rows are 13 pixels apart and a header comes 15 after the
  // last row before it, so inserting a row means shifting all that follow.
  auto header = [&](std::int32_t dy, std::string_view text) {
    c.draw_text_scaled(text, pw + 6, top + dy, rgba(100, 180, 255), 1);
  };
  auto row = [&](std::int32_t dy, std::string_view label, const std::string& value) {
    c.draw_text_scaled(label, pw + 6, top + dy, rgba(140, 140, 150), 1);
    // Values are right-aligned by their own width, 8 pixels from the edge.
    c.draw_text_scaled(value, w - 8 - Canvas::text_width_scaled(value, 1), top + dy, rgba(230, 230, 230), 1);
  };
  auto jkg = [](double v) { return fixed(v, 0) + " J/KG"; };
  header(6, "CAPE / CIN");
  row(19, "SB CAPE", jkg(sp.sb_cape));
  row(32, "ML CAPE", jkg(sp.ml_cape));
  row(45, "MU CAPE", jkg(sp.mu_cape));
  row(58, "SB CIN", jkg(sp.sb_cin));
  row(71, "ML CIN", jkg(sp.ml_cin));
  row(84, "DCAPE", jkg(sp.dcape));
  header(99, "HEIGHTS");
  row(112, "LCL", fixed(sp.lcl_hght, 0) + " M");
  row(125, "LFC", fixed(sp.lfc_hght, 0) + " M");
  row(138, "EL", fixed(sp.el_hght, 0) + " M");
  header(153, "LAPSE RATES");
  row(166, "0-3 KM", fixed(sp.lapse_0_3, 1) + " C/KM");
  row(179, "3-6 KM", fixed(sp.lapse_3_6, 1) + " C/KM");
  row(192, "700-500", fixed(sp.lapse_700_500, 1) + " C/KM");
  header(207, "BULK SHEAR");
  row(220, "0-1 KM", fixed(sp.shear_0_1, 0) + " KT");
  row(233, "0-3 KM", fixed(sp.shear_0_3, 0) + " KT");
  row(246, "0-6 KM", fixed(sp.shear_0_6, 0) + " KT");
  header(261, "OTHER");
  row(274, "PWAT", fixed(sp.pwat, 1) + " MM");
  row(287, "K-INDEX", fixed(sp.k_index, 0));
  row(300, "TT", fixed(sp.total_totals, 0));
  header(315, "STORM MOTION");
  row(328, "BNK RM", motion_text(sp.bunkers_right_u, sp.bunkers_right_v));
  row(341, "BNK LM", motion_text(sp.bunkers_left_u, sp.bunkers_left_v));
}

}  // namespace

canvas::Pixels render_skewt(const Profile& pr, std::uint32_t width, std::uint32_t height,
                            const std::optional<LiftedParcels>& lifted) {
  // Checked before the canvas is created, because the fixed margins and rows need this room.
  if (width < kMinWidth || height < kMinHeight) {
    throw std::invalid_argument(fmt::format("skew-T of {} x {} pixels is smaller than its layout needs ({} x {})",
                                            width, height, kMinWidth, kMinHeight));
  }
  Canvas c(width, height);
  // The diagram takes 70 % of the width, rounded down: 1001 gives 700. The plot inside is then 700
  // - 125 = 575 wide, and a height of 800 leaves 734.
  const auto pw = static_cast<std::int32_t>(static_cast<std::uint32_t>(width * 0.7));
  const Axes ax{double(pw) - 70.0 - 55.0, double(height) - 28.0 - 38.0};
  const SkewTParams sp = compute_skewt_params(pr, lifted);
  // The order is the layering: grid, shading, curves, then labels on top. The two right-hand
  // panels must come last, since warm isotherms run past the plot's right edge and the panels'
  // fills cover them.
  background_lines(c, ax, pw);
  buoyancy_shading(c, ax, sp);
  traces(c, ax, pr, sp);
  barbs_and_omega(c, ax, pr, pw);
  labels(c, ax, pr, sp);
  inset_hodograph(c, pr, sp, pw);
  parameter_boxes(c, sp, pw);
  // Moves the pixels out of the canvas, which must not be drawn on afterwards.
  return std::move(c).take_pixels();
}

}  // namespace sondrix::render::skewt
