// unpack_message: point count, decoder by template, constant fields, bitmap, final length.
#include <algorithm>
#include <limits>
#include <numeric>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

std::uint64_t point_count(const parser::GridDefinition& grid) {
  std::uint64_t n;
  // The declared count is used only from 1 to 99,999,999. Otherwise, as with 0, the size comes
  // from the row lengths of a reduced grid, or from nx * ny, multiplied in 64 bits so that it
  // cannot wrap.
  if (grid.num_data_points >= 1 && grid.num_data_points <= 99'999'999)
    n = grid.num_data_points;
  else if (grid.is_reduced)
    n = grid.reduced_row_points
            ? std::accumulate(grid.reduced_row_points->begin(), grid.reduced_row_points->end(), std::uint64_t{0})
            : 0;
  else
    n = std::uint64_t{grid.nx} * grid.ny;
  // Checked before decoding because run-length unpacking allocates this many values up front.
  if (n > kMaxPoints) throw GribError::unpack(GribText::TooManyPoints, n, grid.nx, grid.ny, grid.is_reduced);
  if (n == 0) throw GribError::unpack(GribText::ZeroPoints);
  return n;
}

// Run-length needs the exact `points` to know how much to fill; `max_values` goes to the decoders
// that take an upper limit.
std::vector<double> decode(const Grib2Message& message, std::uint64_t points, std::uint64_t max_values) {
  const DataRepresentation& dr = message.data_representation;
  const Bytes data(message.data);
  switch (dr.template_number) {
    case 0: return unpack_simple(data, dr);
    case 2: return unpack_complex(data, dr, max_values);
    case 3: return unpack_complex_spatial(data, dr, max_values);
    case 4: return unpack_ieee(data, dr);
    case 40: return unpack_jpeg2000(data, dr, max_values);
    case 41: return unpack_png(data, dr, max_values);
    case 42: return unpack_ccsds(data, dr, max_values);
    case 50:
    case 51: return unpack_spectral(data, dr, max_values);
    case 61: return unpack_log_preprocessed(data, dr);
    case 200: return unpack_run_length(data, dr, points);
    default:
      throw GribError::unsupported_template(dr.template_number, grib_text(GribText::DataRepresentationDetail));
  }
}

// Zero-width data may decode to one value or none; either becomes a full field, with an empty
// result taking the scaled zero. Results that already hold several values are left alone.
void spread_constant_field(std::vector<double>& values, const DataRepresentation& dr, std::uint64_t points) {
  if (dr.bits_per_value != 0 || values.size() > 1 || points < 2) return;
  const double value = values.empty() ? Scaling(dr)(0) : values.front();
  values.assign(points, value);
}

// Packed values exist only for set entries, so they are consumed in order: bitmap 1, 0, 1 with
// values 5, 7 gives 5, NaN, 7. Set entries left after the values run out stay NaN.
std::vector<double> apply_bitmap(const std::vector<double>& values, const std::vector<std::uint8_t>& bitmap) {
  std::vector<double> out;
  reserve_output(out, bitmap.size());
  out.resize(bitmap.size(), std::numeric_limits<double>::quiet_NaN());
  std::size_t next = 0;
  for (std::size_t i = 0; i < bitmap.size() && next < values.size(); ++i)
    if (bitmap[i]) out[i] = values[next++];
  return out;
}

}  // namespace

std::vector<double> unpack_message(const Grib2Message& message) {
  const std::uint64_t points = point_count(message.grid);
  const std::uint64_t bitmap_size = message.bitmap ? message.bitmap->size() : 0;
  // The bitmap may have more entries than the grid has points, so the larger size is the limit.
  std::vector<double> values = decode(message, points, std::max(points, bitmap_size));
  // Must precede the bitmap step, or a lone constant would reach only the first set entry.
  spread_constant_field(values, message.data_representation, points);
  if (message.bitmap) values = apply_bitmap(values, *message.bitmap);
  // Only trims; a decode that yields too few values stays short.
  if (values.size() > points) values.resize(points);
  return values;
}

}  // namespace fieldcodec::grib2::unpack
