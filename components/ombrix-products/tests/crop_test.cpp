/*
 * Checks how a projected extent becomes a grid window and how that window is cut out of flat
 * arrays, from single fields up to a whole heavy-compute domain. The synthetic grids use
 * coordinates or values derived from the point's index, so expected windows and cuts can be worked
 * out by hand. Arrays are row-major, with levels one after another, and a window lists column
 * start, column end, row start and row end, with both ends excluded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/crop.hpp"

namespace ombrix_products::gridded {
namespace {

using Kind = ProjectedGridIntersection::Kind;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Projected coordinates of a grid whose point (row, column) sits at x = column, y = row.
struct Plane {
  std::vector<double> x, y;
  // Rows form the outer loop, so point (r, c) lands at index r * nx + c; with nx = 100, row 10 and
  // column 20 are at 1020.
  Plane(std::uint64_t nx, std::uint64_t ny) {
    for (std::uint64_t r = 0; r < ny; ++r) {
      for (std::uint64_t c = 0; c < nx; ++c) x.push_back(static_cast<double>(c)), y.push_back(static_cast<double>(r));
    }
  }
};

// An extent around one point only.
ProjectedExtent around(double column, double row) { return {column - 0.5, column + 0.5, row - 0.5, row + 0.5}; }

// Returns the exception's text, or "accepted" when nothing was thrown, so a test can demand an
// exact message or merely some refusal.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ProjectedCrop, ClassifiesTheInsidePointsIntoAPaddedWindow) {
  const Plane plane(100, 100);
  struct Case {
    const char* name;
    ProjectedExtent extent;
    std::uint64_t margin;
    ProjectedGridIntersection expected;
  };
  // For column 20 and margin 2 the window runs from 20 - 2 = 18 to 20 + 2 + 1 = 23, the end being
  // excluded. The extent 1 to 98 with margin 1 is Full because points on its edges count as
  // inside; without them, 2 to 97 would pad out to just 1 to 98.
  const std::vector<Case> cases = {
      {"one point at row 10, column 20", around(20, 10), 2, {Kind::Window, {18, 23, 8, 13}}},
      {"the corner point: no negative index", around(0, 0), 2, {Kind::Window, {0, 3, 0, 3}}},
      {"the far corner: clipped to the grid", around(99, 99), 2, {Kind::Window, {97, 100, 97, 100}}},
      {"every point", {-1, 100, -1, 100}, 0, {Kind::Full, {}}},
      {"padded out to all four edges", {1, 98, 1, 98}, 1, {Kind::Full, {}}},
      {"beside the grid", {200, 300, 0, 99}, 2, {Kind::Empty, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_projected_grid_intersection(100, 100, plane.x, plane.y, c.extent, c.margin), c.expected) << c.name;
  }

  // A NaN coordinate is never inside, even when its other coordinate is.
  Plane holes(100, 100);
  // Index 1020 is the one point inside the extent, and its y stays 10, so the NaN x alone must
  // turn the result into Empty.
  holes.x[10 * 100 + 20] = kNaN;
  EXPECT_EQ(classify_projected_grid_intersection(100, 100, holes.x, holes.y, around(20, 10), 2).kind, Kind::Empty);

  EXPECT_EQ(error_of([&] {
              classify_projected_grid_intersection(100, 100, std::span(plane.x).first(9999), plane.y, around(1, 1), 2);
            }),
            "projected crop inputs did not match surface grid size");
  // Zero columns make a grid of zero points, which the empty coordinate spans match, so the answer
  // is Empty and not a size error.
  EXPECT_EQ(classify_projected_grid_intersection(0, 5, {}, {}, around(1, 1), 2).kind, Kind::Empty);
}

TEST(ProjectedCrop, CutsRowsLevelsAndGrids) {
  std::vector<double> field(6 * 4);
  std::iota(field.begin(), field.end(), 0.0);  // value = row * 6 + column
  // Columns 1 to 3 of rows 2 and 3: the first value is 2 * 6 + 1 = 13 and the last 3 * 6 + 3 = 21.
  const GridWindow w{1, 4, 2, 4};
  EXPECT_EQ(crop_2d_values(field, 6, w), (std::vector<double>{13, 14, 15, 19, 20, 21}));

  std::vector<double> volume(field);
  // The second level is the first plus 100, so a value in the cut shows which level it came from.
  for (const double v : field) volume.push_back(100 + v);
  EXPECT_EQ(crop_3d_values(volume, 6, 4, 2, w), (VolumeList{13, 14, 15, 19, 20, 21, 113, 114, 115, 119, 120, 121}));

  // Windows and inputs that do not fit are refused, never read past the data.
  EXPECT_NE(error_of([&] { crop_2d_values(field, 6, {4, 7, 0, 1}); }), "accepted");
  EXPECT_NE(error_of([&] { crop_2d_values(field, 6, {0, 1, 3, 5}); }), "accepted");
  EXPECT_NE(error_of([&] { crop_2d_values(field, 6, {3, 2, 0, 1}); }), "accepted");
  // The window's last value, at index 21, still lies within these 23, yet they no longer make four
  // full rows of 6.
  EXPECT_NE(error_of([&] { crop_2d_values(std::span(field).first(23), 6, w); }), "accepted");
  // The volume holds 48 values, while three levels of 6 x 4 would need 72.
  EXPECT_NE(error_of([&] { crop_3d_values(volume, 6, 4, 3, w); }), "accepted");
  // UINT64_MAX * 4 * 2 does not fit in 64 bits, and the call must end in a refusal all the same.
  EXPECT_NE(error_of([&] { crop_3d_values(volume, UINT64_MAX, 4, 2, w); }), "accepted");

  const auto grid = ombrix_core::LatLonGrid::new_grid(6, 4, std::vector<float>(24, 40.f), std::vector<float>(24, -100.f));
  const auto cut = crop_latlon_grid(grid, w);
  EXPECT_EQ(cut.nx, 3u);
  EXPECT_EQ(cut.ny, 2u);
  try {
    crop_latlon_grid(grid, {2, 2, 0, 3});
    ADD_FAILURE() << "a window of zero width was accepted";
  } catch (const ombrix_core::OmbrixError& e) {
    EXPECT_EQ(e.display(), "invalid grid shape: nx=0, ny=3");
  }
}

// Latitude falls by one per row and longitude rises by one per column, so cropped coordinates
// reveal which rows and columns were kept. Of the optional native fields, native_pblh_m is set and
// native_sbcape_jkg is left absent.
SurfaceFields surface_of(std::uint64_t nx, std::uint64_t ny) {
  SurfaceFields s;
  s.nx = nx, s.ny = ny;
  const std::size_t n = nx * ny;
  for (std::size_t i = 0; i < n; ++i) {
    s.lat_deg.push_back(50.0 - static_cast<double>(i / nx));
    s.lon_deg.push_back(-100.0 + static_cast<double>(i % nx));
  }
  s.psfc_pa = s.orog_m = s.t2_k = s.q2_kgkg = s.u10_ms = s.v10_ms = std::vector<double>(n, 1.0);
  s.native_pblh_m = std::vector<double>(n, 2.0);
  return s;
}

PressureFields volume_of(std::size_t n, std::size_t nz) {
  PressureFields p;
  p.pressure_levels_hpa.resize(nz, 500.0);
  VolumeList values(n * nz);
  // Each value is its own index in the volume, which makes a misplaced cut visible.
  std::iota(values.begin(), values.end(), 0.0);
  p.temperature_c_3d = p.qvapor_kgkg_3d = p.u_ms_3d = p.v_ms_3d = p.gh_m_3d = values;
  p.omega_pa_s_3d = values;
  return p;
}

TEST(ProjectedCrop, HeavyDomainCutsBothSetsOrSaysWhy) {
  const Plane plane(10, 8);
  const SurfaceFields s = surface_of(10, 8);
  const PressureFields p = volume_of(80, 3);

  // Column 5 and row 4 with margin 1 give the window {4, 7, 3, 6}, so rows 3 to 5 bring latitudes
  // 50 - 3 = 47, then 46 and 45.
  const auto domain = crop_heavy_domain_for_projected_extent(s, p, plane.x, plane.y, around(5, 4), 1);
  ASSERT_TRUE(domain.has_value());
  EXPECT_EQ(domain->surface.nx, 3u);
  EXPECT_EQ(domain->surface.ny, 3u);
  EXPECT_EQ(domain->surface.lat_deg, (std::vector<double>{47, 47, 47, 46, 46, 46, 45, 45, 45}));
  EXPECT_EQ(domain->surface.native_pblh_m->size(), 9u);
  EXPECT_FALSE(domain->surface.native_sbcape_jkg);
  EXPECT_EQ(domain->grid.nx, 3u);
  EXPECT_EQ(domain->pressure.gh_m_3d, crop_3d_values(p.gh_m_3d, 10, 8, 3, {4, 7, 3, 6}));
  EXPECT_EQ(domain->pressure.omega_pa_s_3d->size(), 27u);

  // An extent that covers the whole grid yields no domain and no error, whereas one that misses
  // the grid throws.
  EXPECT_FALSE(crop_heavy_domain_for_projected_extent(s, p, plane.x, plane.y, {-1, 10, -1, 10}, 0));
  EXPECT_EQ(error_of([&] { crop_heavy_domain_for_projected_extent(s, p, plane.x, plane.y, around(50, 50), 2); }),
            "requested projected crop produced an empty heavy-compute domain");
  PressureFields longer = p;
  longer.omega_pa_s_3d->push_back(1.0);
  EXPECT_EQ(error_of([&] { crop_heavy_domain_for_projected_extent(s, longer, plane.x, plane.y, around(5, 4), 1); }),
            "pressure field omega_pa_s_3d length 241 did not match expected source volume length 240");
  PressureFields with_pressure = p;
  // This optional member is absent from p, which passes; once present, its length must equal 10 *
  // 8 * 3 = 240 like the others.
  with_pressure.pressure_3d_pa = VolumeList(10);
  EXPECT_EQ(error_of([&] { crop_heavy_domain_for_projected_extent(s, with_pressure, plane.x, plane.y, around(5, 4), 1); }),
            "pressure field pressure_3d_pa length 10 did not match expected source volume length 240");
  SurfaceFields short_surface = s;
  short_surface.q2_kgkg.pop_back();
  EXPECT_NE(error_of([&] { crop_heavy_domain_for_projected_extent(short_surface, p, plane.x, plane.y, around(5, 4), 1); }),
            "accepted");
}

}  // namespace
}  // namespace ombrix_products::gridded
