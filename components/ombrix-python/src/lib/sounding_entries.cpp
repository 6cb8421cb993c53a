// The sounding entries' C++ work: the column reader, the render operation and
// its result.
#include "ombrix_python/sounding.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ombrix_core/atomic_file.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/request_paths.hpp"

namespace ombrix_python {

namespace {

namespace json = ombrix_core::json;
using ombrix_sounding::bridge::SoundingColumn;
using ombrix_sounding::bridge::SoundingMetadata;

// Station and time are required once a metadata record is present. The other six may be missing
// and then stay empty, so a missing latitude is not confused with 0 degrees.
SoundingMetadata read_metadata(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 8> kFields = {
      {{"station_id"}, {"valid_time"}, {"latitude_deg"}, {"longitude_deg"}, {"elevation_m"}, {"sample_method"},
       {"box_radius_lat_deg"}, {"box_radius_lon_deg"}}};
  const json::RecordReader record(value, "SoundingMetadata", kFields, true);
  SoundingMetadata m;
  m.station_id = json::read_string(record.require(0));
  m.valid_time = json::read_string(record.require(1));
  m.latitude_deg = json::read_optional(record.get(2), json::read_f64);
  m.longitude_deg = json::read_optional(record.get(3), json::read_f64);
  m.elevation_m = json::read_optional(record.get(4), json::read_f64);
  m.sample_method = json::read_optional(record.get(5), json::read_string);
  m.box_radius_lat_deg = json::read_optional(record.get(6), json::read_f64);
  m.box_radius_lon_deg = json::read_optional(record.get(7), json::read_f64);
  return m;
}

// The six profile lists are required, while omega and metadata keep the column's defaults when
// absent. Lengths are not compared here; the reader checks the form of each list and leaves the
// column as a whole to from_column. The indexes follow the order of kFields.
SoundingColumn read_column(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 8> kFields = {{{"pressure_hpa"}, {"height_m_msl"}, {"temperature_c"},
                                                              {"dewpoint_c"}, {"u_ms"}, {"v_ms"}, {"omega_pa_s"},
                                                              {"metadata"}}};
  const json::RecordReader record(value, "SoundingColumn", kFields, true, 6);
  SoundingColumn c;
  c.pressure_hpa = json::read_f64_list(record.require(0));
  c.height_m_msl = json::read_f64_list(record.require(1));
  c.temperature_c = json::read_f64_list(record.require(2));
  c.dewpoint_c = json::read_f64_list(record.require(3));
  c.u_ms = json::read_f64_list(record.require(4));
  c.v_ms = json::read_f64_list(record.require(5));
  if (const json::Value* omega = record.get(6)) c.omega_pa_s = json::read_f64_list(*omega);
  if (const json::Value* metadata = record.get(7)) c.metadata = read_metadata(*metadata);
  return c;
}

// The folder that will hold the file: the path without its last component,
// when that component is a name, "." or "..".
std::filesystem::path parent_folder(const std::filesystem::path& path) {
  // "out/a.png" gives "out". A bare "a.png" gives an empty path, and so does "out/", which has no
  // last component to remove; the caller then creates no folder.
  return path.has_filename() || path.filename() == "." || path.filename() == ".." ? path.parent_path()
                                                                                   : std::filesystem::path{};
}

}  // namespace

SoundingColumn parse_sounding_column_json(std::string_view text) {
  return read_request(text, kSoundingColumnPrefix, read_column);
}

// Checks the path, prepares the folder, builds the sounding, draws it and writes the file, in that
// order. An invalid column is therefore found after the folder was created, and may leave an empty
// folder but no image.
SoundingRenderResult render_sounding_column_impl(SoundingColumn column, const std::string& output_path) {
  // Comes before the first use of the file system, so a path with a NUL creates nothing.
  check_caller_path("output_path", output_path);
  const std::filesystem::path path(output_path);
  if (const auto folder = parent_folder(path); !folder.empty()) {
    // The error-code overload keeps a file system exception from escaping. A folder that already
    // exists is not an error, so repeated renders into it work.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw PythonError::runtime_error(ec.message());
  }
  // The column is passed without a move because the result below still reads its level count,
  // station and time.
  auto sounding = ombrix_sounding::bridge::NativeSounding::from_column(column);
  // Building reports failure through its return value and not by throwing, so value() may be
  // called only after this test.
  if (!sounding) throw PythonError::runtime_error(ombrix_sounding::error::display(sounding.error()));
  const std::vector<std::uint8_t> png = sounding.value().render_full_png();
  // A reader of the path never sees half a sheet: the bytes reach it by rename.
  if (const auto ec = ombrix_core::files::write_file_atomically(path, png)) {
    // The path is added because the system's message alone does not say which file failed.
    throw PythonError::runtime_error(fmt::format("{}: {}", output_path, ec.message()));
  }
  // The level count is the length of the pressure list: 40 pressures give levels 40.
  return {std::string(kSoundingRenderer), output_path, column.pressure_hpa.size(), column.metadata.station_id,
          column.metadata.valid_time};
}

// Ordered JSON keeps the keys in the order assigned here, with the renderer first.
std::string sounding_render_result_json(const SoundingRenderResult& r) {
  nlohmann::ordered_json reply;
  reply["renderer"] = r.renderer;
  reply["output_path"] = r.output_path;
  reply["levels"] = r.levels;
  reply["station_id"] = r.station_id;
  reply["valid_time"] = r.valid_time;
  return pretty_json(reply);
}

// The column is parsed before the render step runs, so malformed JSON leaves the file system
// untouched.
std::string render_sounding_column_json(std::string_view column_json, const std::string& output_path) {
  return sounding_render_result_json(render_sounding_column_impl(parse_sounding_column_json(column_json), output_path));
}

}  // namespace ombrix_python
