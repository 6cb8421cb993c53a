#pragma once
// Map projections on the sphere of radius 6,370,000 m: the projection choice,
// the rule that infers one from a grid, and the resolved forward projector.

#include <span>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix_render::projected_map {
struct ProjectedMapOptions;
}

namespace ombrix_render::projection {

inline constexpr double kEarthRadiusM = 6'370'000.0;

// Refusal to resolve a projection; the text is one of the fixed messages.
class ProjectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProjectionSpec {
  struct Geographic {
    friend bool operator==(const Geographic&, const Geographic&) = default;
  };
  struct LambertConformal {
    double truelat1, truelat2, central_lon;
    friend bool operator==(const LambertConformal&, const LambertConformal&) = default;
  };
  struct PolarStereographic {
    bool south_pole;
    double true_lat, central_lon;
    friend bool operator==(const PolarStereographic&, const PolarStereographic&) = default;
  };
  struct Mercator {
    double true_lat, central_lon;
    friend bool operator==(const Mercator&, const Mercator&) = default;
  };
  struct Unsupported {
    std::uint16_t template_number;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct Infer {
    friend bool operator==(const Infer&, const Infer&) = default;
  };

  std::variant<Geographic, LambertConformal, PolarStereographic, Mercator, Unsupported, Infer> value = Infer{};
  friend bool operator==(const ProjectionSpec&, const ProjectionSpec&) = default;

  static ProjectionSpec infer() { return ProjectionSpec{Infer{}}; }
  static ProjectionSpec geographic() { return ProjectionSpec{Geographic{}}; }
  static ProjectionSpec lambert(double truelat1, double truelat2, double central_lon) {
    return ProjectionSpec{LambertConformal{truelat1, truelat2, central_lon}};
  }
  static ProjectionSpec polar_stereographic(bool south_pole, double true_lat, double central_lon) {
    return ProjectionSpec{PolarStereographic{south_pole, true_lat, central_lon}};
  }
  static ProjectionSpec mercator(double true_lat, double central_lon) {
    return ProjectionSpec{Mercator{true_lat, central_lon}};
  }
  static ProjectionSpec unsupported(std::uint16_t template_number) {
    return ProjectionSpec{Unsupported{template_number}};
  }

  template <typename T>
  const T* as() const { return std::get_if<T>(&value); }

  // Geographic for near-global grids, a fitted Lambert cone otherwise, Infer
  // when the grid has no finite coordinates.
  static ProjectionSpec infer_from_latlon_grid(std::span<const float> lat, std::span<const float> lon);
};

// The prepared Lambert conformal cone.
struct LambertConformal {
  double n = 0.0;                // cone constant
  double f = 0.0;                // F without the sphere radius
  double rho0 = 0.0;             // metres
  double central_lon_rad = 0.0;
  double truelat1 = 0.0, truelat2 = 0.0, central_lon = 0.0, reference_lat = 0.0;  // as given, degrees

  static LambertConformal create(double truelat1, double truelat2, double central_lon, double reference_lat);
  std::pair<double, double> project(double lon, double lat) const;
};

struct GeographicProjector {
  double central_lon = 0.0;
};
struct PolarStereographicProjector {
  double central_lon = 0.0;
  double k0 = 1.0;
  bool south_pole = false;
};
struct MercatorProjector {
  double central_lon = 0.0;
  double scale = 1.0;
};

struct ResolvedProjector {
  std::variant<GeographicProjector, LambertConformal, PolarStereographicProjector, MercatorProjector> value;

  // Degrees in, projected (x, y) out: metres, or degrees for the geographic case.
  // Non-finite inputs give non-finite outputs.
  std::pair<double, double> project(double lon, double lat) const;
  // The central longitude of a projection that measures longitudes as
  // wrap(lon - central_lon) and so cuts the globe along the opposite meridian
  // (geographic, Mercator, Lambert); none for one without a cut (polar
  // stereographic, where the wrap is continuous).
  std::optional<double> seam_central_lon() const;
};

// Reads the options' projection, bounds and reference latitude; throws ProjectionError.
ResolvedProjector resolved_projector(std::span<const float> lat, std::span<const float> lon,
                                     const projected_map::ProjectedMapOptions& options);

// Shared angle rules.
double wrap_longitude(double degrees);  // into (-180, 180]
double safe_latitude(double degrees);   // clamp to [-85, 85], |x| < 1 becomes +-10

}  // namespace ombrix_render::projection
