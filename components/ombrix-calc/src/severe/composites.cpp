// Significant tornado and supercell composite parameters, cell by cell.
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/severe.hpp"

#include <cmath>

namespace ombrix_calc::severe {

namespace {

// Maxima with 0 turn NaN into 0; the piecewise terms keep NaN.
double stp_cape_term(double cape) { return std::fmax(cape / 1500.0, 0.0); }
// Scaled so that 1000 J/kg gives 1. There is no upper cap: 4000 J/kg gives 4.
double scp_cape_term(double cape) { return std::fmax(cape / 1000.0, 0.0); }
double stp_helicity_term(double srh) { return std::fmax(srh / 150.0, 0.0); }
double scp_helicity_term(double srh) { return std::fmax(srh / 50.0, 0.0); }

// Falls in a straight line from 1 at 1000 m to 0 at 2000 m, so 1500 m gives 0.5. NaN fails both
// comparisons and reaches the arithmetic, which keeps it NaN.
double stp_lcl_term(double lcl) {
  if (lcl >= 2000.0) return 0.0;
  if (lcl <= 1000.0) return 1.0;
  return (2000.0 - lcl) / 1000.0;
}

// Jumps from 0 to 0.625 at 12.5 m/s and is capped at 1.5.
double stp_shear_term(double shear) {
  if (shear < 12.5) return 0.0;
  if (shear >= 30.0) return 1.5;
  return shear / 20.0;
}

// The lower edge is inclusive: 10 m/s gives 0.5, while 9.9 gives 0. At the upper edge there is no
// jump, since exactly 20 divides to 1.
double scp_shear_term(double shear) {
  if (shear > 20.0) return 1.0;
  if (shear < 10.0) return 0.0;
  return shear / 20.0;
}

// CIN is negative here: -200 J/kg or below gives 0, -125 gives 0.5, and -50 or above gives 1. NaN
// passes both tests and is returned as it is.
double stp_cin_term(double cin) {
  const double t = (cin + 200.0) / 150.0;
  if (t < 0.0) return 0.0;
  if (t > 1.0) return 1.0;
  return t;
}

// A NaN LCL or shear makes the product NaN even when another term is 0, because 0 times NaN is
// NaN. Keep the grouping of the factors: another order can change the last bits of the result.
double stp(double cape, double lcl, double srh, double shear) {
  return stp_helicity_term(srh) * (stp_cape_term(cape) * stp_lcl_term(lcl)) * stp_shear_term(shear);
}

double scp(double cape, double srh, double shear) {
  return scp_cape_term(cape) * scp_helicity_term(srh) * scp_shear_term(shear);
}

// Calls value with each flat cell index from 0 to n - 1. The callers' lambdas index their inputs
// without a bounds check, so the lengths must be checked before this runs.
template <class CellValue>
Grid per_cell(std::size_t n, CellValue&& value) {
  Grid out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = value(k);
  return out;
}

}  // namespace

Result<Grid> compute_stp_fixed(const StpFixedInputs& in) {
  const std::size_t n = in.nx * in.ny;
  if (auto e = checks::LengthChecks()
                   .expect("sbcape_jkg", n, in.sbcape_jkg.size())
                   .expect("lcl_m", n, in.lcl_m.size())
                   .expect("srh_1km_m2s2", n, in.srh_1km_m2s2.size())
                   .expect("shear_6km_ms", n, in.shear_6km_ms.size())
                   .first_error()) {
    return *e;
  }
  return per_cell(n, [&](std::size_t k) { return stp(in.sbcape_jkg[k], in.lcl_m[k], in.srh_1km_m2s2[k], in.shear_6km_ms[k]); });
}

Result<Grid> compute_stp_effective(const StpEffectiveInputs& in) {
  const std::size_t n = in.nx * in.ny;
  if (auto e = checks::LengthChecks()
                   .expect("mlcape_jkg", n, in.mlcape_jkg.size())
                   .expect("mlcin_jkg", n, in.mlcin_jkg.size())
                   .expect("ml_lcl_m", n, in.ml_lcl_m.size())
                   .expect("effective_srh_m2s2", n, in.effective_srh_m2s2.size())
                   .expect("effective_bulk_wind_difference_ms", n, in.effective_bulk_wind_difference_ms.size())
                   .first_error()) {
    return *e;
  }
  // The CIN term lies between 0 and 1, so it can only weaken the value the other four inputs give.
  return per_cell(n, [&](std::size_t k) {
    return stp_cin_term(in.mlcin_jkg[k]) *
           stp(in.mlcape_jkg[k], in.ml_lcl_m[k], in.effective_srh_m2s2[k], in.effective_bulk_wind_difference_ms[k]);
  });
}

Result<Grid> compute_scp_effective(const ScpEffectiveInputs& in) {
  const std::size_t n = in.nx * in.ny;
  if (auto e = checks::LengthChecks()
                   .expect("mucape_jkg", n, in.mucape_jkg.size())
                   .expect("effective_srh_m2s2", n, in.effective_srh_m2s2.size())
                   .expect("effective_bulk_wind_difference_ms", n, in.effective_bulk_wind_difference_ms.size())
                   .first_error()) {
    return *e;
  }
  return per_cell(n, [&](std::size_t k) {
    return scp(in.mucape_jkg[k], in.effective_srh_m2s2[k], in.effective_bulk_wind_difference_ms[k]);
  });
}

// SCP and EHI take separate CAPE and helicity grids, so the two may describe different parcels or
// layers. One wrong length among the five refuses both results.
Result<ScpEhiOutputs> compute_scp_ehi(const ScpEhiInputs& in) {
  const std::size_t n = in.nx * in.ny;
  if (auto e = checks::LengthChecks()
                   .expect("scp_cape_jkg", n, in.scp_cape_jkg.size())
                   .expect("scp_srh_m2s2", n, in.scp_srh_m2s2.size())
                   .expect("scp_bulk_wind_difference_ms", n, in.scp_bulk_wind_difference_ms.size())
                   .expect("ehi_cape_jkg", n, in.ehi_cape_jkg.size())
                   .expect("ehi_srh_m2s2", n, in.ehi_srh_m2s2.size())
                   .first_error()) {
    return *e;
  }
  // EHI has no clamp: 1600 J/kg with 100 m2/s2 gives 1, and -100 with 400 gives -0.25. A NaN in
  // either factor stays NaN.
  return ScpEhiOutputs{
      per_cell(n, [&](std::size_t k) { return scp(in.scp_cape_jkg[k], in.scp_srh_m2s2[k], in.scp_bulk_wind_difference_ms[k]); }),
      per_cell(n, [&](std::size_t k) { return in.ehi_cape_jkg[k] * in.ehi_srh_m2s2[k] / 160000.0; })};
}

}  // namespace ombrix_calc::severe
