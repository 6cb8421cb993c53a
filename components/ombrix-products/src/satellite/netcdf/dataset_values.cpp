// Typed reads of one HDF5 dataset unpacked to single precision: the whole
// dataset (chunks decoded on the process-wide pool), or a row/column window
// read through only the chunks that hold it.
#include "satellite/netcdf/dataset_values.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "ombrix_products/error.hpp"
#include "satellite/texts.hpp"
#include "stratafile/datatype_api.hpp"
#include "stratafile/file.hpp"

namespace ombrix_products::satellite::netcdf {
namespace {

using stratafile::dataset::Dataset;
namespace dt = stratafile::messages::datatype;

// Chunks of a read spread over the process-wide pool.
void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& job) {
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) job(i);
                            });
}

// Cuts the values into blocks of 65536 and unpacks each block as one pool task. Unpacking works
// value by value and the blocks write disjoint parts of `out`, so no lock is needed and the order
// of blocks doesn't matter. `out` must be at least as long as `raw`, because both are cut with the
// same offsets.
template <class T>
void unpack_on_pool(const PackingRule& rule, std::span<const T> raw, std::span<float> out) {
  constexpr std::size_t kBlock = 1 << 16;
  // Rounds up so that a partial last block is counted. 150000 values give (150000 + 65535) / 65536
  // = 3 blocks, the last one holding 150000 - 131072 = 18928 values; an empty input gives 0 blocks
  // and no work.
  const std::size_t blocks = (raw.size() + kBlock - 1) / kBlock;
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, blocks, 1),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t b = r.begin(); b != r.end(); ++b) {
                                const std::size_t from = b * kBlock, n = std::min(kBlock, raw.size() - from);
                                rule.unpack_into<T>(raw.subspan(from, n), out.subspan(from, n));
                              }
                            });
}

// Elements [0, n) decoded from stored bytes in the dataset's byte order.
template <class T>
void decode_elements(const Dataset& d, const std::uint8_t* bytes, std::size_t n, T* out) {
  // When the stored form already matches T in memory, one copy replaces the conversion of each
  // element. `bytes` must hold n * sizeof(T) bytes on either path; nothing is checked here.
  if (d.stored_as<T>()) {
    std::memcpy(out, bytes, n * sizeof(T));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = stratafile::datatype_api::from_bytes<T>(std::span(bytes + i * sizeof(T), sizeof(T)), d.datatype);
  }
}

// Decodes the whole dataset in its stored type first, then unpacks it into a second array, so the
// raw and the float copies are both in memory until the return.
template <class T>
std::vector<float> read_whole(const Dataset& d, const PackingRule& rule) {
  const auto array = d.read_array_on<T>(run_on_pool);
  std::vector<float> out(array.data.size());
  unpack_on_pool<T>(rule, array.data, out);
  return out;
}

// The window's kept raw values from the chunks that hold them, each chunk
// decoded once; chunks never written hold the dataset's fill value.
template <class T>
std::vector<T> read_window_raw(const Dataset& d, const stratafile::messages::layout::Chunked& chunked,
                               const GridWindow& w) {
  const std::vector<std::uint64_t> chunk_dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
  // The chunk lengths are divisors and row strides below, so a zero length or a rank other than
  // two has to stop here.
  if (chunk_dims.size() != 2 || chunk_dims[0] == 0 || chunk_dims[1] == 0) {
    throw stratafile::error::Error::invalid_data(fmt::format("dataset {} has chunks of rank {}", d.name,
                                                             chunk_dims.size()));
  }
  const std::size_t kept_cols = w.kept_cols();
  std::vector<T> out(w.kept_rows() * kept_cols);
  T fill{};
  // A one-element buffer from the dataset supplies the fill value as stored bytes. It goes through
  // the same decoding as chunk data, so a fill in foreign byte order comes out right.
  const auto fill_bytes = d.make_output_buffer(sizeof(T));
  decode_elements<T>(d, fill_bytes.data(), 1, &fill);
  std::fill(out.begin(), out.end(), fill);

  // First and last chunk index on each axis, both inclusive. With chunks of 226 rows, a window of
  // 300 rows from row 500 gives 500 / 226 = 2 to 799 / 226 = 3. The `- 1` relies on a non-empty
  // window, which check_window has established before this runs.
  stratafile::chunk_index::ChunkBounds bounds{
      {w.row0 / chunk_dims[0], w.col0 / chunk_dims[1]},
      {(w.row0 + w.rows - 1) / chunk_dims[0], (w.col0 + w.cols - 1) / chunk_dims[1]}};
  const stratafile::chunk_index::ChunkQuery query{d.dataspace.dims, 2, sizeof(T), bounds,
                                                  d.dataspace.max_dims.value_or(std::vector<std::uint64_t>{})};
  const auto entries = d.collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing, query);
  // Jobs run concurrently and write straight into `out`. Each job touches only the kept points
  // inside its own chunk, so chunks that don't overlap need no locking. An exception thrown in a
  // job is passed by the pool to the caller.
  run_on_pool(entries.size(), [&](std::size_t k) {
    const auto& entry = entries[k];
    if (entry.offsets.size() < 2) return;
    // The chunk clipped to the window as half-open ranges in dataset coordinates: rows [r0, r1)
    // and columns [c0, c1).
    const std::uint64_t r0 = std::max<std::uint64_t>(entry.offsets[0], w.row0);
    const std::uint64_t r1 = std::min<std::uint64_t>(entry.offsets[0] + chunk_dims[0], w.row0 + w.rows);
    const std::uint64_t c0 = std::max<std::uint64_t>(entry.offsets[1], w.col0);
    const std::uint64_t c1 = std::min<std::uint64_t>(entry.offsets[1] + chunk_dims[1], w.col0 + w.cols);
    if (r0 >= r1 || c0 >= c1) return;
    // The first kept row and column of the chunk's part of the window.
    const std::uint64_t kr0 = w.row0 + (r0 - w.row0 + w.row_step - 1) / w.row_step * w.row_step;
    // Rounds up to the next point on the window's own step, counted from the window's origin and
    // not from the chunk's. With col0 = 10, col_step = 4 and c0 = 16, (16 - 10 + 3) / 4 = 2 steps,
    // so the first kept column is 10 + 8 = 18.
    const std::uint64_t kc0 = w.col0 + (c0 - w.col0 + w.col_step - 1) / w.col_step * w.col_step;
    if (kr0 >= r1 || kc0 >= c1) return;  // the chunk holds no kept point: not decoded at all
    const auto chunk = d.load_chunk_data(entry, chunked.index_address, chunk_dims, sizeof(T));
    for (std::uint64_t r = kr0; r < r1; r += w.row_step) {
      // The byte offset is taken at c0, not at the first kept column; the stepped loop below
      // therefore indexes its source by c - c0. The row stride is the full chunk width, even for a
      // chunk that reaches past the dataset's edge.
      const std::uint64_t from = ((r - entry.offsets[0]) * chunk_dims[1] + (c0 - entry.offsets[1])) * sizeof(T);
      // Checked for each row before its bytes are read, so a chunk that decodes to fewer bytes
      // than its dimensions call for raises an error instead of being read past its end.
      if (from + (c1 - c0) * sizeof(T) > chunk->size()) {
        throw stratafile::error::Error::invalid_data(fmt::format("chunk of dataset {} is short", d.name));
      }
      const std::uint8_t* src = chunk->data() + from;
      // Turns dataset coordinates into a position in the thinned output. With row0 = 10 and
      // row_step = 4, row 18 lands in output row (18 - 10) / 4 = 2. The division must come before
      // the multiplication by kept_cols, as it does when read left to right.
      T* dst = out.data() + (r - w.row0) / w.row_step * kept_cols + (kc0 - w.col0) / w.col_step;
      // With a column step of 1 the first kept column equals c0, so source and destination start
      // at the same point and the run can be decoded in one call.
      if (w.col_step == 1) {
        decode_elements<T>(d, src, c1 - c0, dst);
      } else {
        for (std::uint64_t c = kc0; c < c1; c += w.col_step) decode_elements<T>(d, src + (c - c0) * sizeof(T), 1, dst++);
      }
    }
  });
  return out;
}

// Both branches yield the kept raw values in row-major order and in the stored type. Unpacking
// comes after the thinning, so the packing rule is applied only to values that are kept.
template <class T>
std::vector<float> read_window(const Dataset& d, const PackingRule& rule, const GridWindow& w) {
  const auto* chunked = d.layout.get_if<stratafile::messages::layout::Chunked>();
  std::vector<T> raw;
  if (chunked) {
    raw = read_window_raw<T>(d, *chunked, w);
  } else {
    // Compact and contiguous data are small or one range: read whole, keep the window.
    const auto whole = d.read_array<T>();
    // The cast and dims[1] rely on the dataset having two axes, which check_window has verified
    // before the window gets here.
    raw = kept_values<T>(whole.data, static_cast<std::size_t>(d.dataspace.dims[1]), w);
  }
  std::vector<float> out(raw.size());
  unpack_on_pool<T>(rule, raw, out);
  return out;
}

// Calls f(T{}) with the element type of the dataset's datatype, or nothing
// when the datatype is outside the readable numeric types.
template <class F>
bool with_element_type(const dt::Datatype& datatype, F&& f) {
  // In each return the comma operator runs f, drops its result and yields true. The value passed
  // to f is a zero that carries only the type; callers take T from it with decltype.
  if (const auto* fp = datatype.get_if<dt::FloatingPoint>()) {
    if (fp->size == 8) return f(double{}), true;
    if (fp->size == 4) return f(float{}), true;
    return false;
  }
  if (const auto* fx = datatype.get_if<dt::FixedPoint>()) {
    switch (fx->size) {
      case 1: return fx->is_signed ? f(std::int8_t{}) : f(std::uint8_t{}), true;
      case 2: return fx->is_signed ? f(std::int16_t{}) : f(std::uint16_t{}), true;
      case 4: return fx->is_signed ? f(std::int32_t{}) : f(std::uint32_t{}), true;
      case 8: return fx->is_signed ? f(std::int64_t{}) : f(std::uint64_t{}), true;
      default: return false;
    }
  }
  return false;
}

}  // namespace

// Guards the size before anything is allocated or read. A dataset without dimensions counts as one
// value.
std::uint64_t declared_count(std::string_view name, std::span<const std::uint64_t> dims) {
  std::uint64_t count = 1;
  for (const auto length : dims) {
    // Divides instead of multiplying first, so the product can't overflow before it is compared.
    // If the ceiling were 100, lengths 20 and 6 would stop here, since 20 > 100 / 6 = 16. A zero
    // length skips the division and makes the count 0, after which later lengths pass.
    if (length != 0 && count > kMaxGoesGridPoints / length) {
      throw ProductsError::other(
          fmt::format(fmt::runtime(text::kTooManyValues), name, fmt::format("{}", fmt::join(dims, " x ")),
                      kMaxGoesGridPoints));
    }
    count *= length;
  }
  if (count > kMaxGoesGridPoints) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kTooManyValues), name, count, kMaxGoesGridPoints));
  }
  return count;
}

void check_window(std::string_view name, std::span<const std::uint64_t> dims, const GridWindow& w) {
  if (dims.size() != 2) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowRank), name, fmt::format("{}", dims)));
  }
  // The order of the tests matters: the origin is known to be below the length before it is
  // subtracted, so the unsigned difference can't wrap. On an axis of 1000, origin 900 with length
  // 100 fits and length 101 doesn't. Steps must be above zero because later code divides by them
  // and advances loops by them.
  const bool inside = w.rows > 0 && w.cols > 0 && w.row_step > 0 && w.col_step > 0 && w.row0 < dims[0] && w.rows <= dims[0] - w.row0 &&
                      w.col0 < dims[1] && w.cols <= dims[1] - w.col0;
  if (!inside) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowOutside), w.row0, w.row0 + w.rows, w.col0,
                                           w.col0 + w.cols, name, dims[0], dims[1]));
  }
}

// A 2-byte signed integer gives 16. An enumeration gives 0 even when its base is signed, so a
// caller has to replace it with its base type first.
unsigned signed_bits_of(const dt::Datatype& datatype) {
  const auto* fx = datatype.get_if<dt::FixedPoint>();
  return fx && fx->is_signed ? 8u * fx->size : 0u;
}

std::optional<std::vector<float>> unpack_dataset(const Dataset& d, const PackingRule& rule,
                                                 const std::optional<GridWindow>& window) {
  // Size and window are checked before any data is read; the window code divides, subtracts and
  // allocates on the strength of these checks.
  declared_count(d.name, d.dataspace.dims);
  if (window) check_window(d.name, d.dataspace.dims, *window);
  std::vector<float> out;
  const bool known = with_element_type(d.datatype, [&](auto tag) {
    using T = decltype(tag);
    out = window ? read_window<T>(d, rule, *window) : read_whole<T>(d, rule);
  });
  // An unreadable type is reported as an empty result and not as an error, so the caller can
  // choose between another way of reading and throwing.
  if (!known) return std::nullopt;
  return out;
}

std::string unsupported_type_text(const Dataset& d) {
  return fmt::format(fmt::runtime(text::kUnsupportedHdf5Type), d.name,
                     stratafile::messages::datatype::to_debug_string(d.datatype));
}

// Gives the stored numbers widened to double, with no packing rule: scale, offset and fill value
// are not applied. 64-bit integers beyond 2^53 are rounded by the widening.
std::vector<double> hdf5_dataset_values_f64(const Dataset& d) {
  declared_count(d.name, d.dataspace.dims);
  std::vector<double> out;
  const bool known = with_element_type(d.datatype, [&](auto tag) {
    using T = decltype(tag);
    const auto array = d.read_array<T>();
    out.assign(array.data.begin(), array.data.end());
  });
  if (!known) throw ProductsError::other(unsupported_type_text(d));
  return out;
}

}  // namespace ombrix_products::satellite::netcdf
