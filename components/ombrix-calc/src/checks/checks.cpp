/*
 * Compares slice lengths with the sizes a grid implies and keeps the first mismatch for the caller
 * to return. Each check returns the same object, so calls chain and their order decides which
 * field is reported. Once an error is held, later checks still run but change nothing.
 */
#include "ombrix_calc/checks.hpp"

namespace ombrix_calc::checks {

LengthChecks& LengthChecks::expect(const char* field, std::size_t expected, std::size_t actual) {
  if (!error_ && expected != actual) error_ = error::CalcError(error::LengthMismatch{field, expected, actual});
  return *this;
}

LengthChecks& LengthChecks::expect_level_or_volume_pressure(std::size_t nz, std::size_t volume, std::size_t actual) {
  // With nz 40 on a 10 x 10 grid, 40 or 4000 values pass; 100 values fail with 4000 reported as
  // expected.
  if (actual == nz) return *this;
  return expect("pressure_pa", volume, actual);
}

namespace {
// Pressure is left to the callers, which check it first because its accepted lengths differ.
LengthChecks& volume_members(LengthChecks& c, std::size_t n, const VolumeInputs& v) {
  return c.expect("temperature_c", n, v.temperature_c.size())
      .expect("qvapor_kgkg", n, v.qvapor_kgkg.size())
      .expect("height_agl_m", n, v.height_agl_m.size())
      .expect("u_ms", n, v.u_ms.size())
      .expect("v_ms", n, v.v_ms.size());
}
}  // namespace

LengthChecks& LengthChecks::volume(std::size_t nx, std::size_t ny, const VolumeInputs& v) {
  const std::size_t n = nx * ny * v.nz;
  expect("pressure_pa", n, v.pressure_pa.size());
  return volume_members(*this, n, v);
}

LengthChecks& LengthChecks::volume_with_level_pressures(std::size_t nx, std::size_t ny, const VolumeInputs& v) {
  const std::size_t n = nx * ny * v.nz;
  expect_level_or_volume_pressure(v.nz, n, v.pressure_pa.size());
  return volume_members(*this, n, v);
}

LengthChecks& LengthChecks::surface(std::size_t nx, std::size_t ny, const SurfaceInputs& s) {
  const std::size_t n = nx * ny;
  return expect("psfc_pa", n, s.psfc_pa.size())
      .expect("t2_k", n, s.t2_k.size())
      .expect("q2_kgkg", n, s.q2_kgkg.size())
      .expect("u10_ms", n, s.u10_ms.size())
      .expect("v10_ms", n, s.v10_ms.size());
}

}  // namespace ombrix_calc::checks
