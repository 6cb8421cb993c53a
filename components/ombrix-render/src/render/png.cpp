// PNG framing of an RGBA canvas. The filters and chunk layout are ours; zlib
// provides deflate and the CRC.
#include "ombrix_render/render/png.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "image/pixel_loops.hpp"
#include "ombrix_render/error.hpp"

namespace ombrix_render::render {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kChunkLimit = 0x7fffffff;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t len) {
  put_u32(out, static_cast<std::uint32_t>(len));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  if (len > 0) out.insert(out.end(), data, data + len);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + type_at, 4 + len);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Paeth's predictor without branches: the nearest of a, b and c to a + b - c,
// ties to a, then b.
inline int paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return (pa <= pb && pa <= pc) ? a : bc;
}

// Filters one row with type `f` into `dst` (without the type byte). Each
// filter is its own loop (the first pixel apart), so the compiler can
// vectorise the four simple ones; a missing previous row reads as zeros.
void filter_row(int f, const std::uint8_t* row, const std::uint8_t* prev, std::size_t len, std::uint8_t* dst) {
  constexpr std::size_t bpp = 4;
  const std::size_t head = std::min(bpp, len);
  switch (f) {
    case 1:
      for (std::size_t i = 0; i < head; ++i) dst[i] = row[i];
      for (std::size_t i = bpp; i < len; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      return;
    case 2:
      if (prev == nullptr) break;
      for (std::size_t i = 0; i < len; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      return;
    case 3:
      if (prev == nullptr) {
        for (std::size_t i = 0; i < head; ++i) dst[i] = row[i];
        for (std::size_t i = bpp; i < len; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp] / 2);
      } else {
        for (std::size_t i = 0; i < head; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - prev[i] / 2);
        for (std::size_t i = bpp; i < len; ++i) {
          dst[i] = static_cast<std::uint8_t>(row[i] - ((int{row[i - bpp]} + int{prev[i]}) / 2));
        }
      }
      return;
    case 4:
      if (prev == nullptr) {  // Paeth of (a, 0, 0) is a: the Sub filter
        for (std::size_t i = 0; i < head; ++i) dst[i] = row[i];
        for (std::size_t i = bpp; i < len; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      } else {
        for (std::size_t i = 0; i < head; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - paeth_predictor(0, prev[i], 0));
        for (std::size_t i = bpp; i < len; ++i) {
          dst[i] = static_cast<std::uint8_t>(row[i] - paeth_predictor(row[i - bpp], prev[i], prev[i - bpp]));
        }
      }
      return;
    default: break;
  }
  std::memcpy(dst, row, len);  // None, or Up without a previous row
}

// Sum of the magnitudes, read as signed bytes, of row[i] - predicted(i): what
// a filter's output would cost, found without writing it. One loop per filter
// and no branches in the predictions, so each loop vectorises (inside each
// compiled form of filter_costs). A magnitude is at most 128, so 256 of them
// are summed exactly in 16 bits: sixteen to a vector register rather than the
// four 64-bit sums would allow.
template <class Predict>
[[gnu::always_inline]] inline std::uint64_t residual_cost(const std::uint8_t* row, std::size_t from, std::size_t to,
                                                          Predict predicted) {
  constexpr std::size_t kBlock = 256;
  std::uint64_t cost = 0;
  while (from < to) {
    const std::size_t end = std::min(to, from + kBlock);
    std::uint16_t block = 0;
    for (std::size_t i = from; i < end; ++i) {
      const std::int8_t v = static_cast<std::int8_t>(static_cast<std::uint8_t>(row[i] - predicted(i)));
      block = static_cast<std::uint16_t>(block + static_cast<std::uint8_t>(v < 0 ? -v : v));
    }
    cost += block;
    from = end;
  }
  return cost;
}

// The cost of each filter type 0..4 for one row, as filter_row would produce it.
OMBRIX_PIXEL_LOOP std::array<std::uint64_t, 5> filter_costs(const std::uint8_t* row, const std::uint8_t* prev,
                                                               std::size_t len) {
  constexpr std::size_t bpp = 4;
  const std::size_t head = std::min(bpp, len);
  const auto zero = [](std::size_t) { return 0; };
  const auto left = [row](std::size_t i) { return int{row[i - bpp]}; };
  std::array<std::uint64_t, 5> cost{};
  cost[0] = residual_cost(row, 0, len, zero);
  cost[1] = residual_cost(row, 0, head, zero) + residual_cost(row, head, len, left);
  if (prev == nullptr) {  // as filter_row reads a missing previous row
    cost[2] = cost[0];
    cost[3] = residual_cost(row, 0, head, zero) +
              residual_cost(row, head, len, [row](std::size_t i) { return int{row[i - bpp]} / 2; });
    cost[4] = cost[1];
    return cost;
  }
  const auto up = [prev](std::size_t i) { return int{prev[i]}; };
  cost[2] = residual_cost(row, 0, len, up);
  cost[3] = residual_cost(row, 0, head, [prev](std::size_t i) { return int{prev[i]} / 2; }) +
            residual_cost(row, head, len,
                          [row, prev](std::size_t i) { return (int{row[i - bpp]} + int{prev[i]}) / 2; });
  cost[4] = residual_cost(row, 0, head, [prev](std::size_t i) { return paeth_predictor(0, prev[i], 0); }) +
            residual_cost(row, head, len, [row, prev](std::size_t i) {
              return paeth_predictor(row[i - bpp], prev[i], prev[i - bpp]);
            });
  return cost;
}

// Writes one row with its filter byte to `dst`: the filter whose output has
// the smallest sum of absolute values read as signed bytes (the lowest type on a tie).
void filter_best(const std::uint8_t* row, const std::uint8_t* prev, std::size_t stride, std::uint8_t* dst) {
  const auto cost = filter_costs(row, prev, stride);
  const int best = int(std::min_element(cost.begin(), cost.end()) - cost.begin());
  dst[0] = static_cast<std::uint8_t>(best);
  filter_row(best, row, prev, stride, dst + 1);
}

// Deflate output in a buffer left uninitialised: only the bytes deflate
// writes are ever read.
class DeflateOutput {
 public:
  DeflateOutput(z_stream& zs, std::size_t capacity) : zs_(zs) { grow(capacity); }

  // Room for more output once deflate has filled the buffer.
  void make_room() {
    if (zs_.avail_out == 0) grow(2 * capacity_);
  }

  std::vector<std::uint8_t> bytes() const { return {data_.get(), data_.get() + zs_.total_out}; }

 private:
  void grow(std::size_t capacity) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (data_) std::memcpy(bigger.get(), data_.get(), zs_.total_out);
    data_ = std::move(bigger);
    capacity_ = capacity;
    zs_.next_out = data_.get() + zs_.total_out;
    zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity_ - zs_.total_out, UINT_MAX));
  }

  z_stream& zs_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// Filters the image a band of rows at a time and deflates each band while it
// is still in cache: the filtered image is never held whole.
std::vector<std::uint8_t> deflate_filtered_rows(const image::RgbaImage& img, int level,
                                                int strategy = Z_DEFAULT_STRATEGY) {
  constexpr std::uint32_t kBandRows = 16;
  const std::size_t stride = std::size_t{img.width} * 4;
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
    throw std::runtime_error("PNG encoding failed");
  }
  DeflateOutput out(zs, deflateBound(&zs, static_cast<uLong>((stride + 1) * img.height)));
  std::vector<std::uint8_t> band((stride + 1) * std::min(kBandRows, img.height));
  int rc = Z_OK;
  for (std::uint32_t y0 = 0; y0 < img.height && rc == Z_OK; y0 += kBandRows) {
    const std::uint32_t y1 = std::min(img.height - y0, kBandRows) + y0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = img.pixels.data() + stride * y;
      filter_best(row, y > 0 ? row - stride : nullptr, stride, band.data() + (stride + 1) * (y - y0));
    }
    zs.next_in = band.data();
    zs.avail_in = static_cast<uInt>((stride + 1) * (y1 - y0));
    const int flush = y1 == img.height ? Z_FINISH : Z_NO_FLUSH;
    do {
      out.make_room();
      rc = deflate(&zs, flush);
    } while (rc == Z_OK && (zs.avail_in != 0 || flush == Z_FINISH));
  }
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("PNG encoding failed");
  return out.bytes();
}

std::vector<std::uint8_t> compress_image_data(const image::RgbaImage& img, PngCompressionMode mode) {
  switch (mode) {
    case PngCompressionMode::Fast: {
      // Runs only: filtered map rows are mostly runs of zeros, which run-length
      // matching finds without the string search, at about the same size.
      auto fast = deflate_filtered_rows(img, 1, Z_RLE);
      if (fast.size() > (std::size_t{img.width} * 4 + 1) * img.height) return deflate_filtered_rows(img, 0);
      return fast;
    }
    case PngCompressionMode::Fastest: return deflate_filtered_rows(img, 9);
    case PngCompressionMode::Default:
    default: return deflate_filtered_rows(img, 6);
  }
}

}  // namespace

std::string_view png_compression_text(PngCompressionMode mode) {
  switch (mode) {
    case PngCompressionMode::Fast: return "fast";
    case PngCompressionMode::Fastest: return "fastest";
    default: return "default";
  }
}

std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

StageMillis elapsed_ms(std::uint64_t start_ns) {
  const std::uint64_t now = monotonic_ns();
  return now < start_ns ? 0 : (now - start_ns) / 1'000'000;
}

std::pair<std::vector<std::uint8_t>, StageMillis> encode_rgba_png_profile_with_options(
    const image::RgbaImage& img, const PngWriteOptions& options) {
  const std::uint64_t start = monotonic_ns();
  // The row length cannot overflow 64 bits: both factors fit in 32 bits and 4 is small.
  const std::uint64_t expected = std::uint64_t{img.width} * 4 * img.height;
  if (expected != img.pixels.size()) {
    throw std::logic_error(fmt::format("Invalid buffer length: expected {} got {} for {}x{} image", expected,
                                       img.pixels.size(), img.width, img.height));
  }
  if (img.width == 0 || img.height == 0 || img.width > 0x7fffffffu || img.height > 0x7fffffffu) {
    throw std::runtime_error("PNG encoding failed");
  }
  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  std::array<std::uint8_t, 13> ihdr{};
  std::vector<std::uint8_t> tmp;
  put_u32(tmp, img.width);
  put_u32(tmp, img.height);
  std::memcpy(ihdr.data(), tmp.data(), 8);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type RGBA
  ihdr[10] = 0;  // compression
  ihdr[11] = 0;  // filter method
  ihdr[12] = 0;  // no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  const auto data = compress_image_data(img, options.compression);
  const std::size_t chunk = std::clamp<std::size_t>(options.max_idat_bytes, 1, kChunkLimit);
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    put_chunk(out, "IDAT", data.data() + at, std::min(chunk, data.size() - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return {std::move(out), elapsed_ms(start)};
}

void write_png_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw OmbrixRenderError::write_file(path.string(), std::strerror(errno));
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int err = written == bytes.size() ? 0 : errno;
  if (std::fclose(f) != 0 || written != bytes.size()) {
    throw OmbrixRenderError::write_file(path.string(), std::strerror(err ? err : EIO));
  }
}

}  // namespace ombrix_render::render
