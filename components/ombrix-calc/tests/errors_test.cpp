// Every CalcError text, and the order in which the entry points check lengths.
#include "grid_fixture.hpp"
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_calc/windowed.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix_calc;
using ombrix_calc::testing::GridFixture;

namespace {

// A success becomes "no error", so a check that wrongly passes shows up as a plain text difference
// and error() is not called on a good result.
template <class T>
std::string error_text(const error::Result<T>& r) {
  return r.ok() ? std::string("no error") : r.error().to_string();
}

}  // namespace

TEST(CalcErrorDisplay, EveryVariantHasItsText) {
  using error::CalcError;
  // The braces give the field, the expected length and then the actual one. Swapping the two
  // numbers would still compile, and the unequal 12 and 11 expose it.
  EXPECT_EQ(CalcError(error::LengthMismatch{"t2_k", 12, 11}).to_string(), "length mismatch for t2_k: expected 12, got 11");
  EXPECT_EQ(CalcError(error::EmptyWindowInputs{"max"}).to_string(), "max requires at least one input field");
  EXPECT_EQ(CalcError(error::InvalidStormMotionPair{}).to_string(),
            "storm_u and storm_v must either both be provided or both be omitted");
  EXPECT_EQ(CalcError(error::Calcora{"boom"}).to_string(), "calcora error: boom");
}

// With 10 x 10 cells and 30 levels, pressure may hold 30 or 3000 values. A list of 31 fits
// neither, and the message quotes the full volume size, 3000, not 30.
TEST(CapeCinChecks, PressureMayBePerLevelOrPerCellAndIsReportedAsAVolume) {
  GridFixture g(10, 10);
  g.nz = 30;
  const std::vector<double> thirty(30, 85000.0), thirty_one(31, 85000.0), full(3000, 85000.0);
  const std::vector<double> vol(3000, 0.0), grid(100, 0.0);
  const SurfaceInputs sfc{grid, grid, grid, grid, grid};
  // Only the pressure list varies between runs; the other fields are zeros of the right length, so
  // the outcome depends on the pressure length alone.
  auto run = [&](const std::vector<double>& p) {
    return severe::compute_cape_cin(10, 10, VolumeInputs{p, vol, vol, vol, vol, vol, 30}, sfc, "sb", std::nullopt);
  };
  EXPECT_EQ(error_text(run(thirty_one)), "length mismatch for pressure_pa: expected 3000, got 31");
  // Only acceptance is checked here, since a column of zeros has no CAPE worth comparing.
  EXPECT_TRUE(run(thirty).ok());
  EXPECT_TRUE(run(full).ok());

  const std::vector<double> short_vol(2999, 0.0), short_grid(99, 0.0);
  // The short list is the last of the six volume vectors, so the five before it, including the
  // per-level pressure, must have passed.
  const auto bad_v = severe::compute_cape_cin(10, 10, VolumeInputs{thirty, vol, vol, vol, vol, short_vol, 30}, sfc,
                                              "sb", std::nullopt);
  EXPECT_EQ(error_text(bad_v), "length mismatch for v_ms: expected 3000, got 2999");
  // Both wind members are short, and the one that comes first, u10_ms, is the one reported.
  const SurfaceInputs bad_sfc{grid, grid, grid, short_grid, short_grid};
  const auto bad_u10 = severe::compute_cape_cin(10, 10, VolumeInputs{thirty, vol, vol, vol, vol, vol, 30}, bad_sfc,
                                                "sb", std::nullopt);
  EXPECT_EQ(error_text(bad_u10), "length mismatch for u10_ms: expected 100, got 99");
  // A height cap that is not a number is refused as an error, not thrown.
  const auto nan_cap = severe::compute_cape_cin(10, 10, VolumeInputs{thirty, vol, vol, vol, vol, vol, 30}, sfc,
                                                "sb", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(error_text(nan_cap), "calcora error: compute_cape_cin_with_pressure_levels: the height cap is not finite");
}

TEST(DerivedChecks, FirstMismatchInTheFixedOrderWins) {
  const std::vector<double> four(4, 1.0), three(3, 1.0);
  EXPECT_EQ(error_text(derived::compute_ehi_01km(2, 2, four, three)), "length mismatch for srh: expected 4, got 3");
  // Both lists are short here and cape_jkg is named, whereas the line above has a good first list
  // and so reaches srh.
  EXPECT_EQ(error_text(derived::compute_ehi_03km(2, 2, three, three)), "length mismatch for cape_jkg: expected 4, got 3");

  GridFixture g(2, 2);
  VolumeInputs vol = g.volume();
  // The fixture has 16 levels of 4 cells, 64 values. Dropping one leaves 63, which is neither 16
  // nor 64, so this list can stand in as a bad humidity, pressure or height; only its length
  // matters.
  const std::vector<double> short_q(g.q.begin(), g.q.end() - 1);
  vol.qvapor_kgkg = short_q;
  SurfaceInputs sfc = g.surface();
  sfc.psfc_pa = three;
  // The volume is checked before the surface, and every member even when unused.
  EXPECT_EQ(error_text(derived::compute_lapse_rate_0_3km(2, 2, vol, sfc)),
            "length mismatch for qvapor_kgkg: expected 64, got 63");
  // With an intact volume the same faulty surface is now reached, so its short psfc_pa is
  // reported.
  EXPECT_EQ(error_text(derived::compute_lifted_index(2, 2, g.volume(), sfc)),
            "length mismatch for psfc_pa: expected 4, got 3");
  // A pressure list that is neither one per level nor one per cell is refused, named by the volume.
  VolumeInputs odd_pressure = g.volume();
  odd_pressure.pressure_pa = short_q;
  EXPECT_EQ(error_text(derived::compute_lapse_rate_700_500(2, 2, odd_pressure, g.surface())),
            "length mismatch for pressure_pa: expected 64, got 63");
  // The surface pressure says which levels lie below the ground.
  EXPECT_EQ(error_text(derived::compute_lapse_rate_700_500(2, 2, g.volume(), sfc)),
            "length mismatch for psfc_pa: expected 4, got 3");

  // Both wind entry points below must refuse the same short height list, although they compute
  // different quantities.
  WindVolumeInputs wind = g.wind();
  wind.height_agl_3d_m = short_q;
  EXPECT_EQ(error_text(derived::compute_srh_01km(wind)), "length mismatch for height_agl_3d_m: expected 64, got 63");
  EXPECT_EQ(error_text(derived::compute_shear_06km(wind)), "length mismatch for height_agl_3d_m: expected 64, got 63");
  EXPECT_EQ(error_text(derived::compute_temperature_advection_850mb({four, three, four, 2, 2, 1.0, 1.0})),
            "length mismatch for u_2d_ms: expected 4, got 3");
}

TEST(CompositeChecks, SliceNamesInOrder) {
  // Each call passes a 3 x 2 grid, so 6 values fit and 5 do not.
  const std::vector<double> ok(6, 1.0), bad(5, 1.0);
  // The third and fourth lists are both short, and the third is named. The calls below move the
  // fault to the last or first list to pin down the names at both ends.
  EXPECT_EQ(error_text(severe::compute_stp_fixed({ok, ok, bad, bad, 3, 2})),
            "length mismatch for srh_1km_m2s2: expected 6, got 5");
  EXPECT_EQ(error_text(severe::compute_stp_effective({ok, ok, ok, ok, bad, 3, 2})),
            "length mismatch for effective_bulk_wind_difference_ms: expected 6, got 5");
  EXPECT_EQ(error_text(severe::compute_scp_effective({bad, ok, ok, 3, 2})),
            "length mismatch for mucape_jkg: expected 6, got 5");
  EXPECT_EQ(error_text(severe::compute_scp_ehi({ok, ok, ok, ok, bad, 3, 2})),
            "length mismatch for ehi_srh_m2s2: expected 6, got 5");
}

TEST(WindowChecks, EmptyListsAndWrongLengths) {
  // An empty list has no field to name, so the message names the operation instead.
  EXPECT_EQ(error_text(windowed::max_window_fields(2, 2, {})), "max requires at least one input field");
  EXPECT_EQ(error_text(windowed::sum_window_fields(2, 2, {})), "sum requires at least one input field");
  const std::vector<double> good(4, 1.0), bad(5, 1.0);
  // The good field comes first, so the error proves that checking goes on past the first entry.
  // Both operations report the shared name window_field, not the position in the list.
  const std::vector<Slice> fields{good, bad};
  EXPECT_EQ(error_text(windowed::max_window_fields(2, 2, fields)), "length mismatch for window_field: expected 4, got 5");
  EXPECT_EQ(error_text(windowed::sum_window_fields(2, 2, fields)), "length mismatch for window_field: expected 4, got 5");
}
