#pragma once
// Length checks of the entry points: made in a fixed order, the first failure
// is the answer, nothing is computed before all have passed.

#include <cstddef>
#include <optional>
#include <span>

#include "ombrix_calc/error.hpp"
#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::checks {

// Chains checks; only the first mismatch is kept.
class LengthChecks {
 public:
  LengthChecks& expect(const char* field, std::size_t expected, std::size_t actual);
  // "pressure_pa" may hold nz values or a full volume; expected is reported as the volume.
  LengthChecks& expect_level_or_volume_pressure(std::size_t nz, std::size_t volume, std::size_t actual);
  // The six volume members, each nx * ny * nz (pressure too).
  LengthChecks& volume(std::size_t nx, std::size_t ny, const VolumeInputs& v);
  // The volume members with the pressure given per level or per cell.
  LengthChecks& volume_with_level_pressures(std::size_t nx, std::size_t ny, const VolumeInputs& v);
  // The five surface members, each nx * ny.
  LengthChecks& surface(std::size_t nx, std::size_t ny, const SurfaceInputs& s);

  const std::optional<error::CalcError>& first_error() const { return error_; }

 private:
  std::optional<error::CalcError> error_;
};

}  // namespace ombrix_calc::checks
