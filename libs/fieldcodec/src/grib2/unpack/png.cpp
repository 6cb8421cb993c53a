// PNG images (template 5.41): raw samples through libpng, no transformations.
#include <png.h>

#include <csetjmp>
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

// Decodes into `pixels`; returns the stage at which a failure happened (Done on success).
// Only plain data lives in this frame across setjmp, so the long jump skips no destructor.
Stage decode_png(PngInput& input, std::vector<std::uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_record_error, png_ignore_warning);
  if (!png) {
    input.error = "cannot create the PNG reader";
    return Stage::Header;
  }
  png_infop info = png_create_info_struct(png);
  volatile Stage stage = Stage::Header;
  std::vector<png_bytep>* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete rows;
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
  stage = Stage::Frame;
  pixels.resize(row_bytes * height);
  rows = new std::vector<png_bytep>(height);
  for (std::size_t r = 0; r < height; ++r) (*rows)[r] = pixels.data() + r * row_bytes;
  png_read_image(png, rows->data());
  delete rows;
  png_destroy_read_struct(&png, &info, nullptr);
  return Stage::Done;
}

// Writers store B-bit values in whole bytes (a 12-bit field is a 16-bit grey image), so each
// sample takes ceil(B / 8) bytes, most significant first.
std::vector<std::int64_t> samples_from_bytes(const std::vector<std::uint8_t>& pixels, unsigned bits) {
  const std::size_t group = bits > 24 ? 4 : bits > 16 ? 3 : bits > 8 ? 2 : 1;
  std::vector<std::int64_t> samples(pixels.size() / group);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < group; ++b) value = (value << 8) | pixels[i * group + b];
    samples[i] = static_cast<std::int64_t>(value);
  }
  return samples;
}

}  // namespace

std::vector<std::int64_t> png_samples(Bytes data, const DataRepresentation& dr) {
  if (data.empty()) return {};
  PngInput input{data, 0, {}};
  std::vector<std::uint8_t> pixels;
  const Stage stage = decode_png(input, pixels);
  if (stage == Stage::Header) throw GribError::unpack(GribText::PngDecode, input.error);
  if (stage == Stage::Frame) throw GribError::unpack(GribText::PngFrame, input.error);
  return samples_from_bytes(pixels, dr.bits_per_value);
}

}  // namespace fieldcodec::grib2::unpack
