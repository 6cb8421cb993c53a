#pragma once

// The per-hour decodes of the windowed products: the statistical fields of one forecast hour's
// surface file for one input family, their decoded-field cache payloads, how they are read from
// the GRIB2 bytes, and the window operations the render jobs build products from.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "aero_core/result.hpp"
#include "ombrix_calc/error.hpp"
#include "ombrix_products/cache.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::windowed_decoder {

// One statistical field of one hour: rows north to south, NaN where the file marks a point missing.
struct WindowedFieldRecord {
  std::uint16_t window_length_hours = 0;  // the GRIB2 time-range length
  std::vector<double> values;

  friend bool operator==(const WindowedFieldRecord&, const WindowedFieldRecord&) = default;
};

// Records in ascending window length, at most one per length; values in the file's units.
struct HrrrUhDecode {
  std::vector<WindowedFieldRecord> records;  // m2/s2
  friend bool operator==(const HrrrUhDecode&, const HrrrUhDecode&) = default;
};
struct HrrrApcpDecode {
  std::vector<WindowedFieldRecord> records;  // kg/m2 (millimetres of water)
  friend bool operator==(const HrrrApcpDecode&, const HrrrApcpDecode&) = default;
};
struct HrrrWind10mMaxDecode {
  std::vector<WindowedFieldRecord> records;  // m/s
  friend bool operator==(const HrrrWind10mMaxDecode&, const HrrrWind10mMaxDecode&) = default;
};
struct HrrrSurfaceSnapshotDecode {
  std::optional<std::vector<double>> temperature_2m;        // K
  std::optional<std::vector<double>> relative_humidity_2m;  // %
  std::optional<std::vector<double>> dewpoint_2m;           // K
  friend bool operator==(const HrrrSurfaceSnapshotDecode&, const HrrrSurfaceSnapshotDecode&) = default;
};

// One hour's decode or the text of why the hour has none.
template <class Decode>
using HourDecode = std::variant<Decode, std::string>;
template <class Decode>
using DecodeMap = std::map<std::uint16_t, HourDecode<Decode>>;

// The grid every hour must be on (the map's grid).
struct GridShape {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
};

// The family's fields of one hour's GRIB2 bytes, or the failure text (the parser's, the
// unpacker's, the family's metadata and not-found texts, a grid that is not `expected`).
HourDecode<HrrrUhDecode> decode_uh_hour(std::span<const std::uint8_t> bytes, std::optional<GridShape> expected);
HourDecode<HrrrApcpDecode> decode_apcp_hour(std::span<const std::uint8_t> bytes, std::optional<GridShape> expected);
HourDecode<HrrrWind10mMaxDecode> decode_wind10m_hour(std::span<const std::uint8_t> bytes,
                                                     std::optional<GridShape> expected);
HourDecode<HrrrSurfaceSnapshotDecode> decode_surface_snapshot_hour(std::span<const std::uint8_t> bytes,
                                                                   std::optional<GridShape> expected);

// Nothing when every list of the decode holds nx*ny values, else the failure text of the hour.
std::optional<std::string> check_decode_shape(const HrrrUhDecode& decode, std::uint16_t hour, GridShape shape);
std::optional<std::string> check_decode_shape(const HrrrApcpDecode& decode, std::uint16_t hour, GridShape shape);
std::optional<std::string> check_decode_shape(const HrrrWind10mMaxDecode& decode, std::uint16_t hour, GridShape shape);
std::optional<std::string> check_decode_shape(const HrrrSurfaceSnapshotDecode& decode, std::uint16_t hour,
                                              GridShape shape);

// A window: read-only views of the one-hour fields of the requested hours, in hour order.
using WindowFields = std::vector<std::span<const double>>;

// The one-hour field of every hour, or the text of the first hour that has none.
aero_core::Result<WindowFields, std::string> collect_uh_windows(const DecodeMap<HrrrUhDecode>& decodes,
                                                                const std::vector<std::uint16_t>& hours);
aero_core::Result<WindowFields, std::string> collect_apcp_windows(const DecodeMap<HrrrApcpDecode>& decodes,
                                                                  const std::vector<std::uint16_t>& hours);
aero_core::Result<WindowFields, std::string> collect_wind10m_windows(const DecodeMap<HrrrWind10mMaxDecode>& decodes,
                                                                     const std::vector<std::uint16_t>& hours);

// Cell-wise minimum ignoring NaN; a cell NaN in every field stays at positive infinity.
aero_core::Result<std::vector<double>, std::string> min_window_fields(std::size_t nx, std::size_t ny,
                                                                      const WindowFields& fields);

// The colour scale of the 2 m temperature and dewpoint range products.
ombrix_render::request::DiscreteColorScale temp2m_range_scale();

// The reason text of a failed QPF reduction.
std::string qpf_reduction_error_text(const ombrix_calc::error::CalcError& error);

}  // namespace ombrix_products::windowed_decoder

namespace ombrix_products::cache {

template <>
struct BinpackCodec<windowed_decoder::HrrrUhDecode> {
  static constexpr std::string_view kLayout = "windowed uh25 1";
  static void encode(record::Writer& w, const windowed_decoder::HrrrUhDecode& v);
  static windowed_decoder::HrrrUhDecode decode(record::Reader& r);
};
template <>
struct BinpackCodec<windowed_decoder::HrrrApcpDecode> {
  static constexpr std::string_view kLayout = "windowed apcp 1";
  static void encode(record::Writer& w, const windowed_decoder::HrrrApcpDecode& v);
  static windowed_decoder::HrrrApcpDecode decode(record::Reader& r);
};
template <>
struct BinpackCodec<windowed_decoder::HrrrWind10mMaxDecode> {
  static constexpr std::string_view kLayout = "windowed wind10m max 1";
  static void encode(record::Writer& w, const windowed_decoder::HrrrWind10mMaxDecode& v);
  static windowed_decoder::HrrrWind10mMaxDecode decode(record::Reader& r);
};
template <>
struct BinpackCodec<windowed_decoder::HrrrSurfaceSnapshotDecode> {
  static constexpr std::string_view kLayout = "windowed surface snapshot 1";
  static void encode(record::Writer& w, const windowed_decoder::HrrrSurfaceSnapshotDecode& v);
  static windowed_decoder::HrrrSurfaceSnapshotDecode decode(record::Reader& r);
};

}  // namespace ombrix_products::cache
