// The service's PNG writer: 8-bit RGBA, one row filter per row chosen among
// Up, Sub, Average and Paeth by the smallest sum of signed bytes, zlib level 6,
// and no chunk but IHDR, IDAT and IEND. The file is written through a
// temporary file and a rename, so a failed write never leaves a torn PNG and
// two renders to one path never interleave.
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/render.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_python::wrf_render::render {

namespace {

using ombrix_render::image::RgbaImage;
// The left neighbour of a byte in filter_row lies this many bytes back, so red is predicted from
// red and alpha from alpha.
constexpr std::size_t kBytesPerPixel = 4;
// This is 2^31 - 1, the largest data length the PNG format allows in one chunk.
constexpr std::size_t kMaxChunk = 2147483647;

// Appends v most significant byte first, as PNG stores its integers: 800 (0x320) becomes 0, 0, 3,
// 32.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, so start is taken after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  // The array's fifth character is the terminating zero, which must stay out of the chunk.
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(4));
  // zlib answers a null buffer with its initial CRC instead of continuing the running one, so the
  // empty IEND chunk has to keep the CRC of its type.
  put_u32(out, static_cast<std::uint32_t>(size > 0 ? crc32_z(crc, data, size) : crc));
}

// Picks whichever of left, above and upper left is closest to a + b - c. For 10, 20 and 12 the
// estimate is 18 and the distances are 8, 2 and 6, so 20 is returned. Ties must go to a, then b,
// because decoders repeat the same choice.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Filter types of PNG filter method 0, in the order they are tried.
enum Filter : std::uint8_t { Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr std::array<Filter, 4> kCandidates = {Up, Sub, Average, Paeth};

// Predicts from the unfiltered bytes of both rows, so out must not overlap row. Neighbours left of
// the first pixel count as 0.
void filter_row(Filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                std::uint8_t* out) {
  for (std::size_t i = 0; i < length; ++i) {
    const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
    const int b = above[i];
    const int c = i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
    int predictor = 0;
    switch (filter) {
      case Sub: predictor = a; break;
      case Up: predictor = b; break;
      // The sum is an int and cannot wrap: 200 and 101 give 150.
      case Average: predictor = (a + b) / 2; break;
      case Paeth: predictor = paeth(a, b, c); break;
    }
    // The difference wraps modulo 256, so 5 - 10 is stored as 251, and a decoder's wrapping
    // addition restores 5.
    out[i] = static_cast<std::uint8_t>(row[i] - predictor);
  }
}

// Reading the bytes as signed makes 251 cost 5, so small differences on either side of zero count
// as cheap.
std::uint64_t signed_sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(bytes[i])));
  return sum;
}

// The filtered image: per row the chosen filter byte and the filtered bytes.
std::vector<std::uint8_t> filtered_rows(const RgbaImage& image) {
  const std::size_t stride = std::size_t{image.width} * kBytesPerPixel;
  // Each row needs one extra byte for its filter type: a 2x3 image has a stride of 8 and takes (8
  // + 1) * 3 = 27 bytes.
  std::vector<std::uint8_t> out((stride + 1) * image.height);
  const std::vector<std::uint8_t> zeros(stride, 0);
  std::vector<std::uint8_t> trial(stride);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * stride;
    // PNG defines the row above the first one as zeros.
    const std::uint8_t* above = y == 0 ? zeros.data() : row - stride;
    std::uint8_t* target = out.data() + y * (stride + 1);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (const Filter filter : kCandidates) {
      filter_row(filter, row, above, stride, trial.data());
      const std::uint64_t sum = signed_sum(trial.data(), stride);
      // An equal sum is accepted, so a tie goes to the later candidate; changing this or the order
      // of kCandidates changes the output bytes.
      if (sum > best) continue;
      best = sum;
      target[0] = filter;
      std::memcpy(target + 1, trial.data(), stride);
      // No sum can be lower than zero. A row equal to the one above stops here after Up, the first
      // candidate.
      if (sum == 0) break;
    }
  }
  return out;
}

// Compresses in a single deflate call, for which deflateBound sizes the output. The caller must
// have checked that raw fits zlib's 32-bit avail_in.
std::vector<std::uint8_t> deflate_level6(const std::vector<std::uint8_t>& raw) {
  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK) throw PythonError::runtime_error("zlib: cannot start the compressor");
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  // The state is released before the status is checked, so the throw below does not leak it.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw PythonError::runtime_error(fmt::format("zlib: compression failed ({})", status));
  out.resize(produced);
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  // filtered_rows reads the pixels without bounds checks and relies on this comparison; a 3x2
  // image must bring 24 bytes.
  const std::uint64_t expected = std::uint64_t{image.width} * kBytesPerPixel * image.height;
  if (expected != image.pixels.size()) {
    throw PythonError::runtime_error(fmt::format("Invalid buffer length: expected {} got {} for {}x{} image", expected,
                                                 image.pixels.size(), image.width, image.height));
  }
  // An empty buffer passes the length check for such an image, yet PNG forbids a zero dimension.
  if (image.width == 0 || image.height == 0) {
    throw PythonError::runtime_error(
        fmt::format("PNG encoding failed: a {}x{} image has no pixels", image.width, image.height));
  }
  // zlib's single-call interface takes 32-bit sizes; the canvas bounds keep the filtered image below that.
  const std::vector<std::uint8_t> raw = filtered_rows(image);
  if (raw.size() > std::numeric_limits<uInt>::max()) throw PythonError::runtime_error("PNG encoding failed: image too large");
  const std::vector<std::uint8_t> compressed = deflate_level6(raw);

  std::vector<std::uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
  // With one IDAT chunk the framing takes 8 + 25 + 12 + 12 = 57 bytes, so 64 spares a
  // reallocation.
  png.reserve(compressed.size() + 64);
  std::vector<std::uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  put_chunk(png, "IHDR", header.data(), header.size());
  // A stream of 3000000000 bytes would be split into chunks of 2147483647 and 852516353 bytes;
  // decoders join consecutive IDAT data.
  for (std::size_t offset = 0; offset < compressed.size(); offset += kMaxChunk) {
    put_chunk(png, "IDAT", compressed.data() + offset, std::min(kMaxChunk, compressed.size() - offset));
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

// Encodes fully before the destination is written, so an image refused by encode_png leaves an
// existing file as it was, though parent directories may already have been created.
void write_png(const std::filesystem::path& path, const RgbaImage& image) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw PythonError::runtime_error(fmt::format("{} (os error {})", ec.message(), ec.value()));
  }
  const std::vector<std::uint8_t> bytes = encode_png(image);
  try {
    ombrix_render::render::write_file_atomically(path, bytes);
  } catch (const ombrix_render::error::OmbrixRenderError& e) {
    throw PythonError::runtime_error(e.what());
  }
}

}  // namespace ombrix_python::wrf_render::render
