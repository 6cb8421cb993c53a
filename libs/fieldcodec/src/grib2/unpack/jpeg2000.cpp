// JPEG 2000 code streams (template 5.40), decoded through OpenJPEG from a memory stream.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

// The memory stream's read state; owned by the OpenJPEG stream, released through j2k_free.
struct J2kReadState {
  const std::uint8_t* data;
  std::size_t length;
  // Next byte to hand out; the read, skip and seek callbacks all keep it between 0 and length.
  std::size_t offset;
};

// Copies what is left when less than `size` remains, and reports the end as -1, the value OpenJPEG
// expects, not 0. With length 10 and offset 8, a request for 4 bytes returns 2 and the next one
// returns -1.
OPJ_SIZE_T j2k_read(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* state = static_cast<J2kReadState*>(user);
  if (buffer == nullptr || size == 0 || state->offset >= state->length) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t count = std::min<std::size_t>(size, state->length - state->offset);
  std::memcpy(buffer, state->data + state->offset, count);
  state->offset += count;
  return count;
}

OPJ_OFF_T j2k_skip(OPJ_OFF_T count, void* user) {
  auto* state = static_cast<J2kReadState*>(user);
  const auto length = static_cast<OPJ_OFF_T>(state->length);
  const auto at = static_cast<OPJ_OFF_T>(state->offset);
  // Clamps the target to 0..length, comparing before adding so that a huge count cannot overflow
  // the sum. With length 100 and offset 90, a skip of 20 exceeds the 10 left and lands on 100,
  // while -95 lands on 0.
  const OPJ_OFF_T target = count > length - at ? length : count < -at ? 0 : at + count;
  state->offset = static_cast<std::size_t>(target);
  return count;
}

OPJ_BOOL j2k_seek(OPJ_OFF_T position, void* user) {
  auto* state = static_cast<J2kReadState*>(user);
  // The sign is tested first because the cast would turn a negative position into a huge one.
  // Seeking exactly to the end is allowed, and a refused seek leaves the offset alone.
  if (position < 0 || static_cast<std::uint64_t>(position) > state->length) return OPJ_FALSE;
  state->offset = static_cast<std::size_t>(position);
  return OPJ_TRUE;
}

void j2k_free(void* user) { delete static_cast<J2kReadState*>(user); }

bool starts_with(Bytes data, std::initializer_list<std::uint8_t> signature) {
  // The size test must come first: std::equal reads as many bytes as the signature has.
  return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

OPJ_CODEC_FORMAT detect_format(Bytes data) {
  if (starts_with(data, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}) ||
      starts_with(data, {0x0D, 0x0A, 0x87, 0x0A}))
    return OPJ_CODEC_JP2;
  if (starts_with(data, {0xFF, 0x4F, 0xFF, 0x51})) return OPJ_CODEC_J2K;
  throw GribError::unpack(GribText::Jpeg2000Detection, "Can't detect image format from bytes");
}

// Owns what OpenJPEG created and destroys it in the order codec, stream, image.
struct OpenJpegObjects {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  // A throw can come between the creation steps, so each pointer may still be null here.
  // Destroying the stream also runs j2k_free on its read state.
  ~OpenJpegObjects() {
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    if (image) opj_image_destroy(image);
  }
};

void open_stream(Bytes data, OpenJpegObjects& objects) {
  objects.stream = opj_stream_create(1 << 20, OPJ_TRUE);
  if (!objects.stream) throw GribError::unpack(GribText::Jpeg2000Stream);
  opj_stream_set_read_function(objects.stream, j2k_read);
  opj_stream_set_skip_function(objects.stream, j2k_skip);
  opj_stream_set_seek_function(objects.stream, j2k_seek);
  opj_stream_set_user_data_length(objects.stream, data.size());
  // The stream takes ownership of the state but not of the bytes it points to, so `data` must
  // outlive the stream.
  opj_stream_set_user_data(objects.stream, new J2kReadState{data.data(), data.size(), 0}, j2k_free);
}

}  // namespace

std::vector<double> unpack_jpeg2000(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  if (data.empty()) return {};
  const OPJ_CODEC_FORMAT format = detect_format(data);
  // Declared before the first OpenJPEG call, so every throw below releases whatever exists by
  // then.
  OpenJpegObjects objects;
  open_stream(data, objects);
  objects.codec = opj_create_decompress(format);
  if (!objects.codec) throw GribError::unpack(GribText::Jpeg2000Decoder);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(objects.codec, &parameters)) throw GribError::unpack(GribText::Jpeg2000Setup);
  if (!opj_read_header(objects.stream, objects.codec, &objects.image) || !objects.image)
    throw GribError::unpack(GribText::Jpeg2000Header);
  // The image size comes from the stream: refuse what the field cannot hold before decoding it.
  const std::uint64_t width = objects.image->x1 - std::min(objects.image->x0, objects.image->x1);
  // The min keeps the unsigned subtraction from wrapping: corners 5 and 3 give 0, not about four
  // billion.
  const std::uint64_t height = objects.image->y1 - std::min(objects.image->y0, objects.image->y1);
  if (width * height > max_values) throw GribError::unpack(GribText::Jpeg2000TooLarge, width, height, max_values);
  if (!opj_decode(objects.codec, objects.stream, objects.image) || !opj_end_decompress(objects.codec, objects.stream))
    throw GribError::unpack(GribText::Jpeg2000Decode);
  if (objects.image->numcomps == 0 || !objects.image->comps) throw GribError::unpack(GribText::Jpeg2000NoComponents);
  const opj_image_comp_t& component = objects.image->comps[0];
  if (!component.data) throw GribError::unpack(GribText::Jpeg2000NoData);
  // Only the first component is used, and its own size counts: with subsampling it can be smaller
  // than the image area checked above.
  const std::size_t count = std::size_t{component.w} * component.h;
  // The samples are scaled straight from OpenJPEG's buffer into the output.
  const Scaling scale(dr);
  const double binary = scale.binary, reference = scale.reference, decimal = scale.decimal;
  const OPJ_INT32* samples = component.data;
  std::vector<double> values;
  reserve_output(values, count);
  // For example, sample 5 with E = 1, R = 10 and D = 1 becomes (5 * 2 + 10) * 0.1 = 2. The samples
  // belong to the image, which `objects` keeps alive until the function returns.
  append_in_chunks(values, count, [&](double* chunk, std::size_t first, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      chunk[k] = (static_cast<double>(samples[first + k]) * binary + reference) * decimal;
  });
  return values;
}

}  // namespace fieldcodec::grib2::unpack
