// Reading one hour's windowed fields from GRIB2 bytes, and their cache payloads.
#include "ombrix_products/windowed/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/unpack.hpp"

namespace ombrix_products::windowed_decoder {

namespace {

using fieldcodec::grib2::parser::Grib2File;
using fieldcodec::grib2::parser::Grib2Message;

// Thrown inside one hour's decode and turned into its failure text.
struct HourFailure {
  // hour_decode hands this text back unchanged as the hour's result, so it has to read as a
  // complete message on its own.
  std::string text;
};

// The bound is strict: for a target of 10, a value of 10.2 matches and 10.25 does not. A NaN value
// matches nothing.
bool near(double value, double target) { return std::fabs(value - target) < 0.25; }

// The time-range length when the message carries hourly statistical metadata.
std::optional<std::uint16_t> hourly_window_length(const Grib2Message& m) {
  const auto& p = m.product;
  // The upper bound keeps the narrowing cast below lossless: 65535 is accepted, 65536 is treated
  // as no usable length.
  if (!p.time_range_length || *p.time_range_length >= 65536) return std::nullopt;
  // The range's own unit takes precedence; the message's general time unit stands in only when the
  // range gives none.
  const std::uint8_t unit = p.time_range_unit.value_or(p.time_unit);
  // Unit 1 is the hour in GRIB2. Other units are not converted, so a range written as 60 minutes
  // counts as having no hourly metadata.
  if (unit != 1) return std::nullopt;
  return static_cast<std::uint16_t>(*p.time_range_length);
}

// The message's values north to south, on the expected grid.
std::vector<double> unpack_north_to_south(const Grib2Message& m, std::optional<GridShape> expected) {
  // Compared before unpacking, so a message on the wrong grid costs no decompression. Without an
  // expected shape any grid is taken.
  if (expected && (m.grid.nx != expected->nx || m.grid.ny != expected->ny)) {
    throw HourFailure{fmt::format("GRIB grid {}x{} differs from the map grid {}x{}", m.grid.nx, m.grid.ny, expected->nx,
                                  expected->ny)};
  }
  std::vector<double> values = fieldcodec::grib2::unpack::unpack_message(m);
  // Checked before the flip, which works on nx by ny rows. One factor is widened first so that the
  // product is formed in 64 bits: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
  if (values.size() != std::uint64_t{m.grid.nx} * m.grid.ny) {
    throw HourFailure{fmt::format("GRIB message holds {} values, its grid {}x{} needs {}", values.size(), m.grid.nx,
                                  m.grid.ny, std::uint64_t{m.grid.nx} * m.grid.ny)};
  }
  // In GRIB2 this bit set means that rows run from south to north, so only those messages need
  // their row order reversed.
  if ((m.grid.scanning_mode & 0x40) != 0) fieldcodec::grib2::unpack::flip_rows(values, m.grid.nx, m.grid.ny);
  return values;
}

// How one record family picks its messages.
struct RecordFamily {
  bool (*selects)(const Grib2Message&);
  // Failure text of a selected message without hourly metadata; none: such a message is skipped.
  const char* missing_metadata;
  // Failure text when no record was kept at all, which includes the case where every selected
  // message was skipped for lack of metadata.
  const char* not_found;
};

// Either parameter number is accepted and both feed the same list, so if a file carries both for
// one window length, the message that comes first in the file is kept.
bool selects_uh(const Grib2Message& m) {
  const auto& p = m.product;
  return p.parameter_category == 7 && (p.parameter_number == 15 || p.parameter_number == 199) &&
         (p.first_surface_type == 103 || p.first_surface_type == 118) && near(p.first_surface_value, 5000.0);
}
bool selects_apcp(const Grib2Message& m) {
  const auto& p = m.product;
  return m.discipline == 0 && p.parameter_category == 1 && p.parameter_number == 8 && p.first_surface_type == 1;
}
// Matches wind speed at 10 m whether or not it is a maximum over time; the time-range check in
// decode_records is what drops the messages without a window.
bool selects_wind10m(const Grib2Message& m) {
  const auto& p = m.product;
  return m.discipline == 0 && p.parameter_category == 2 && p.parameter_number == 1 && p.first_surface_type == 103 &&
         near(p.first_surface_value, 10.0);
}

constexpr RecordFamily kUh{selects_uh, "native UH message missing hourly max-window metadata",
                           "no native 2-5 km UH max fields were found in subset"};
constexpr RecordFamily kApcp{selects_apcp, "APCP message missing hourly time-range metadata",
                             "no APCP surface accumulation fields were found in subset"};
// The null text makes decode_records skip a matching message that has no hourly range, such as an
// instantaneous wind speed, where UH and APCP fail the whole hour.
constexpr RecordFamily kWind10m{selects_wind10m, nullptr, "no native 10 m wind max fields were found in subset"};

// Runs a decode body, turning every failure into the hour's text.
template <class Decode, class Body>
HourDecode<Decode> hour_decode(Body&& body) {
  // HourFailure does not derive from std::exception, so it needs a handler of its own; without it
  // the failure would escape to the caller.
  try {
    return body();
  } catch (const HourFailure& failure) {
    return failure.text;
  } catch (const std::exception& e) {  // the parser's and the unpacker's errors
    return std::string(e.what());
  }
}

// Collects one record per distinct window length, sorted by length. Messages with lengths 6, 1, 6
// give the records 1 and 6, the 6 taken from the first message. Failures leave by exception, so
// call it only inside hour_decode.
std::vector<WindowedFieldRecord> decode_records(std::span<const std::uint8_t> bytes, const RecordFamily& family,
                                                std::optional<GridShape> expected) {
  const Grib2File file = Grib2File::view_bytes(bytes);
  std::vector<WindowedFieldRecord> records;
  for (const Grib2Message& m : file.messages) {
    if (!family.selects(m)) continue;
    const auto length = hourly_window_length(m);
    if (!length) {
      if (family.missing_metadata != nullptr) throw HourFailure{family.missing_metadata};
      continue;
    }
    // The first message of a window length wins; later ones are not even unpacked.
    if (std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.window_length_hours == *length; })) {
      continue;
    }
    // A grid mismatch or unpacking error here discards the records already gathered: the hour
    // succeeds as a whole or not at all.
    records.push_back({*length, unpack_north_to_south(m, expected)});
  }
  if (records.empty()) throw HourFailure{family.not_found};
  // The cache reader below refuses records that are not strictly ascending. Sorting gives the
  // order, and the duplicate check above makes it strict.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.window_length_hours < b.window_length_hours; });
  return records;
}

// Returns the text for the first record that does not fit, or nothing when all fit. The cache
// reader compares records only with one another, so this is the check that ties them to the map
// grid.
std::optional<std::string> check_records_shape(const std::vector<WindowedFieldRecord>& records, std::uint16_t hour,
                                               GridShape shape) {
  for (const auto& r : records) {
    if (r.values.size() != shape.nx * shape.ny) {
      return fmt::format("F{:03} decode holds {} values, the map grid {}x{} needs {}", hour, r.values.size(), shape.nx,
                         shape.ny, shape.nx * shape.ny);
    }
  }
  return std::nullopt;
}

}  // namespace

HourDecode<HrrrUhDecode> decode_uh_hour(std::span<const std::uint8_t> bytes, std::optional<GridShape> expected) {
  return hour_decode<HrrrUhDecode>([&] { return HrrrUhDecode{decode_records(bytes, kUh, expected)}; });
}

HourDecode<HrrrApcpDecode> decode_apcp_hour(std::span<const std::uint8_t> bytes, std::optional<GridShape> expected) {
  return hour_decode<HrrrApcpDecode>([&] { return HrrrApcpDecode{decode_records(bytes, kApcp, expected)}; });
}

HourDecode<HrrrWind10mMaxDecode> decode_wind10m_hour(std::span<const std::uint8_t> bytes,
                                                     std::optional<GridShape> expected) {
  return hour_decode<HrrrWind10mMaxDecode>(
      [&] { return HrrrWind10mMaxDecode{decode_records(bytes, kWind10m, expected)}; });
}

HourDecode<HrrrSurfaceSnapshotDecode> decode_surface_snapshot_hour(std::span<const std::uint8_t> bytes,
                                                                   std::optional<GridShape> expected) {
  return hour_decode<HrrrSurfaceSnapshotDecode>([&] {
    const Grib2File file = Grib2File::view_bytes(bytes);
    HrrrSurfaceSnapshotDecode decode;
    for (const Grib2Message& m : file.messages) {
      const auto& p = m.product;
      // No time range is asked for here, unlike in the record families: discipline, 2 m level and
      // parameter alone decide.
      if (m.discipline != 0 || p.first_surface_type != 103 || !near(p.first_surface_value, 2.0)) continue;
      // Points at the field to fill. The three category and number pairs exclude one another, so
      // at most one assignment below takes effect; other 2 m parameters leave it null and are not
      // unpacked.
      std::optional<std::vector<double>>* slot = nullptr;
      if (p.parameter_category == 0 && p.parameter_number == 0) slot = &decode.temperature_2m;
      if (p.parameter_category == 1 && p.parameter_number == 1) slot = &decode.relative_humidity_2m;
      if (p.parameter_category == 0 && p.parameter_number == 6) slot = &decode.dewpoint_2m;
      if (slot != nullptr) *slot = unpack_north_to_south(m, expected);  // the last one wins
    }
    // One of the three fields is enough for success; the others stay empty and readers must test
    // for them.
    if (!decode.temperature_2m && !decode.relative_humidity_2m && !decode.dewpoint_2m) {
      throw HourFailure{"no native 2 m temperature/RH/dewpoint fields were found in subset"};
    }
    return decode;
  });
}

std::optional<std::string> check_decode_shape(const HrrrUhDecode& d, std::uint16_t hour, GridShape shape) {
  return check_records_shape(d.records, hour, shape);
}
std::optional<std::string> check_decode_shape(const HrrrApcpDecode& d, std::uint16_t hour, GridShape shape) {
  return check_records_shape(d.records, hour, shape);
}
std::optional<std::string> check_decode_shape(const HrrrWind10mMaxDecode& d, std::uint16_t hour, GridShape shape) {
  return check_records_shape(d.records, hour, shape);
}
std::optional<std::string> check_decode_shape(const HrrrSurfaceSnapshotDecode& d, std::uint16_t hour,
                                              GridShape shape) {
  // The fields present are copied into records so that the shared check can be used; the window
  // length 0 is only a filler that the check does not read. Absent fields are not an error here.
  std::vector<WindowedFieldRecord> present;
  for (const auto* list : {&d.temperature_2m, &d.relative_humidity_2m, &d.dewpoint_2m}) {
    if (*list) present.push_back({0, **list});
  }
  return check_records_shape(present, hour, shape);
}

}  // namespace ombrix_products::windowed_decoder

namespace ombrix_products::cache {

namespace {

using windowed_decoder::WindowedFieldRecord;

// Room reserved at once for a declared count; longer lists grow while they are read, and the
// reader refuses a count the remaining bytes cannot hold before anything is allocated.
constexpr std::size_t kRecordReserveCap = 32768;

// Layout: the record count, then for each record its window length in 16 bits followed by its
// values. decode_records must read in exactly this sequence.
void encode_records(record::Writer& w, const std::vector<WindowedFieldRecord>& records) {
  w.count(records.size());
  for (const auto& r : records) {
    w.put<std::uint16_t>(r.window_length_hours);
    w.f64_list(r.values);
  }
}

// A decode whose records are not in strictly ascending window length, or not all of one grid
// size, was not written by this encoder: refused like any damaged entry.
std::vector<WindowedFieldRecord> decode_records(record::Reader& r) {
  // The least a record can take is 10 bytes, 2 for the window length and 8 for the list even if it
  // is empty. With 100 bytes left, a count above 10 is therefore impossible.
  const std::size_t n = r.count(2 + 8);
  std::vector<WindowedFieldRecord> records;
  records.reserve(std::min(n, kRecordReserveCap));
  for (std::size_t i = 0; i < n; ++i) {
    WindowedFieldRecord rec;
    rec.window_length_hours = r.get<std::uint16_t>();
    rec.values = r.f64_list();
    // Comparing with the previous length and the first size is enough to cover the whole list.
    // Lengths 1, 6, 6 are refused at the third record; the first record has nothing to be compared
    // with.
    if (!records.empty() && (rec.window_length_hours <= records.back().window_length_hours ||
                             rec.values.size() != records.front().values.size())) {
      throw record::DecodeError("windowed records out of order or of unequal size");
    }
    records.push_back(std::move(rec));
  }
  return records;
}

// The presence flag keeps an absent field distinct from a present but empty list.
void encode_optional(record::Writer& w, const std::optional<std::vector<double>>& values) {
  w.present(values.has_value());
  if (values) w.f64_list(*values);
}

std::optional<std::vector<double>> decode_optional(record::Reader& r) {
  if (!r.present()) return std::nullopt;
  return r.f64_list();
}

}  // namespace

// The UH, APCP and wind codecs write the same layout with no mark of the family, so a payload must
// be decoded as the type it was encoded from.
void BinpackCodec<windowed_decoder::HrrrUhDecode>::encode(record::Writer& w, const windowed_decoder::HrrrUhDecode& v) {
  encode_records(w, v.records);
}
windowed_decoder::HrrrUhDecode BinpackCodec<windowed_decoder::HrrrUhDecode>::decode(record::Reader& r) {
  return {decode_records(r)};
}
void BinpackCodec<windowed_decoder::HrrrApcpDecode>::encode(record::Writer& w,
                                                            const windowed_decoder::HrrrApcpDecode& v) {
  encode_records(w, v.records);
}
windowed_decoder::HrrrApcpDecode BinpackCodec<windowed_decoder::HrrrApcpDecode>::decode(record::Reader& r) {
  return {decode_records(r)};
}
void BinpackCodec<windowed_decoder::HrrrWind10mMaxDecode>::encode(record::Writer& w,
                                                                  const windowed_decoder::HrrrWind10mMaxDecode& v) {
  encode_records(w, v.records);
}
windowed_decoder::HrrrWind10mMaxDecode BinpackCodec<windowed_decoder::HrrrWind10mMaxDecode>::decode(
    record::Reader& r) {
  return {decode_records(r)};
}
void BinpackCodec<windowed_decoder::HrrrSurfaceSnapshotDecode>::encode(
    record::Writer& w, const windowed_decoder::HrrrSurfaceSnapshotDecode& v) {
  // The fields carry no tags: their position alone identifies them, so this order and the one in
  // decode must change together.
  encode_optional(w, v.temperature_2m);
  encode_optional(w, v.relative_humidity_2m);
  encode_optional(w, v.dewpoint_2m);
}
windowed_decoder::HrrrSurfaceSnapshotDecode BinpackCodec<windowed_decoder::HrrrSurfaceSnapshotDecode>::decode(
    record::Reader& r) {
  windowed_decoder::HrrrSurfaceSnapshotDecode v;
  v.temperature_2m = decode_optional(r);
  v.relative_humidity_2m = decode_optional(r);
  v.dewpoint_2m = decode_optional(r);
  // Holds the size of the last list present, and stays empty until one is found. Temperature with
  // 100 values, no humidity and dewpoint with 90 is refused at the dewpoint; a snapshot with no
  // lists passes.
  std::optional<std::size_t> size;
  for (const auto* list : {&v.temperature_2m, &v.relative_humidity_2m, &v.dewpoint_2m}) {
    if (!*list) continue;
    if (size && (*list)->size() != *size) throw record::DecodeError("2 m snapshot lists of unequal size");
    size = (*list)->size();
  }
  return v;
}

}  // namespace ombrix_products::cache
