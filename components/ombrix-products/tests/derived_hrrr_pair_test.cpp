// The derived computation on an HRRR-like surface/pressure pair that ecCodes wrote
// (tests/fixtures/make_model_archive.py), decoded through the field sets as a run decodes it.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model_archive.hpp"
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"

namespace {

using namespace ombrix_products::derived;
using ombrix_products::gridded::PressureFields;
using ombrix_products::gridded::SurfaceFields;
using R = DerivedRecipe;

// Reads the whole file in binary mode, so no byte is translated. A file that cannot be opened
// gives an empty vector rather than an exception, because the stream iterators are then equal from
// the start.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tests size and index both members by the surface's nx and ny, so the two must lie on one
// grid.
struct Pair {
  SurfaceFields surface;
  PressureFields pressure;
};

const Pair& hrrr_pair() {
  // Decoded on the first call and then shared by the tests, hence const: a test that needs altered
  // fields takes a copy. If decoding throws, the static stays uninitialised and the next call
  // tries again.
  static const Pair pair = [] {
    const auto folder = ombrix_products::testing_archive::written_archive() / "aws" /
                        (std::string("hrrr.") + ombrix_products::testing_archive::kDate) / "conus";
    const auto sfc = read_file(folder / "hrrr.t18z.wrfsfcf06.grib2");
    const auto prs = read_file(folder / "hrrr.t18z.wrfprsf06.grib2");
    const auto unused_cache = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / "derived_pair_unused.bin";
    return Pair{ombrix_products::gridded::load_or_decode_surface(unused_cache, sfc, {}, false).value,
                ombrix_products::gridded::decode_pressure_with_shape(prs).fields};
  }();
  return pair;
}

TEST(DerivedOnHrrrPair, EhiFillsItsInputsAndIsCapeTimesHelicity) {
  const Pair& p = hrrr_pair();
  const auto f = compute_derived_fields_generic(p.surface, p.pressure, std::vector<DerivedRecipe>{R::Ehi01km});
  EXPECT_TRUE(f.sbcape_jkg && f.sbcin_jkg && f.sblcl_m && f.srh_01km_m2s2 && f.ehi_01km);
  // Clears the five expected outputs in a copy and compares the rest with a default object, so a
  // recipe that fills any further field fails here.
  DerivedComputedFields others = f;
  others.sbcape_jkg.reset();
  others.sbcin_jkg.reset();
  others.sblcl_m.reset();
  others.srh_01km_m2s2.reset();
  others.ehi_01km.reset();
  EXPECT_EQ(others, DerivedComputedFields{});

  const std::size_t n = p.surface.nx * p.surface.ny;
  ASSERT_EQ(f.ehi_01km->size(), n);
  std::size_t unstable = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double cape = (*f.sbcape_jkg)[i], srh = (*f.srh_01km_m2s2)[i];
    if (std::isnan(cape) || std::isnan(srh)) {
      // Missing input must stay missing in the result. These cells need their own branch because
      // EXPECT_DOUBLE_EQ fails whenever a side is NaN.
      EXPECT_TRUE(std::isnan((*f.ehi_01km)[i])) << i;
      continue;
    }
    // For example, CAPE 2000 with helicity 160 gives 320000 / 160000 = 2.
    EXPECT_DOUBLE_EQ((*f.ehi_01km)[i], cape * srh / 160000.0) << i;
    if (cape > 500.0) ++unstable;
  }
  // The fixture's warm sector is unstable: the identity is checked on real numbers.
  EXPECT_GT(unstable, n / 20);
}

TEST(DerivedOnHrrrPair, StpReadsTheShearInMetresPerSecondAndShowsItInKnots) {
  const Pair& p = hrrr_pair();
  const auto f = compute_derived_fields_generic(p.surface, p.pressure, std::vector<DerivedRecipe>{R::StpFixed});
  ASSERT_TRUE(f.stp_fixed && f.shear_06km_kt);
  const std::uint64_t nx = p.surface.nx, ny = p.surface.ny;
  const auto heights = ombrix_products::gridded::compute_height_agl_3d(p.surface, p.pressure, nx, ny,
                                                                       {nx, ny, p.pressure.nz()});
  // Recomputes the shear in m/s from the same winds and heights, as a reference for both the knots
  // field and the STP input.
  const auto shear_ms = ombrix_calc::derived::compute_shear_06km(
      {p.pressure.u_ms_3d, p.pressure.v_ms_3d, heights, nx, ny, p.pressure.nz()});
  ASSERT_TRUE(shear_ms.ok());
  // Takes the m/s shear; a knots value here would be about 1.94 times too large.
  const auto stp = ombrix_calc::severe::compute_stp_fixed(
      {*f.sbcape_jkg, *f.sblcl_m, *f.srh_01km_m2s2, shear_ms.value(), nx, ny});
  ASSERT_TRUE(stp.ok());
  double fastest_kt = 0.0;
  for (std::size_t i = 0; i < nx * ny; ++i) {
    // 10 m/s must show as 19.438445 kt. A NaN on either side fails too, so every cell needs a
    // shear value.
    EXPECT_NEAR((*f.shear_06km_kt)[i], shear_ms.value()[i] * 1.9438445, 1e-9) << i;
    // Exact equality, since the same inputs should give the same result; the second arm is needed
    // because NaN never equals itself.
    EXPECT_TRUE((*f.stp_fixed)[i] == stp.value()[i] || (std::isnan((*f.stp_fixed)[i]) && std::isnan(stp.value()[i])));
    fastest_kt = std::max(fastest_kt, (*f.shear_06km_kt)[i]);
  }
  EXPECT_GT(fastest_kt, 20.0);  // the jet aloft gives real shear
}

TEST(DerivedOnHrrrPair, NoLevelsFailsVolumeRecipesButNotTheTwoMetreOnes) {
  const Pair& p = hrrr_pair();
  PressureFields no_levels = p.pressure;
  // Only the level list is emptied; the 3-D arrays keep their data, so the failure comes from the
  // level count.
  no_levels.pressure_levels_hpa.clear();
  for (const R::Id id : {R::Sbcape, R::Srh03km, R::LapseRate700500}) {
    try {
      (void)compute_derived_fields_generic(p.surface, no_levels, std::vector<DerivedRecipe>{id});
      // Non-fatal, so the remaining recipes are still tried.
      ADD_FAILURE() << "computed " << DerivedRecipe(id).slug() << " without levels";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "length mismatch for nz: expected 1, got 0");
    }
  }
  // Needs surface fields alone, so the empty level list must not stop it.
  const auto vpd = compute_derived_fields_generic(p.surface, no_levels, std::vector<DerivedRecipe>{R::Vpd2m});
  ASSERT_TRUE(vpd.vpd_2m_hpa.has_value());
  EXPECT_EQ(vpd.vpd_2m_hpa->size(), p.surface.nx * p.surface.ny);
}

// The fixture's pressure file lacks specific humidity at 700 hPa, so the volume holds no 700 hPa
// level and has no per-cell pressures to interpolate with: 700 hPa advection fails with its text,
// 850 hPa is computed.
TEST(DerivedOnHrrrPair, AdvectionOnTheDecodedLevels) {
  const Pair& p = hrrr_pair();
  // Fatal on mismatch, because both cases below depend on 850 hPa being present and 700 hPa
  // absent.
  ASSERT_EQ(p.pressure.pressure_levels_hpa, (std::vector<double>{1000.0, 850.0, 500.0, 300.0}));
  try {
    (void)compute_derived_fields_generic(p.surface, p.pressure,
                                         std::vector<DerivedRecipe>{R::TemperatureAdvection700mb});
    ADD_FAILURE() << "700 hPa advection without a 700 hPa level";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "missing 700 mb temperature slice in HRRR pressure bundle");
  }
  const auto f =
      compute_derived_fields_generic(p.surface, p.pressure, std::vector<DerivedRecipe>{R::TemperatureAdvection850mb});
  std::size_t finite = 0;
  double largest = 0.0;
  for (const double v : *f.temperature_advection_850mb_cph) {
    if (!std::isfinite(v)) continue;
    ++finite;
    // The magnitude is taken so that cooling counts as much as warming. The bounds below also
    // catch a unit slip: 5 degrees per hour left per second would be about 0.0014, under the lower
    // bound.
    largest = std::max(largest, std::abs(v));
  }
  // Non-finite cells were skipped above, so this demands a value in every cell, grid edges
  // included.
  EXPECT_EQ(finite, p.surface.nx * p.surface.ny);
  // A front of a few degrees per hundred km moving at tens of km/h: a few degrees per hour at
  // most, never zero everywhere.
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(largest, 20.0);
}

}  // namespace
