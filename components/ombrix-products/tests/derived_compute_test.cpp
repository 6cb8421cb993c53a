/*
 * Small synthetic surface and pressure grids are run through the derived-field computations, and
 * the tests check which members come back filled, their values and the error texts. One builder
 * makes a moist, sheared column for parcels, shear and composites; the other makes a
 * latitude/longitude grid of zeros in which the advection tests overwrite one level. Volumes are
 * stored level by level, so cell i of level k sits at k * nx * ny + i, and the hand-written
 * offsets depend on that. Results are records of optional grids, which present() turns into names,
 * while failures arrive as exceptions whose text error_text() returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"

namespace {

using namespace ombrix_products::derived;
using ombrix_products::gridded::PressureFields;
using ombrix_products::gridded::SurfaceFields;
using ombrix_products::gridded::VolumeList;
using R = DerivedRecipe;

// Stands for an unusable pressure in the interpolation test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A warm, moist, sheared column over every cell of an nx x ny grid around 35N 97W, levels 1000
// to 100 hPa every 50 hPa; cells differ a little so that no two columns are the same.
struct Column {
  SurfaceFields surface;
  PressureFields pressure;
};

// The default 3 x 2 grid has six cells, and some tests below write that 6 out, so changing the
// defaults means changing them too.
Column sheared_column(std::size_t nx = 3, std::size_t ny = 2) {
  Column c;
  SurfaceFields& s = c.surface;
  s.nx = nx;
  s.ny = ny;
  const std::size_t n = nx * ny;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      // Latitude falls as j grows, so row 0 is the northernmost.
      s.lat_deg.push_back(35.0 - 0.03 * static_cast<double>(j));
      s.lon_deg.push_back(-97.0 + 0.03 * static_cast<double>(i));
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double d = static_cast<double>(k);
    // Surface pressure starts at 995 hPa and falls by 0.2 hPa per cell, which puts the 1000 hPa
    // level below the ground in these columns.
    s.psfc_pa.push_back(99500.0 - 20.0 * d);
    s.orog_m.push_back(120.0 + 5.0 * d);
    s.t2_k.push_back(302.0 + 0.2 * d);
    s.q2_kgkg.push_back(0.0155);
    s.u10_ms.push_back(3.0);
    s.v10_ms.push_back(7.0 - 0.1 * d);
  }
  PressureFields& p = c.pressure;
  // Steps of 50 are exact in a double, so the loop does reach 100 and gives 19 levels, highest
  // pressure first.
  for (double level = 1000.0; level >= 100.0; level -= 50.0) p.pressure_levels_hpa.push_back(level);
  for (const double level : p.pressure_levels_hpa) {
    // Standard-atmosphere height of the level. At 1000 hPa it is about 111 m, below the 120 m
    // terrain of cell 0, so the fixture also exercises the clamping of heights to the ground.
    const double z = 44330.8 * (1.0 - std::pow(level / 1013.25, 0.190263));
    for (std::size_t k = 0; k < n; ++k) {
      const double d = static_cast<double>(k);
      p.gh_m_3d.push_back(z);
      // Cools by 7.2 degrees per km until the floor of -62, which cell 0 reaches near 12.6 km;
      // above that the column is isothermal.
      p.temperature_c_3d.push_back(std::max(29.0 + 0.2 * d - 7.2 * z / 1000.0, -62.0));
      p.qvapor_kgkg_3d.push_back(0.015 * std::exp(-z / 2200.0));
      // Gains 5 m/s per km up to 9 km and then stays at 48 m/s, which supplies the deep-layer
      // shear.
      p.u_ms_3d.push_back(3.0 + 5.0 * std::min(z, 9000.0) / 1000.0);
      p.v_ms_3d.push_back(7.0 + (0.5 + 0.05 * d) * std::min(z, 3000.0) / 1000.0 - std::max(0.0, z - 3000.0) / 1000.0);
    }
  }
  return c;
}

// Which members a record holds, by name.
std::vector<std::string> present(const DerivedComputedFields& f) {
  // Names come out in the order of the add() calls, not in the order of the request, so expected
  // lists must follow it: a request for BulkShear01km before LiftedIndex still lists
  // lifted_index_c first.
  std::vector<std::string> names;
  const auto add = [&](const char* name, const std::optional<Grid>& g) {
    if (g) names.emplace_back(name);
  };
  add("sbcape_jkg", f.sbcape_jkg);
  add("sbcin_jkg", f.sbcin_jkg);
  add("sblcl_m", f.sblcl_m);
  add("mlcape_jkg", f.mlcape_jkg);
  add("mlcin_jkg", f.mlcin_jkg);
  add("mucape_jkg", f.mucape_jkg);
  add("mucin_jkg", f.mucin_jkg);
  add("theta_e_2m_k", f.theta_e_2m_k);
  add("vpd_2m_hpa", f.vpd_2m_hpa);
  add("dewpoint_depression_2m_c", f.dewpoint_depression_2m_c);
  add("wetbulb_2m_c", f.wetbulb_2m_c);
  add("fire_weather_composite", f.fire_weather_composite);
  add("apparent_temperature_2m_c", f.apparent_temperature_2m_c);
  add("heat_index_2m_c", f.heat_index_2m_c);
  add("wind_chill_2m_c", f.wind_chill_2m_c);
  add("surface_u10_ms", f.surface_u10_ms);
  add("surface_v10_ms", f.surface_v10_ms);
  add("lifted_index_c", f.lifted_index_c);
  add("lapse_rate_700_500_cpkm", f.lapse_rate_700_500_cpkm);
  add("lapse_rate_0_3km_cpkm", f.lapse_rate_0_3km_cpkm);
  add("shear_01km_kt", f.shear_01km_kt);
  add("shear_06km_kt", f.shear_06km_kt);
  add("srh_01km_m2s2", f.srh_01km_m2s2);
  add("srh_03km_m2s2", f.srh_03km_m2s2);
  add("ehi_01km", f.ehi_01km);
  add("ehi_03km", f.ehi_03km);
  add("stp_fixed", f.stp_fixed);
  add("scp_mu_03km_06km_proxy", f.scp_mu_03km_06km_proxy);
  add("temperature_advection_700mb_cph", f.temperature_advection_700mb_cph);
  add("temperature_advection_850mb_cph", f.temperature_advection_850mb_cph);
  return names;
}

using Names = std::vector<std::string>;

// Returns a marker text when nothing is thrown, so a call that wrongly succeeds shows up as a
// plain text mismatch. Exceptions not derived from std::exception pass through.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A composite also fills the grids it was built from: Ehi01km brings the surface parcel and the
// 0-1 km helicity with it. CAPE and CIN of a parcel come as a pair even if one was asked for, a
// repeated recipe changes nothing, and the ECAPE recipes fill no member. Comparing whole lists
// catches extra members as well as absent ones.
TEST(DerivedCompute, EachRecipeListFillsExactlyItsMembers) {
  const Column c = sheared_column();
  const struct {
    std::vector<DerivedRecipe> recipes;
    Names members;
  } cases[] = {
      {{R::Sbecape, R::EcapeStp, R::MuEcapeNativeCapeRatio}, {}},
      {{R::Ehi01km}, {"sbcape_jkg", "sbcin_jkg", "sblcl_m", "srh_01km_m2s2", "ehi_01km"}},
      {{R::StpFixed, R::StpFixed},
       {"sbcape_jkg", "sbcin_jkg", "sblcl_m", "shear_06km_kt", "srh_01km_m2s2", "stp_fixed"}},
      {{R::ScpMu03km06kmProxy},
       {"mucape_jkg", "mucin_jkg", "shear_06km_kt", "srh_03km_m2s2", "scp_mu_03km_06km_proxy"}},
      {{R::Mlcin, R::LapseRate700500}, {"mlcape_jkg", "mlcin_jkg", "lapse_rate_700_500_cpkm"}},
      {{R::ThetaE2m10mWinds, R::ApparentTemperature2m},
       {"theta_e_2m_k", "apparent_temperature_2m_c", "surface_u10_ms", "surface_v10_ms"}},
      {{R::BulkShear01km, R::LiftedIndex, R::LapseRate03km},
       {"lifted_index_c", "lapse_rate_0_3km_cpkm", "shear_01km_kt"}},
  };
  for (const auto& k : cases) {
    const DerivedComputedFields f = compute_derived_fields_generic(c.surface, c.pressure, k.recipes);
    EXPECT_EQ(present(f), k.members) << (k.recipes.empty() ? "" : std::string(k.recipes[0].slug()));
  }
}

TEST(DerivedCompute, CompositesReadTheGridsTheyAreShownWith) {
  const Column c = sheared_column();
  const auto f = compute_derived_fields_generic(c.surface, c.pressure,
                                                std::vector<DerivedRecipe>{R::Ehi01km, R::Ehi03km, R::StpFixed,
                                                                           R::Srh03km, R::BulkShear06km});
  const std::size_t n = c.surface.nx * c.surface.ny;
  ASSERT_EQ(f.ehi_01km->size(), n);
  double cape_sum = 0.0, srh_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The composite must use the very grids returned beside it. For example, CAPE 2000 with
    // helicity 160 gives 2000 * 160 / 160000 = 2.
    EXPECT_DOUBLE_EQ((*f.ehi_01km)[i], (*f.sbcape_jkg)[i] * (*f.srh_01km_m2s2)[i] / 160000.0) << i;
    EXPECT_DOUBLE_EQ((*f.ehi_03km)[i], (*f.sbcape_jkg)[i] * (*f.srh_03km_m2s2)[i] / 160000.0) << i;
    cape_sum += (*f.sbcape_jkg)[i];
    srh_sum += (*f.srh_01km_m2s2)[i];
  }
  // A column with no instability or no helicity would make the identity above say nothing.
  EXPECT_GT(cape_sum / static_cast<double>(n), 500.0);
  EXPECT_GT(srh_sum / static_cast<double>(n), 20.0);

  // The shear is shown in knots; the STP reads it in m/s.
  const auto shear_ms = ombrix_calc::derived::compute_shear_06km(
      {c.pressure.u_ms_3d, c.pressure.v_ms_3d, [&] {
         Grid h;
         for (std::size_t k = 0; k < c.pressure.gh_m_3d.size(); ++k) {
           // k % n picks the cell's terrain for any level of the volume. Levels below the ground
           // become 0 instead of negative.
           h.push_back(std::max(c.pressure.gh_m_3d[k] - c.surface.orog_m[k % n], 0.0));
         }
         // Keeps heights strictly rising by at least 1 m per level, so two levels both clamped to
         // 0 become 0 and 1. It starts at n because the first level has none beneath it, and runs
         // upwards so that each step sees the already corrected level below.
         for (std::size_t k = n; k < h.size(); ++k) h[k] = std::max(h[k], h[k - n] + 1.0);
         return h;
       }(), c.surface.nx, c.surface.ny, c.pressure.nz()});
  ASSERT_TRUE(shear_ms.ok());
  const auto stp = ombrix_calc::severe::compute_stp_fixed(
      {*f.sbcape_jkg, *f.sblcl_m, *f.srh_01km_m2s2, shear_ms.value(), c.surface.nx, c.surface.ny});
  ASSERT_TRUE(stp.ok());
  for (std::size_t i = 0; i < n; ++i) {
    // The knots grid gets a small tolerance for the rounding of the conversion, while the STP is
    // held to a few units in the last place.
    EXPECT_NEAR((*f.shear_06km_kt)[i], shear_ms.value()[i] * 1.9438445, 1e-9) << i;
    EXPECT_DOUBLE_EQ((*f.stp_fixed)[i], stp.value()[i]) << i;
  }
}

// Parcels and column indices read one pressure per level: the result is the same as from a full
// per-cell volume.
TEST(DerivedCompute, LevelPressuresGiveTheSameParcelsAsAPressureVolume) {
  Column c = sheared_column();
  const std::vector<DerivedRecipe> recipes{R::Sbcape, R::Mucape, R::Mlcape, R::LiftedIndex, R::LapseRate700500,
                                           R::LapseRate03km};
  const auto by_level = compute_derived_fields_generic(c.surface, c.pressure, recipes);
  VolumeList volume;
  // Repeats each level's pressure for the six cells, level by level, and turns hPa into Pa: 1000
  // becomes 100000.
  for (const double level : c.pressure.pressure_levels_hpa) volume.insert(volume.end(), 6, level * 100.0);
  c.pressure.pressure_3d_pa = volume;
  const auto by_cell = compute_derived_fields_generic(c.surface, c.pressure, recipes);
  // Compares the records exactly, with no tolerance, so both pressure layouts have to lead to the
  // same arithmetic.
  EXPECT_EQ(by_level, by_cell);
}

// Computing the heights above ground into the geopotential heights' storage changes no field, and
// leaves that storage holding the heights above ground.
TEST(DerivedCompute, HeightsTakenFromTheVolumeGiveTheSameFields) {
  Column c = sheared_column();
  const std::vector<DerivedRecipe> recipes{R::Sbcape, R::Mlcape, R::LiftedIndex, R::LapseRate03km, R::Srh01km,
                                           R::BulkShear06km, R::StpFixed, R::TemperatureAdvection850mb};
  // This run and the reference heights below must come before the taking call, which overwrites
  // the geopotential heights both of them read.
  const auto copied = compute_derived_fields_generic(c.surface, c.pressure, recipes);
  const auto above_ground = ombrix_products::gridded::compute_height_agl_3d(
      c.surface, c.pressure, c.surface.nx, c.surface.ny, {c.surface.nx, c.surface.ny, c.pressure.nz()});
  const auto taken = compute_derived_fields_taking_heights(c.surface, c.pressure, recipes);
  EXPECT_EQ(taken, copied);
  EXPECT_EQ(c.pressure.gh_m_3d, above_ground);
}

// Without terrain the heights are measured from each column's lowest height, never from sea level.
TEST(DerivedCompute, MissingTerrainMeasuresHeightsFromTheColumnBottom) {
  Column c = sheared_column();
  const std::size_t n = 6;
  Column with_terrain = c;
  // The reference gets terrain equal to its first level, the lowest one, so its heights above
  // ground start at 0 in each column.
  for (std::size_t i = 0; i < n; ++i) with_terrain.surface.orog_m[i] = c.pressure.gh_m_3d[i];
  c.surface.orog_missing = true;
  // The zeros make a mistake visible: if they were used as terrain, heights would start near 111 m
  // instead of 0 and the layers would shift.
  std::fill(c.surface.orog_m.begin(), c.surface.orog_m.end(), 0.0);
  const std::vector<DerivedRecipe> recipes{R::Srh01km, R::BulkShear01km};
  EXPECT_EQ(compute_derived_fields_generic(c.surface, c.pressure, recipes),
            compute_derived_fields_generic(with_terrain.surface, with_terrain.pressure, recipes));
}

TEST(DerivedCompute, BadShapesAndMissingLevelsFailWithTheirTexts) {
  Column c = sheared_column();
  SurfaceFields empty = c.surface;
  empty.nx = 0;
  EXPECT_EQ(error_text([&] { compute_derived_fields_generic(empty, c.pressure, std::vector<DerivedRecipe>{R::Sbcape}); }),
            "invalid grid shape: nx=0, ny=2");

  // A pressure set without levels must be refused by parcel, shear and lifted-index recipes alike,
  // with the same text.
  PressureFields no_levels;
  for (const R::Id id : {R::Sbcape, R::BulkShear06km, R::LiftedIndex}) {
    EXPECT_EQ(error_text([&] { compute_derived_fields_generic(c.surface, no_levels, std::vector<DerivedRecipe>{id}); }),
              "length mismatch for nz: expected 1, got 0");
  }
  // A recipe that reads just the surface grids still succeeds with no pressure levels at all.
  const auto vpd = compute_derived_fields_generic(c.surface, no_levels, std::vector<DerivedRecipe>{R::Vpd2m});
  EXPECT_EQ(present(vpd), Names{"vpd_2m_hpa"});

  // A short volume is the calculation's own length error, passed on.
  PressureFields short_volume = c.pressure;
  // One value fewer than nx * ny * nz is enough to trigger the error.
  short_volume.temperature_c_3d.pop_back();
  // Looks for a fragment only, since the rest of the text belongs to the calculation library.
  EXPECT_NE(error_text([&] {
              compute_derived_fields_generic(c.surface, short_volume, std::vector<DerivedRecipe>{R::Sbcape});
            }).find("length mismatch for"),
            std::string::npos);
}

// A pressure set of two levels over an nx x ny latitude/longitude grid, for advection.
Column advection_grid(std::vector<double> lats, std::vector<double> lons, std::vector<double> levels) {
  Column c;
  c.surface.nx = lons.size();
  c.surface.ny = lats.size();
  c.surface.projection = ombrix_core::grid_projection::LatitudeLongitude{};
  for (const double lat : lats) {
    for (const double lon : lons) {
      c.surface.lat_deg.push_back(lat);
      c.surface.lon_deg.push_back(lon);
    }
  }
  c.pressure.pressure_levels_hpa = std::move(levels);
  // nz is read from the member, because levels has been moved from by now.
  const std::size_t n = c.surface.nx * c.surface.ny, nz = c.pressure.pressure_levels_hpa.size();
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      c.pressure.temperature_c_3d.push_back(0.0);
      c.pressure.u_ms_3d.push_back(0.0);
      c.pressure.v_ms_3d.push_back(0.0);
    }
  }
  return c;
}

TEST(DerivedCompute, AdvectionFollowsTheWindAndEachRowsSpacing) {
  // Warmer to the east by 1 degree C per degree of longitude, a 10 m/s westerly on 700 hPa: cold
  // advection of 10 / dx(row) per second, dx shrinking with the cosine of each row's latitude.
  Column c = advection_grid({60.0, 30.0, 0.0}, {-2.0, -1.0, 0.0, 1.0, 2.0}, {850.0, 700.2});
  const std::size_t n = 15;
  for (std::size_t k = 0; k < n; ++k) {
    // The offset n writes into the second level. The 850 hPa level stays at zero, so reading the
    // wrong slice would give no advection at all.
    c.pressure.temperature_c_3d[n + k] = c.surface.lon_deg[k];
    c.pressure.u_ms_3d[n + k] = 10.0;
  }
  const auto f = compute_derived_fields_generic(c.surface, c.pressure, std::vector<DerivedRecipe>{R::TemperatureAdvection700mb});
  const double degree_m = 6'371'000.0 * M_PI / 180.0;
  for (std::size_t j = 0; j < 3; ++j) {
    const double lat = c.surface.lat_deg[j * 5];
    // The chord of one degree along a parallel, as the haversine distance measures it.
    const double dx = 2.0 * 6'371'000.0 * std::asin(std::cos(lat * M_PI / 180.0) * std::sin(M_PI / 360.0));
    for (std::size_t i = 0; i < 5; ++i) {
      // At 60N one degree is about 55.6 km, giving -10 / 55597 * 3600, or about -0.65 degrees C
      // per hour; at the equator it is about -0.32. Temperature is linear in longitude, so the
      // edge columns must give the same value as the inner ones.
      EXPECT_NEAR((*f.temperature_advection_700mb_cph)[j * 5 + i], -10.0 / dx * 3600.0, 1e-9) << j << "," << i;
    }
    // Checks the test's own spacing against the plain cosine rule, so that an error in the formula
    // above does not go unnoticed.
    EXPECT_NEAR(dx / degree_m, std::cos(lat * M_PI / 180.0), 1e-4);
  }

  // Warmer to the south with a southerly wind (v > 0): warm advection, positive.
  Column s = advection_grid({40.0, 39.0, 38.0}, {-100.0, -99.0, -98.0}, {850.0, 700.0});
  for (std::size_t k = 0; k < 9; ++k) {
    // Rows run from north to south, so temperature rises with the row index while v points the
    // opposite way. A sign slip in the row direction would turn the expected +0.32 degrees C per
    // hour negative.
    s.pressure.temperature_c_3d[9 + k] = -s.surface.lat_deg[k];
    s.pressure.v_ms_3d[9 + k] = 10.0;
  }
  const auto warm = compute_derived_fields_generic(s.surface, s.pressure, std::vector<DerivedRecipe>{R::TemperatureAdvection700mb});
  for (const double v : *warm.temperature_advection_700mb_cph) EXPECT_NEAR(v, 10.0 / degree_m * 3600.0, 1e-9);
}

TEST(DerivedCompute, AdvectionNeedsItsLevelAndASpacing) {
  // 700 hPa lies between these levels, but without per-cell pressures there is nothing to
  // interpolate with, so the level counts as absent.
  Column c = advection_grid({40.0, 39.0}, {-100.0, -99.0}, {850.0, 650.0});
  const std::vector<DerivedRecipe> at700{R::TemperatureAdvection700mb};
  EXPECT_EQ(error_text([&] { compute_derived_fields_generic(c.surface, c.pressure, at700); }),
            "missing 700 mb temperature slice in HRRR pressure bundle");
  // 850 is there.
  EXPECT_NO_THROW(compute_derived_fields_generic(c.surface, c.pressure,
                                                 std::vector<DerivedRecipe>{R::TemperatureAdvection850mb}));

  // A single row has no north-south neighbour, and its three points fall short of the four that a
  // 2 x 2 grid has.
  const Column one_row = advection_grid({40.0}, {-100.0, -99.0, -98.0}, {700.0});
  EXPECT_EQ(error_text([&] { compute_derived_fields_generic(one_row.surface, one_row.pressure, at700); }),
            "length mismatch for grid_spacing: expected 4, got 3");
  // Four points satisfy the count, but they all coincide, so neither direction yields a usable
  // distance.
  const Column same_point = advection_grid({40.0, 40.0}, {-100.0, -100.0}, {700.0});
  EXPECT_EQ(error_text([&] { compute_derived_fields_generic(same_point.surface, same_point.pressure, at700); }),
            "length mismatch for grid_spacing: expected 2, got 0");
}

TEST(PressureLevelSlice, TakesTheLevelOrInterpolatesInLogPressure) {
  PressureFields p;
  p.pressure_levels_hpa = {750.0, 650.0};
  // Two levels of three cells: the first three values belong to 750 hPa, the rest to 650.
  const Grid volume{10.0, 20.0, 30.0, /* 650 */ 0.0, 40.0, 50.0};
  // Neither level is 700 hPa and there are no per-cell pressures.
  EXPECT_FALSE(pressure_level_slice_or_interp(p, volume, 3, 700.0).has_value());
  // A request 0.2 hPa off a stored level returns that level's values unchanged, with no need for
  // per-cell pressures.
  EXPECT_EQ(pressure_level_slice_or_interp(p, volume, 3, 650.2), (Grid{0.0, 40.0, 50.0}));

  // Per-cell pressures are in Pa while the requested level is in hPa. The third cell gets NaN
  // below and a negative value above, so it has nothing to interpolate between.
  p.pressure_3d_pa = VolumeList{75000.0, 75000.0, kNaN, 65000.0, 65000.0, -1.0};
  const auto at700 = pressure_level_slice_or_interp(p, volume, 3, 700.0);
  ASSERT_TRUE(at700.has_value());
  // About 0.482, which gives roughly 5.18 in the first cell and 29.64 in the second. Halfway in
  // plain pressure would be 0.5.
  const double w = (std::log(700.0) - std::log(750.0)) / (std::log(650.0) - std::log(750.0));
  EXPECT_DOUBLE_EQ((*at700)[0], 10.0 + (0.0 - 10.0) * w);
  EXPECT_DOUBLE_EQ((*at700)[1], 20.0 + (40.0 - 20.0) * w);
  // An unusable cell becomes NaN by itself; the slice as a whole is still returned.
  EXPECT_TRUE(std::isnan((*at700)[2]));  // no usable pair of pressures
  EXPECT_NE(w, 0.5);                     // log weighting, not linear
  // Pressures that do not fill the volume: nothing to interpolate with.
  p.pressure_3d_pa->pop_back();
  EXPECT_FALSE(pressure_level_slice_or_interp(p, volume, 3, 700.0).has_value());
}

TEST(SurfaceOnlyDerived, FillsTheRequestedTwoMetreGridsAndRefusesVolumeRecipes) {
  const Column c = sheared_column();
  EXPECT_EQ(present(compute_surface_only_derived_fields(c.surface, std::vector<DerivedRecipe>{R::Vpd2m, R::HeatIndex2m})),
            (Names{"vpd_2m_hpa", "heat_index_2m_c"}));
  EXPECT_EQ(present(compute_surface_only_derived_fields(c.surface, std::vector<DerivedRecipe>{R::ThetaE2m10mWinds})),
            (Names{"theta_e_2m_k", "surface_u10_ms", "surface_v10_ms"}));
  // ECAPE recipes are accepted here and fill nothing, just as in the computation with a pressure
  // set.
  EXPECT_EQ(present(compute_surface_only_derived_fields(c.surface, std::vector<DerivedRecipe>{R::Sbecin, R::EcapeScp})),
            Names{});
  SurfaceFields empty = c.surface;
  empty.nx = 0;
  // The recipe check comes before the grid check.
  EXPECT_EQ(error_text([&] { compute_surface_only_derived_fields(empty, std::vector<DerivedRecipe>{R::Vpd2m, R::Mucin}); }),
            "surface-only derived compute received a pressure-dependent recipe");
  EXPECT_EQ(error_text([&] { compute_surface_only_derived_fields(empty, std::vector<DerivedRecipe>{R::Vpd2m}); }),
            "invalid grid shape: nx=0, ny=2");

  // The same grids as the computation with a pressure set.
  const std::vector<DerivedRecipe> all2m{R::ThetaE2m10mWinds, R::Vpd2m, R::DewpointDepression2m, R::Wetbulb2m,
                                         R::FireWeatherComposite, R::ApparentTemperature2m, R::HeatIndex2m,
                                         R::WindChill2m};
  // Holds the two entry points to identical results, so a change to a 2 m formula has to reach
  // both.
  EXPECT_EQ(compute_surface_only_derived_fields(c.surface, all2m),
            compute_derived_fields_generic(c.surface, c.pressure, all2m));
}

}  // namespace
