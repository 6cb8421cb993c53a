// The WRF projection attributes as JSON: a bare record, or one held under "projection".
#include <array>

#include "json_forms.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::spec {

namespace json = ombrix_core::json;

namespace {

constexpr std::array<json::FieldSpec, 6> kProjectionFields = {
    {{"map_proj"}, {"truelat1"}, {"truelat2"}, {"stand_lon"}, {"cen_lat"}, {"cen_lon"}}};
constexpr std::array<json::FieldSpec, 1> kHolderFields = {{{"projection"}}};

}  // namespace

ProjectionSpec read_projection_spec(const json::Value& value) {
  forms::expect_record(value,
                       "an object with `map_proj` (1, 2, 3 or 6) and its `truelat1`, `truelat2`, `stand_lon`, "
                       "`cen_lat`, `cen_lon`");
  const json::RecordReader reader(value, "ProjectionSpec", kProjectionFields, true);
  ProjectionSpec spec;
  // Pairs with kProjectionFields by position, so index 4 (`cen_lat`) writes spec.cen_lat;
  // reordering one table without the other would store values under the wrong member. Slot 0 is
  // null because `map_proj` is an integer and the i == 0 branch below takes it before this array
  // is used.
  std::array<std::optional<double>*, 6> angles = {nullptr,        &spec.truelat1, &spec.truelat2,
                                                  &spec.stand_lon, &spec.cen_lat,  &spec.cen_lon};
  forms::visit_in_text_order(reader, kProjectionFields, [&](std::size_t i, const json::Value& v) {
    if (i == 0) {
      spec.map_proj = forms::read_i32(v);
    } else {
      *angles[i] = json::read_optional(&v, json::read_f64);
    }
  });
  // `map_proj` is the one mandatory member. Asking for it after the visit means an unreadable
  // angle is refused before a missing `map_proj` is.
  reader.require(0);
  return spec;
}

ProjectionSpec read_projection_spec_holder(const json::Value& value) {
  const json::RecordReader reader(value, "ProjectionSpecHolder", kHolderFields, true);
  return read_projection_spec(reader.require(0));
}

}  // namespace ombrix_python::wrf_render::spec
