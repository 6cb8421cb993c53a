// WRF map projections (MAP_PROJ 1, 2, 3, 6) on the sphere: building a
// projector from the attributes, projecting points, and describing the
// projection as proj-style parameters.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/projection.hpp"
#include "ombrix_render/projection.hpp"

namespace ombrix_python::wrf_render::projection {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kEarthDiameterM = 12740000.0;

double required(const std::optional<double>& value, std::string_view attribute) {
  if (!value) throw PythonError::value_error(fmt::format("Missing projection parameter {}", attribute));
  return *value;
}

// A projection whose constants are not finite would give every point NaN or
// infinity and an empty map; the attribute that caused it is named instead.
[[noreturn]] void refuse_degenerate(std::string_view attribute, double value) {
  throw PythonError::value_error(
      fmt::format("Invalid projection parameter {}: {} gives the projection no finite constants", attribute, value));
}

Projector lambert(const ProjectionSpec& spec) {
  const double truelat1 = required(spec.truelat1, "TRUELAT1");
  const double truelat2 = required(spec.truelat2, "TRUELAT2");
  const double stand_lon = required(spec.stand_lon, "STAND_LON");
  const double cen_lat = required(spec.cen_lat, "CEN_LAT");
  if (!(std::abs(truelat1) < 90.0)) refuse_degenerate("TRUELAT1", truelat1);
  if (!(std::abs(truelat2) < 90.0)) refuse_degenerate("TRUELAT2", truelat2);
  const auto cone = LambertProjector::create(truelat1, truelat2, stand_lon, cen_lat);
  if (!std::isfinite(cone.n) || cone.n == 0.0 || !std::isfinite(cone.f)) {
    // A tangent cone fails through its one latitude (the equator); a secant
    // cone through a pair symmetric about the equator.
    if (std::abs(truelat1 - truelat2) < 1e-10) refuse_degenerate("TRUELAT1", truelat1);
    refuse_degenerate("TRUELAT2", truelat2);
  }
  if (!std::isfinite(cone.rho0)) refuse_degenerate("CEN_LAT", cen_lat);
  return Projector{Projector::Lambert{truelat1, truelat2, stand_lon, cen_lat, cone}, std::nullopt};
}

Projector polar_stereographic(const ProjectionSpec& spec) {
  const double truelat1 = required(spec.truelat1, "TRUELAT1");
  const double stand_lon = required(spec.stand_lon, "STAND_LON");
  const double cen_lat = required(spec.cen_lat, "CEN_LAT");
  return Projector{Projector::PolarStereographic{cen_lat >= 0.0, truelat1, stand_lon}, std::nullopt};
}

Projector mercator(const ProjectionSpec& spec) {
  const double truelat1 = required(spec.truelat1, "TRUELAT1");
  const double cen_lon = required(spec.cen_lon, "CEN_LON");
  // At a true latitude of ±90° the cylinder has no width: every point lands on the origin.
  if (!(std::abs(truelat1) < 90.0)) refuse_degenerate("TRUELAT1", truelat1);
  return Projector{Projector::Mercator{truelat1, cen_lon}, std::nullopt};
}

using Pair = std::pair<std::string_view, std::variant<double, std::string_view>>;

// The parameter object: pairs with a non-finite number are left out, the rest sorted by name.
ProjParameters json_object(std::initializer_list<Pair> pairs) {
  ProjParameters out;
  for (const auto& [name, value] : pairs) {
    if (const double* number = std::get_if<double>(&value)) {
      if (!std::isfinite(*number)) continue;
      out.push_back({std::string(name), *number});
    } else {
      out.push_back({std::string(name), std::string(std::get<std::string_view>(value))});
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out: clang before 17 does not deduce an aggregate's template arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Projector projector_from_spec(const ProjectionSpec& spec) {
  switch (spec.map_proj) {
    case 1: return lambert(spec);
    case 2: return polar_stereographic(spec);
    case 3: return mercator(spec);
    case 6: return Projector{Projector::LatLon{}, std::nullopt};
    default:
      throw PythonError::value_error(
          fmt::format("Unsupported MAP_PROJ value {}; expected one of 1, 2, 3, 6", spec.map_proj));
  }
}

double Projector::taken_lon(double lon) const {
  if (!lon_origin) return lon;
  const double offset = lon - *lon_origin;
  if (!(offset <= -180.0 || offset > 180.0)) return lon;  // in range, or not finite
  return *lon_origin + ombrix_render::projection::wrap_longitude(offset);
}

std::pair<double, double> Projector::project(double lat, double lon) const {
  return project_as_supplied(lat, taken_lon(lon));
}

std::optional<double> Projector::central_lon() const {
  if (const auto* lambert = std::get_if<Lambert>(&value)) return lambert->stand_lon;
  if (const auto* mercator = std::get_if<Mercator>(&value)) return mercator->cen_lon;
  return std::nullopt;
}

std::pair<double, double> Projector::project_as_supplied(double lat, double lon) const {
  return std::visit(
      Overloaded{
          [&](const Lambert& p) {
            const auto& c = p.cone;
            const double phi = lat * kDegToRad;
            const double rho = kEarthRadiusM * c.f / std::pow(std::tan(kQuarterPi + phi / 2.0), c.n);
            const double theta = c.n * (lon * kDegToRad - c.lon0_rad);
            return std::pair{rho * std::sin(theta), c.rho0 - rho * std::cos(theta)};
          },
          [&](const PolarStereographic& p) {
            const double k = (1.0 + std::sin(std::abs(p.truelat1) * kDegToRad)) * 0.5;
            const double phi = lat * kDegToRad;
            const double delta = (lon - p.stand_lon) * kDegToRad;
            if (p.north) {
              const double rho = kEarthDiameterM * k * std::tan(kQuarterPi - phi / 2.0);
              return std::pair{rho * std::sin(delta), -rho * std::cos(delta)};
            }
            const double rho = kEarthDiameterM * k * std::tan(kQuarterPi + phi / 2.0);
            return std::pair{rho * std::sin(delta), rho * std::cos(delta)};
          },
          [&](const Mercator& p) {
            const double m = kEarthRadiusM * std::cos(p.truelat1 * kDegToRad);
            const double phi = lat * kDegToRad;
            return std::pair{m * (lon * kDegToRad - p.cen_lon * kDegToRad),
                             m * std::log(std::tan(kQuarterPi + phi / 2.0))};
          },
          [&](const LatLon&) { return std::pair{lon, lat}; },
      },
      value);
}

// The cone, the cylinder and the plain latitude-longitude map take the longitude difference
// as it comes, not wrapped about the central meridian, so they tear where the longitudes they
// are given jump by a whole turn: as supplied, at the date line (the cut of a map centred on
// Greenwich); about lon_origin, on the meridian opposite it. Polar stereographic takes the sine
// and cosine of the difference and is whole.
std::optional<double> Projector::cut_central_lon() const {
  if (std::holds_alternative<PolarStereographic>(value)) return std::nullopt;
  return lon_origin.value_or(0.0);
}

ProjParameters Projector::projection_info() const {
  return std::visit(
      Overloaded{
          [](const Lambert& p) {
            return json_object({{"a", kEarthRadiusM},
                                {"b", kEarthRadiusM},
                                {"lat_0", p.cen_lat},
                                {"lat_1", p.truelat1},
                                {"lat_2", p.truelat2},
                                {"lon_0", p.stand_lon},
                                {"proj", "lcc"},
                                {"units", "m"}});
          },
          [](const PolarStereographic& p) {
            return json_object({{"a", kEarthRadiusM},
                                {"b", kEarthRadiusM},
                                {"lat_0", p.north ? 90.0 : -90.0},
                                {"lat_ts", p.truelat1},
                                {"lon_0", p.stand_lon},
                                {"proj", "stere"},
                                {"units", "m"}});
          },
          [](const Mercator& p) {
            return json_object({{"a", kEarthRadiusM},
                                {"b", kEarthRadiusM},
                                {"lat_ts", p.truelat1},
                                {"lon_0", p.cen_lon},
                                {"proj", "merc"},
                                {"units", "m"}});
          },
          [](const LatLon&) { return json_object({{"a", kEarthRadiusM}, {"b", kEarthRadiusM}, {"proj", "longlat"}}); },
      },
      value);
}

std::int32_t Projector::map_proj() const {
  static constexpr std::array<std::int32_t, 4> kCodes = {1, 2, 3, 6};
  return kCodes[value.index()];
}

std::string_view Projector::kind() const {
  if (const auto* polar = std::get_if<PolarStereographic>(&value)) {
    return polar->north ? "polar_stereographic_north" : "polar_stereographic_south";
  }
  static constexpr std::array<std::string_view, 4> kKinds = {"lambert_conformal_conic", "", "mercator",
                                                             "latitude_longitude"};
  return kKinds[value.index()];
}

spec::ProjectionDescription describe_projection(const Projector& projector, const ProjectionSpec& spec) {
  return spec::ProjectionDescription{projector.map_proj(), std::string(projector.kind()), kEarthRadiusM, spec,
                                     projector.projection_info()};
}

spec::ProjectedProjectionDescription projection_description(const ProjectionSpec& spec) {
  const Projector projector = projector_from_spec(spec);
  spec::ProjectedProjectionDescription description;
  description.projection_info = projector.projection_info();
  description.projection = describe_projection(projector, spec);
  return description;
}

}  // namespace ombrix_python::wrf_render::projection
