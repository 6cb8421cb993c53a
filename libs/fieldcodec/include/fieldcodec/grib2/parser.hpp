#pragma once
// GRIB edition 2 message parser: a buffer of messages becomes one Grib2Message per field.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fieldcodec/error.hpp"

namespace fieldcodec::grib2::parser {

using Bytes = std::span<const std::uint8_t>;

// A calendar date and time of day without zone, whole seconds.
struct DateTime {
  std::uint16_t year = 2000;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  // The date and time when they name a real calendar day and time of day.
  static std::optional<DateTime> make(unsigned year, unsigned month, unsigned day, unsigned hour,
                                      unsigned minute, unsigned second);
  // "YYYY-MM-DDTHH:MM:SS"
  std::string to_string() const;
  auto operator<=>(const DateTime&) const = default;
};

struct GridDefinition {
  std::uint16_t template_number = 0;
  std::uint32_t num_data_points = 0;
  std::uint8_t shape_of_earth = 0;
  // The earth the shape declares (code table 3.2), metres: equal axes for a sphere. Zero when the
  // section holds no shape; shapes without a known size (and missing radii) give the
  // 6,371,229 m sphere.
  double earth_major_axis = 0;
  double earth_minor_axis = 0;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  double la1 = 0, lo1 = 0;
  double la2 = 0, lo2 = 0;
  double dx = 0, dy = 0;
  double lad = 0;
  double lov = 0;
  double latin1 = 0, latin2 = 0;
  double south_pole_lat = 0, south_pole_lon = 0;
  double rotation_angle = 0;
  double sub_satellite_lat = 0, sub_satellite_lon = 0;
  double xp = 0, yp = 0;
  double camera_altitude = 0;
  std::uint32_t gaussian_n = 0;
  bool is_reduced = false;
  std::optional<std::vector<std::uint32_t>> reduced_row_points;
  std::uint8_t scanning_mode = 0;
  std::uint8_t projection_centre = 0;
  std::uint8_t resolution_flags = 0;

  bool operator==(const GridDefinition&) const = default;
};

struct ProductDefinition {
  std::uint16_t template_number = 0;
  std::uint8_t parameter_category = 0;
  std::uint8_t parameter_number = 0;
  std::uint8_t generating_process = 0;
  std::uint8_t time_unit = 0;
  std::uint32_t forecast_time = 0;
  std::uint8_t first_surface_type = 0;
  double first_surface_value = 0;
  std::optional<std::uint8_t> ensemble_type;
  std::optional<std::uint8_t> perturbation_number;
  std::optional<std::uint8_t> ensemble_size;
  std::optional<std::uint8_t> derived_forecast;
  std::optional<DateTime> end_of_interval;
  std::optional<std::uint8_t> statistical_process;
  std::optional<std::uint8_t> time_range_unit;
  std::optional<std::uint32_t> time_range_length;

  bool operator==(const ProductDefinition&) const = default;
};

struct DataRepresentation {
  std::uint16_t template_number = 0;
  std::uint32_t num_values = 0;
  float reference_value = 0;
  std::int16_t binary_scale = 0;
  std::int16_t decimal_scale = 0;
  std::uint8_t bits_per_value = 0;
  std::uint8_t group_splitting_method = 0;
  // Octet 23 of 5.2 and 5.3: 0 none, 1 primary, 2 primary and secondary missing-value substitutes
  // coded among the values; the substitutes themselves (octets 24-27 and 28-31) as they stand.
  std::uint8_t missing_value_management = 0;
  std::uint32_t primary_missing_substitute = 0;
  std::uint32_t secondary_missing_substitute = 0;
  std::uint32_t num_groups = 0;
  std::uint8_t group_width_reference = 0;
  std::uint8_t group_width_bits = 0;
  std::uint32_t group_length_reference = 0;
  std::uint8_t group_length_increment = 0;
  std::uint32_t last_group_length = 0;
  std::uint8_t group_length_bits = 0;
  std::uint8_t spatial_order = 0;
  std::uint8_t spatial_octets = 0;
  std::uint16_t ccsds_flags = 0;
  std::uint16_t ccsds_block_size = 0;
  std::uint16_t ccsds_rsi = 0;
  float preprocessing_parameter = 0;  // B of template 5.61, octets 22-25: values are exp(v) - B

  bool operator==(const DataRepresentation&) const = default;
};

// Section 7 of a field after its header: a copy the message owns, or (Grib2File::view_bytes) a
// view of the caller's buffer, which must then outlive the message. Copying an owned one copies
// the bytes; copying a view copies the view.
class PackedData {
 public:
  PackedData() = default;
  PackedData(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}  // NOLINT: a list of bytes is packed data
  static PackedData borrow(Bytes bytes) {
    PackedData data;
    data.view_ = bytes;
    data.borrowed_ = true;
    return data;
  }

  PackedData(const PackedData& other)
      : owned_(other.owned_), view_(other.borrowed_ ? other.view_ : Bytes(owned_)), borrowed_(other.borrowed_) {}
  // A moved vector keeps its buffer, so the view stays valid either way.
  PackedData(PackedData&& other) noexcept
      : owned_(std::move(other.owned_)), view_(other.view_), borrowed_(other.borrowed_) {
    other.view_ = {};
    other.borrowed_ = false;
  }
  PackedData& operator=(PackedData other) noexcept {
    owned_.swap(other.owned_);
    std::swap(view_, other.view_);
    std::swap(borrowed_, other.borrowed_);
    return *this;
  }

  Bytes bytes() const { return view_; }
  operator Bytes() const { return view_; }  // NOLINT: decoders take the bytes
  bool is_borrowed() const { return borrowed_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* data() const { return view_.data(); }
  Bytes::iterator begin() const { return view_.begin(); }
  Bytes::iterator end() const { return view_.end(); }
  std::uint8_t operator[](std::size_t i) const { return view_[i]; }

  friend bool operator==(const PackedData& a, const PackedData& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<std::uint8_t> owned_;
  Bytes view_;
  bool borrowed_ = false;
};

// One field of a GRIB2 buffer; owns copies of everything it holds, except the packed data of a
// file parsed with Grib2File::view_bytes.
struct Grib2Message {
  std::uint8_t discipline = 0;
  DateTime reference_time;
  GridDefinition grid;
  ProductDefinition product;
  DataRepresentation data_representation;
  std::optional<std::vector<std::uint8_t>> bitmap;  // one entry (0 or 1) per bitmap bit
  PackedData data;                                  // section 7 after its 5-byte header
};

struct Grib2File {
  std::vector<Grib2Message> messages;

  // Parses every GRIB2 message of `bytes`; throws GribError (Parse) on the first failure. The
  // messages own copies of what they hold.
  static Grib2File from_bytes(Bytes bytes);
  // The same, but the messages' packed data stay in `bytes` (no copy): `bytes` must outlive the
  // file and every message taken from it.
  static Grib2File view_bytes(Bytes bytes);

 private:
  static Grib2File parse(Bytes bytes, bool borrow);
};

// Big-endian readers at a 0-based offset; a value not inside `bytes` throws GribError::Parse.
std::uint8_t read_u8(Bytes bytes, std::size_t offset);
std::uint16_t read_u16(Bytes bytes, std::size_t offset);
std::uint32_t read_u32(Bytes bytes, std::size_t offset);
std::uint64_t read_u64(Bytes bytes, std::size_t offset);
// 32-bit sign-magnitude (top bit set means negative).
std::int64_t read_signed_u32(Bytes bytes, std::size_t offset);

// Section-3 template readers over the whole section 3 (from its length octets).
void parse_grid_template_0(Bytes section, GridDefinition& grid);
void parse_grid_template_1(Bytes section, GridDefinition& grid);
void parse_grid_template_10(Bytes section, GridDefinition& grid);
void parse_grid_template_20(Bytes section, GridDefinition& grid);
void parse_grid_template_30(Bytes section, GridDefinition& grid);
void parse_grid_template_40(Bytes section, GridDefinition& grid);
void parse_grid_template_90(Bytes section, GridDefinition& grid);

// Section-5 template readers over the whole section 5.
void parse_drtemplate_simple(Bytes section, DataRepresentation& dr);
void parse_drtemplate_complex(Bytes section, DataRepresentation& dr);
void parse_drtemplate_complex_spatial(Bytes section, DataRepresentation& dr);
void parse_drtemplate_ccsds(Bytes section, DataRepresentation& dr);

// Statistical members of a product definition; `offset` is the 0-based position of the
// year of the end of the overall time interval.
void parse_pdt_statistical_fields(Bytes section, ProductDefinition& product, std::size_t offset);

}  // namespace fieldcodec::grib2::parser
