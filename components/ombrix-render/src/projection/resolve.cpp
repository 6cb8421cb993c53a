// Turning a projection choice into a ready forward projector.
#include <algorithm>
#include <cmath>

#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/projection.hpp"
#include "projection/internal.hpp"

namespace ombrix_render::projection {

// Defined in stere.cpp and merc.cpp but not declared in internal.hpp, so a signature changed there
// must be changed here too.
std::pair<double, double> project_polar_stereographic(const PolarStereographicProjector& p, double lon, double lat);
std::pair<double, double> project_mercator(const MercatorProjector& p, double lon, double lat);

double clamped_latitude_rad(double lat_degrees) {
  // std::clamp keeps NaN as NaN, so non-finite input stays non-finite.
  return std::clamp(lat_degrees, -89.999, 89.999) * kDegToRad;
}

namespace {

// The middle of the bounds going east from west to east. For 170 to -170, e2 is 190 and the centre
// is 180, where a plain average would give 0. Bounds of 359 degrees or more are centred on 0.
double geographic_centre_from_bounds(const projected_map::Bounds& b) {
  if (std::abs(b.east - b.west) >= 359.0) return 0.0;
  const double w = wrap_longitude(b.west);
  const double e = wrap_longitude(b.east);
  const double span = w <= e ? e - w : e + 360.0 - w;
  if (span >= 359.0) return 0.0;
  const double e2 = e < w ? e + 360.0 : e;
  return wrap_longitude((w + e2) / 2.0);
}

ResolvedProjector resolve_geographic(std::span<const float> lon, const projected_map::ProjectedMapOptions& o) {
  double centre = 0.0;
  // Bounds take precedence, and the grid's longitudes are then not read. Without bounds, a grid
  // with no finite longitude has no centre and throws.
  if (o.bounds) {
    centre = geographic_centre_from_bounds(*o.bounds);
  } else {
    const auto mean = circular_mean_longitude(lon);
    if (!mean) throw ProjectionError("projection requires at least one finite longitude");
    centre = *mean;
  }
  return ResolvedProjector{GeographicProjector{wrap_longitude(centre)}};
}

ResolvedProjector resolve_lambert(const ProjectionSpec::LambertConformal& s, std::span<const float> lat,
                                  const projected_map::ProjectedMapOptions& o) {
  double ref = 0.0;
  // An explicit reference latitude comes first, then the middle of the grid's finite latitudes,
  // then the mean of the two parallels. The result passes through safe_latitude, so a grid centred
  // on the equator gets 10 as its reference.
  if (o.reference_lat) {
    ref = *o.reference_lat;
  } else if (const auto ext = finite_latitude_extremes(lat)) {
    ref = (ext->first + ext->second) / 2.0;
  } else {
    ref = (s.truelat1 + s.truelat2) / 2.0;
  }
  return ResolvedProjector{LambertConformal::create(s.truelat1, s.truelat2, s.central_lon, safe_latitude(ref))};
}

}  // namespace

// Settles an Infer choice from the grid first, then turns the concrete spec into a projector with
// its constants worked out, so that project() does no setup per point.
ResolvedProjector resolved_projector(std::span<const float> lat, std::span<const float> lon,
                                     const projected_map::ProjectedMapOptions& options) {
  ProjectionSpec spec = options.projection;
  if (spec.as<ProjectionSpec::Infer>()) {
    spec = ProjectionSpec::infer_from_latlon_grid(lat, lon);
    // Still Infer means that the latitudes or the longitudes had no finite value.
    if (spec.as<ProjectionSpec::Infer>()) {
      throw ProjectionError("projected map builder requires at least one finite lat/lon point");
    }
  }
  if (spec.as<ProjectionSpec::Geographic>()) return resolve_geographic(lon, options);
  if (const auto* l = spec.as<ProjectionSpec::LambertConformal>()) return resolve_lambert(*l, lat, options);
  if (const auto* p = spec.as<ProjectionSpec::PolarStereographic>()) {
    // The scale factor at the pole that makes the scale true at this latitude: 60 degrees gives
    // (0.866 + 1) / 2 = 0.933.
    const double phi = safe_latitude(p->true_lat) * kDegToRad;
    return ResolvedProjector{PolarStereographicProjector{p->central_lon, (std::sin(phi) + 1.0) / 2.0, p->south_pole}};
  }
  if (const auto* m = spec.as<ProjectionSpec::Mercator>()) {
    // Mercator stretches by 1 / cos(latitude), so multiplying by the cosine makes the scale true
    // there: 60 degrees gives 0.5.
    const double phi = safe_latitude(m->true_lat) * kDegToRad;
    return ResolvedProjector{MercatorProjector{m->central_lon, std::max(std::cos(phi), 1e-6)}};
  }
  throw ProjectionError("projection template is not supported by ombrix-render");
}

// Picks the formula by the projector held in value. A new projector type needs an overload here
// and in seam_central_lon, or std::visit does not compile.
std::pair<double, double> ResolvedProjector::project(double lon, double lat) const {
  struct Visitor {
    double lon, lat;
    std::pair<double, double> operator()(const GeographicProjector& g) const {
      // These coordinates are degrees, while the other projectors scale theirs by kEarthRadiusM.
      // Frame limits from different projectors cannot be compared.
      return {wrap_longitude(lon - g.central_lon), std::clamp(lat, -89.999, 89.999)};
    }
    std::pair<double, double> operator()(const LambertConformal& l) const { return l.project(lon, lat); }
    std::pair<double, double> operator()(const PolarStereographicProjector& p) const {
      return project_polar_stereographic(p, lon, lat);
    }
    std::pair<double, double> operator()(const MercatorProjector& m) const { return project_mercator(m, lon, lat); }
  };
  return std::visit(Visitor{lon, lat}, value);
}

// The central longitude of projections that are cut along the opposite meridian. Polar
// stereographic has no such cut, since its sine and cosine run on smoothly past 180 degrees, and
// so returns none.
std::optional<double> ResolvedProjector::seam_central_lon() const {
  struct Visitor {
    std::optional<double> operator()(const GeographicProjector& g) const { return g.central_lon; }
    std::optional<double> operator()(const LambertConformal& l) const { return l.central_lon; }
    std::optional<double> operator()(const PolarStereographicProjector&) const { return std::nullopt; }
    std::optional<double> operator()(const MercatorProjector& m) const { return m.central_lon; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace ombrix_render::projection
