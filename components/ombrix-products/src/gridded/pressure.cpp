/*
 * Turns the isobaric messages of a GRIB2 file into volumes on one shared list of pressure levels,
 * optionally cut to a window. Planning comes first: messages are chosen for each member, the
 * levels common to temperature, winds, height and moisture are found, and each member gets one
 * message per level. Only then are the volumes allocated and filled in parallel, moisture in a
 * second pass because relative humidity reads the finished temperatures. The public loaders wrap
 * this decode in the field cache, and a final check compares the result with the surface grid.
 */
#include "ombrix_products/gridded/pressure.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "aero_math/parallel.hpp"
#include "fieldcodec/error.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "level_messages.hpp"
#include "moisture.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/messages.hpp"

namespace ombrix_products::gridded {
namespace {

using detail::LevelMessage;
using fieldcodec::grib2::parser::Grib2File;
using List = VolumeList;

constexpr double kInverseGravity = 0.10197162129779283;  // 1 / 9.80665

// The values are positions in the list of moisture codes in decode_pressure, which casts the index
// of the code it found to this type. Reordering either one means reordering the other.
enum class Moisture : std::uint8_t { SpecificHumidity, Dewpoint, RelativeHumidity };

// One member of the volume: its isobaric messages and how a field becomes the member's values.
struct MemberPlan {
  const char* name = "";
  std::vector<LevelMessage> found;
  std::function<double(double)> convert;  // identity when empty
  std::vector<const Grib2Message*> per_level;  // the message of each common level
};

// The first message within tolerance of the level, or nothing.
const Grib2Message* message_at(const std::vector<LevelMessage>& found, double level) {
  // The comparison is strict and the first match wins, so when a file repeats a level the earlier
  // entry in the list is used.
  for (const auto& l : found) {
    if (std::fabs(l.level - level) < kLevelTolerance) return l.message;
  }
  return nullptr;
}

// The first isobaric message sets the shape and each later one must equal it, because all volumes
// share one count of points per level. Messages on other surface types are passed over and may
// have any shape.
GridShape isobaric_shape(std::span<const Grib2Message> messages) {
  std::optional<GridShape> shape;
  for (const auto& m : messages) {
    if (m.product.first_surface_type != kIsobaric) continue;
    const GridShape here{m.grid.nx, m.grid.ny};
    if (!shape) {
      shape = here;
    } else if (here != *shape) {
      throw ProductsError::other("pressure family contained inconsistent grid shapes");
    }
  }
  if (!shape) throw ProductsError::other("pressure family had no isobaric GRIB messages");
  return *shape;
}

// The first code with isobaric messages, or nothing found.
std::vector<LevelMessage> first_present(std::span<const Grib2Message> messages, std::initializer_list<ParameterCode> codes,
                                        std::size_t* chosen = nullptr) {
  // The index counts the codes tried, found or not, so it names a position in the caller's list.
  // It is not written when nothing is found; callers test the returned list for emptiness before
  // relying on it.
  std::size_t i = 0;
  for (const auto& code : codes) {
    auto found = detail::isobaric_messages(messages, code);
    if (!found.empty()) {
      if (chosen) *chosen = i;
      return found;
    }
    ++i;
  }
  return {};
}

std::vector<LevelMessage> required(std::span<const Grib2Message> messages, const ParameterCode& code) {
  auto found = detail::isobaric_messages(messages, code);
  if (found.empty()) throw ProductsError::other(missing_records_text(code));
  return found;
}

// Fills every listed level of the members, each (member, level) unpacked on the pool into its own
// place. Optional members whose field cannot be unpacked are dropped; the first failure of a
// required member (in member, then level order) is the decode's error.
struct VolumeFill {
  // members, outputs and optional run in parallel: index m means the same member in all three.
  // Each output must already hold levels times points values, since run writes into it without
  // resizing.
  std::span<MemberPlan> members;
  std::span<List*> outputs;
  std::vector<bool> optional;
  // Values per level after any crop, whereas row_length is the row of the full grid, which the
  // crop needs to find its rows.
  std::uint64_t points = 0;
  std::uint64_t row_length = 0;
  std::optional<GridWindow> window;
  // Shared by the tasks on the pool. decode_pressure learns the order of each planned message's
  // grid beforehand, so the tasks look up orders that are already there.
  RowOrders* orders = nullptr;
  // Per (member, level) conversion that needs the level (moisture), else null.
  std::function<void(std::size_t member, std::size_t level, std::span<double> values)> level_convert;

  void run(const char* size_text) {
    const std::size_t nz = members.empty() ? 0 : members[0].per_level.size();
    const std::size_t tasks = members.size() * nz;
    // One place per task lets failures be recorded without a lock, and lets the loop at the end
    // choose the error by position and not by which thread failed first.
    std::vector<std::exception_ptr> errors(tasks);
    aero_math::parallel::for_each_index(tasks, [&](std::size_t t) {
      // Undoes t = m * nz + k: with 40 levels, task 85 is member 2, level 5. With no levels there
      // are no tasks, so the division by nz is not reached.
      const std::size_t m = t / nz, k = t % nz;
      try {
        const Grib2Message& message = *members[m].per_level[k];
        const auto& order = orders->of(message.grid);
        // Level k starts at k * points. The slots do not overlap, so tasks can write to the same
        // volume at once.
        const std::span<double> slot(outputs[m]->data() + k * points, points);
        if (window) {
          const auto values = detail::unpack_field(message, order, row_length, window);
          // The size is checked before the copy, because a longer field would run into the slot of
          // the next level.
          if (values.size() != points) throw ProductsError::other(size_text);
          std::copy(values.begin(), values.end(), slot.begin());
        } else {
          // Oriented straight into the volume: one pass over the field after unpacking.
          const auto values = fieldcodec::grib2::unpack::unpack_message(message);
          // Both the value count and the order's own shape must match the slot before the oriented
          // copy. The product is widened to 64 bits first, so it cannot wrap to a matching number.
          if (values.size() != points || std::uint64_t{order.nx} * order.ny != points) {
            throw ProductsError::other(size_text);
          }
          order.copy_oriented(values, slot);
        }
        if (members[m].convert) {
          for (double& v : slot) v = members[m].convert(v);
        }
        // Runs last, on values already in place and already through convert, and is told the level
        // index so that it can look up pressure and temperature.
        if (level_convert) level_convert(m, k, slot);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
    // Ascending t means member order, then level order, so the same input reports the same error
    // on each run. A dropped optional member does not hide a later failure of a required one.
    for (std::size_t t = 0; t < tasks; ++t) {
      if (!errors[t]) continue;
      const std::size_t m = t / nz;
      if (optional[m]) {
        // An empty list is the mark decode_pressure looks for afterwards. If several levels of the
        // member failed, repeating the swap changes nothing.
        List().swap(*outputs[m]);  // the caller drops the member
        continue;
      }
      std::rethrow_exception(errors[t]);
    }
  }
};

// Everything a required member lacks, whether the field or a level, is reported while planning,
// before a single field is unpacked.
DecodedPressure decode_pressure(std::span<const std::uint8_t> bytes, const std::optional<GridWindow>& window,
                                PressureMembers members = PressureMembers::All) {
  // The fields are unpacked before returning, so the messages may decode from `bytes` in place.
  const Grib2File file = Grib2File::view_bytes(bytes);
  const std::span<const Grib2Message> messages(file.messages);

  const GridShape grid = isobaric_shape(messages);
  GridShape shape = grid;
  if (window) {
    // Checked against the full grid before the window's width and height are used as the output
    // shape.
    if (!window->valid_for(grid.nx, grid.ny)) {
      throw ProductsError::other(fmt::format("crop window x {}..{}, y {}..{} does not fit a {}x{} grid", window->x0,
                                             window->x1, window->y0, window->y1, grid.nx, grid.ny));
    }
    shape = {window->width(), window->height()};
  }
  const std::uint64_t points = shape.nx * shape.ny;  // at most 2^64 - 1: both are 32-bit counts

  MemberPlan temperature{"temperature_c_3d", required(messages, {0, 0, 0}), [](double k) { return k - 273.15; }, {}};
  MemberPlan u{"u_ms_3d", required(messages, {0, 2, 2}), {}, {}};
  MemberPlan v{"v_ms_3d", required(messages, {0, 2, 3}), {}, {}};
  std::size_t height_code = 0;
  MemberPlan height{"gh_m_3d", first_present(messages, {{0, 3, 5}, {0, 3, 4}}, &height_code), {}, {}};
  if (height.found.empty()) throw ProductsError::other("missing pressure-level height/geopotential field");
  // Index 1 is the geopotential code, in m2/s2, which becomes metres on division by gravity:
  // 49033.25 gives 5000 m. Index 0 is already a height and is left as it is.
  if (height_code == 1) height.convert = [](double gp) { return gp * kInverseGravity; };
  std::size_t moisture_code = 0;
  // Specific humidity is preferred, then dewpoint, then relative humidity. The first kind with any
  // isobaric message supplies the whole volume; kinds are not mixed between levels.
  MemberPlan moisture{"qvapor_kgkg_3d", first_present(messages, {{0, 1, 0}, {0, 0, 6}, {0, 1, 1}}, &moisture_code), {}, {}};
  if (moisture.found.empty()) {
    throw ProductsError::other("missing pressure-level specific humidity/dewpoint/RH field for thermodynamics");
  }
  const auto moisture_kind = static_cast<Moisture>(moisture_code);
  if (moisture_kind == Moisture::RelativeHumidity) {
    // An RH level needs the temperature of its level; one without it cannot become moisture and
    // is left out (it could only narrow the common levels).
    std::erase_if(moisture.found, [&](const LevelMessage& l) { return message_at(temperature.found, l.level) == nullptr; });
  }

  const std::vector<std::vector<double>> others = {detail::levels_of(moisture.found), detail::levels_of(u.found),
                                                   detail::levels_of(v.found), detail::levels_of(height.found)};
  // Temperature's levels are the starting point, and a level that moisture, u, v or height lacks
  // is left out for every member.
  const std::vector<double> common = common_levels(detail::levels_of(temperature.found), others);
  if (common.empty()) throw ProductsError::other("pressure family had no common thermodynamic levels");
  // The total count is checked for overflow here, before it sizes the allocations and bounds the
  // slot offsets k * points.
  const auto volume = checked_volume(shape.nx, shape.ny, common.size());
  if (!volume) throw ProductsError::other("pressure volume size overflowed");

  // Optional members, each on every common level or not at all.
  struct Optional {
    std::optional<List> PressureFields::*member;
    const char* name;
    std::initializer_list<ParameterCode> codes;
  };
  const Optional optional_members[] = {
      {&PressureFields::omega_pa_s_3d, "omega_pa_s_3d", {{0, 2, 8}}},
      {&PressureFields::absolute_vorticity_s_3d, "absolute_vorticity_s_3d", {{0, 2, 10}}},
      {&PressureFields::cloud_liquid_kgkg_3d, "cloud_liquid_kgkg_3d", {{0, 1, 22}}},
      {&PressureFields::cloud_ice_kgkg_3d, "cloud_ice_kgkg_3d", {{0, 1, 82}, {0, 1, 23}}},
      {&PressureFields::rain_kgkg_3d, "rain_kgkg_3d", {{0, 1, 24}}},
      {&PressureFields::snow_kgkg_3d, "snow_kgkg_3d", {{0, 1, 25}}},
      {&PressureFields::graupel_kgkg_3d, "graupel_kgkg_3d", {{0, 1, 32}, {0, 1, 74}}},
  };

  // Picks one message per common level, in the order of common, so index k means the same level in
  // every member. The first gap throws for a required member. For an optional one it returns false
  // with the plan half filled, and the caller discards that plan.
  const auto align = [&](MemberPlan& plan, bool is_optional) {
    plan.per_level.clear();
    for (const double level : common) {
      const Grib2Message* m = message_at(plan.found, level);
      if (m == nullptr) {
        if (is_optional) return false;
        throw ProductsError::other(fmt::format("missing aligned pressure level {}", level));
      }
      plan.per_level.push_back(m);
    }
    return true;
  };

  DecodedPressure out;
  out.shape = shape;
  PressureFields& f = out.fields;
  // Message levels are in Pa and the field set holds hPa: 50000 becomes 500. The list common stays
  // in Pa, which the level matching needs.
  for (const double level : common) f.pressure_levels_hpa.push_back(level / 100.0);

  std::vector<MemberPlan> plans;
  std::vector<List*> outputs;
  std::vector<bool> is_optional;
  // The plans are moved from, so temperature, u, v and height must not be read after this loop.
  // The output pointers refer to members of out, which has to stay in place until both fills are
  // done.
  for (auto [plan, list] : {std::pair{&temperature, &f.temperature_c_3d}, std::pair{&u, &f.u_ms_3d},
                            std::pair{&v, &f.v_ms_3d}, std::pair{&height, &f.gh_m_3d}}) {
    align(*plan, false);
    plans.push_back(std::move(*plan));
    outputs.push_back(list);
    is_optional.push_back(false);
  }
  for (const auto& o : optional_members) {
    if (members != PressureMembers::All) break;
    // A member whose first code is not on every common level tries the next code; none gives absence.
    for (const auto& code : o.codes) {
      MemberPlan plan{o.name, detail::isobaric_messages(messages, code), {}, {}};
      // Cloud ice, for example, first tries {0, 1, 82}; if that code misses even one common level,
      // {0, 1, 23} is tried for the whole volume. Levels from two codes are not combined.
      if (plan.found.empty() || !align(plan, true)) continue;
      // The optional must hold a list before its address is taken two lines below.
      f.*(o.member) = List();
      plans.push_back(std::move(plan));
      outputs.push_back(&*(f.*(o.member)));
      is_optional.push_back(true);
      break;
    }
  }
  align(moisture, false);
  // Returns the levels and the shape with all volumes empty. The required fields and their
  // alignment have been checked by now, though nothing has been unpacked.
  if (members == PressureMembers::LevelsOnly) return out;

  RowOrders orders;
  for (const auto& p : plans) detail::learn_row_orders(orders, p.found);
  detail::learn_row_orders(orders, moisture.found);
  // The volume's pages are first touched here: one member per task spreads the page faults over
  // the pool instead of zeroing gigabytes on one thread.
  outputs.push_back(&f.qvapor_kgkg_3d);
  aero_math::parallel::for_each_index(outputs.size(), [&](std::size_t i) { outputs[i]->assign(*volume, 0.0); });
  // Moisture's list joined only for the allocation. It is taken off again so that outputs lines up
  // with plans, which has no moisture entry.
  outputs.pop_back();

  const char* size_text =
      window ? "decoded cropped pressure field had unexpected grid size" : "decoded pressure field had unexpected grid size";
  VolumeFill fill{plans, outputs, is_optional, points, grid.nx, window, &orders, {}};
  fill.run(size_text);

  // Moisture after temperature: relative humidity needs the temperature of its level.
  std::vector<MemberPlan> moisture_plan{std::move(moisture)};
  std::vector<List*> moisture_out{&f.qvapor_kgkg_3d};
  // The single false makes moisture required: one level that fails to unpack fails the decode.
  VolumeFill moisture_fill{moisture_plan, moisture_out, {false}, points, grid.nx, window, &orders, {}};
  moisture_fill.level_convert = [&](std::size_t, std::size_t k, std::span<double> values) {
    // The conversions take hPa, so a level of 85000 Pa is passed as 850.
    const double p_hpa = common[k] / 100.0;
    switch (moisture_kind) {
      case Moisture::SpecificHumidity:
        for (double& x : values) x = moisture::from_specific_humidity(x);
        break;
      case Moisture::Dewpoint:
        for (double& x : values) x = moisture::from_dewpoint(x, p_hpa);
        break;
      case Moisture::RelativeHumidity: {
        // Temperature is already in degrees C, oriented and cropped like the humidity, so index i
        // is the same grid point in both slices.
        const double* t_c = f.temperature_c_3d.data() + k * points;
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = moisture::from_relative_humidity(values[i], t_c[i], p_hpa);
        break;
      }
    }
  };
  moisture_fill.run(size_text);

  // Optional members that failed to unpack were emptied by the fill: they are absent.
  for (const auto& o : optional_members) {
    auto& member = f.*(o.member);
    if (member && member->empty()) member.reset();
  }
  return out;
}

std::uint64_t optional_count(const std::optional<List>& list) { return list ? list->size() : 0; }

// The shape is captured only when the decode runs. The cached payload has no horizontal shape, so
// a cache hit returns none and the caller can compare only value counts.
CachedPressureDecode through_cache(const std::filesystem::path& cache_path, std::string_view bytes_sha256,
                                   bool use_cache, const std::function<DecodedPressure()>& decode) {
  std::optional<GridShape> shape;
  auto cached = cache::load_or_decode_cached<PressureFields>(
      cache_path, use_cache, bytes_sha256,
      [&] {
        auto decoded = decode();
        shape = decoded.shape;
        return std::move(decoded.fields);
      },
      [](const PressureFields& f) { return estimated_pressure_payload_bytes(f) <= kMaxCachedPayloadBytes; });
  return {std::move(cached), cached.cache_hit ? std::nullopt : shape};
}

}  // namespace

DecodedPressure decode_pressure_with_shape(std::span<const std::uint8_t> bytes) { return decode_pressure(bytes, std::nullopt); }

DecodedPressure decode_pressure_cropped_with_shape(std::span<const std::uint8_t> bytes, const GridWindow& window) {
  return decode_pressure(bytes, window);
}

// The factor 5 stands for the five required volumes, which all have the temperature's count, and 8
// is the size of a double. With 40 levels of 1,000,000 points and two optional members, that is 8
// * (40 + 7 * 40,000,000) = 2,240,000,320 bytes. Presence flags are not counted, hence an
// estimate.
std::uint64_t estimated_pressure_payload_bytes(const PressureFields& f) {
  const std::uint64_t values = f.pressure_levels_hpa.size() + optional_count(f.pressure_3d_pa) +
                               5 * std::uint64_t{f.temperature_c_3d.size()} + optional_count(f.omega_pa_s_3d) +
                               optional_count(f.absolute_vorticity_s_3d) + optional_count(f.cloud_liquid_kgkg_3d) +
                               optional_count(f.cloud_ice_kgkg_3d) + optional_count(f.rain_kgkg_3d) +
                               optional_count(f.snow_kgkg_3d) + optional_count(f.graupel_kgkg_3d);
  return 8 * values;
}

CachedPressureDecode load_or_decode_pressure_with_shape(const std::filesystem::path& cache_path,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view bytes_sha256, bool use_cache,
                                                        PressureMembers members) {
  // A levels-only result goes around the cache, so its empty volumes are not stored where a later
  // call expects full ones.
  if (members == PressureMembers::LevelsOnly) {
    auto levels = decode_pressure(bytes, std::nullopt, members);
    return {{std::move(levels.fields), cache_path, false, std::nullopt}, levels.shape};
  }
  return through_cache(cache_path, bytes_sha256, use_cache,
                       [&] { return decode_pressure(bytes, std::nullopt, members); });
}

// The window reaches the decode but not the cache call, which gets just the path and the hash.
// Callers must therefore use a separate cache path for each window.
CachedPressureDecode load_or_decode_pressure_cropped_with_shape(const std::filesystem::path& cache_path,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view bytes_sha256, bool use_cache,
                                                                const GridWindow& window) {
  return through_cache(cache_path, bytes_sha256, use_cache,
                       [&] { return decode_pressure_cropped_with_shape(bytes, window); });
}

void validate_pressure_decode_against_surface(const PressureFields& p, const std::optional<GridShape>& shape,
                                              std::uint64_t surface_nx, std::uint64_t surface_ny) {
  // The shape tells apart grids that counts cannot: 200x300 and 300x200 hold equally many points.
  // It is absent after a cache hit, and then the counts below decide alone.
  if (shape && *shape != GridShape{surface_nx, surface_ny}) {
    throw ProductsError::other(fmt::format("pressure decode shape {}x{} did not match surface shape {}x{}", shape->nx,
                                           shape->ny, surface_nx, surface_ny));
  }
  // For a 300x200 surface and 10 levels each volume must hold 600,000 values. An overflowing
  // product gives no count, which the required loop rejects; it must stay ahead of the optional
  // loop, which dereferences n without a test.
  const auto n = checked_volume(surface_nx, surface_ny, p.pressure_levels_hpa.size());
  for (const auto& m : kRequiredPressureMembers) {
    if (!n || (p.*m.member).size() != *n) throw ProductsError::other("pressure decode fields did not match the surface grid shape");
  }
  for (const auto& m : kOptionalPressureMembers) {
    const auto& list = p.*m.member;
    if (list && list->size() != *n) {
      throw ProductsError::other(fmt::format("pressure decode optional field {} did not match the surface grid shape", m.name));
    }
  }
}

}  // namespace ombrix_products::gridded
