// PNG images (template 5.41): raw samples through libpng, no transformations.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

constexpr std::size_t kDecodedLimit = 64u << 20;  // bytes of decoded image data

struct PngInput {
  Bytes data;
  std::size_t offset = 0;
  std::string error;  // libpng's message of the failure
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->data.size() - input->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, input->data.data() + input->offset, length);
  input->offset += length;
}

void png_record_error(png_structp png, png_const_charp message) {
  static_cast<PngInput*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

enum class Stage { Header, Frame, Done };

// Turns the image's bytes into samples of ceil(B / 8) bytes each, most significant first, and
// appends them scaled: writers store B-bit values in whole bytes (a 12-bit field is a 16-bit grey
// image). A sample may straddle two rows; a trailing partial sample is dropped.
class SampleStream {
 public:
  SampleStream(unsigned bits, ScaledOutput& out) : group_(bits > 24 ? 4 : bits > 16 ? 3 : bits > 8 ? 2 : 1), out_(out) {}

  void feed(const std::uint8_t* bytes, std::size_t count) {
    std::size_t k = 0;
    while (pending_ > 0 && k < count) {
      partial_ = (partial_ << 8) | bytes[k++];
      if (++pending_ == group_) {
        out_.push(static_cast<std::int64_t>(partial_));
        pending_ = 0;
        partial_ = 0;
      }
    }
    const std::size_t whole = (count - k) / group_;
    switch (group_) {
      case 1: feed_whole<1>(bytes + k, whole); break;
      case 2: feed_whole<2>(bytes + k, whole); break;
      case 3: feed_whole<3>(bytes + k, whole); break;
      default: feed_whole<4>(bytes + k, whole); break;
    }
    for (k += whole * group_; k < count; ++k, ++pending_) partial_ = (partial_ << 8) | bytes[k];
  }

 private:
  // Whole samples of a fixed width: the byte loop unrolls.
  template <std::size_t Group>
  void feed_whole(const std::uint8_t* bytes, std::size_t whole) {
    for (std::size_t i = 0; i < whole; ++i, bytes += Group) {
      std::uint64_t value = 0;
      for (std::size_t b = 0; b < Group; ++b) value = (value << 8) | bytes[b];
      out_.push(static_cast<std::int64_t>(value));
    }
  }

  std::size_t group_;
  ScaledOutput& out_;
  std::size_t pending_ = 0;
  std::uint64_t partial_ = 0;
};

// Decodes row by row into `samples`; returns the stage at which a failure happened (Done on
// success). An interlaced image needs every pass before a row is whole, so it is read at once.
// Only plain data lives in this frame across setjmp, so the long jump skips no destructor.
Stage decode_png(PngInput& input, unsigned bits, std::uint64_t max_values, std::vector<double>& values,
                 const Scaling& scale) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_record_error, png_ignore_warning);
  if (!png) {
    input.error = "cannot create the PNG reader";
    return Stage::Header;
  }
  png_infop info = png_create_info_struct(png);
  volatile Stage stage = Stage::Header;
  std::vector<std::uint8_t>* volatile pixels = nullptr;
  std::vector<png_bytep>* volatile rows = nullptr;
  ScaledOutput* volatile out = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete out;
    delete rows;
    delete pixels;
    png_destroy_read_struct(&png, &info, nullptr);
    return stage;
  }
  if (!info) png_error(png, "cannot create the PNG info");
  png_set_read_fn(png, &input, png_read_memory);
  png_set_chunk_malloc_max(png, kDecodedLimit);
  png_read_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  const std::size_t height = png_get_image_height(png, info);
  if (height != 0 && row_bytes > kDecodedLimit / height) png_error(png, "decoded image exceeds the 64 MiB limit");
  const std::size_t group = bits > 24 ? 4 : bits > 16 ? 3 : bits > 8 ? 2 : 1;
  // The image size comes from the stream: refuse what the field cannot hold before decoding it.
  if (row_bytes * height / group > max_values) {
    char text[128];
    std::snprintf(text, sizeof text, "image of %zu samples exceeds the field's %llu points", row_bytes * height / group,
                  static_cast<unsigned long long>(max_values));
    png_error(png, text);
  }
  stage = Stage::Frame;
  reserve_output(values, row_bytes * height / group);
  out = new ScaledOutput(values, scale);
  SampleStream stream(bits, *out);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    pixels = new std::vector<std::uint8_t>(row_bytes);
    for (std::size_t r = 0; r < height; ++r) {
      png_read_row(png, pixels->data(), nullptr);
      stream.feed(pixels->data(), row_bytes);
    }
  } else {
    pixels = new std::vector<std::uint8_t>(row_bytes * height);
    rows = new std::vector<png_bytep>(height);
    for (std::size_t r = 0; r < height; ++r) (*rows)[r] = pixels->data() + r * row_bytes;
    png_read_image(png, rows->data());
    stream.feed(pixels->data(), pixels->size());
  }
  delete out;  // flushes the last values
  out = nullptr;
  delete rows;
  delete pixels;
  png_destroy_read_struct(&png, &info, nullptr);
  return Stage::Done;
}

}  // namespace

std::vector<double> unpack_png(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  if (data.empty()) return {};
  PngInput input{data, 0, {}};
  std::vector<double> values;
  const Stage stage = decode_png(input, dr.bits_per_value, max_values, values, Scaling(dr));
  if (stage == Stage::Header) throw GribError::unpack(GribText::PngDecode, input.error);
  if (stage == Stage::Frame) throw GribError::unpack(GribText::PngFrame, input.error);
  return values;
}

}  // namespace fieldcodec::grib2::unpack
