// The projected-map service's canvas work: overlay background stripping,
// straight-alpha compositing and the PNG writer's chunks and row filters.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/render.hpp"

namespace {

using ombrix_python::PythonError;
using ombrix_render::image::PixelBytes;
using ombrix_render::image::RgbaImage;
namespace render = ombrix_python::wrf_render::render;

RgbaImage one_pixel(std::array<std::uint8_t, 4> rgba) {
  RgbaImage image;
  image.width = image.height = 1;
  image.pixels.assign(rgba.begin(), rgba.end());
  return image;
}

TEST(OverlayBackground, ClearsOnlyPixelsWithinSixOfWhite) {
  struct Case {
    std::array<std::uint8_t, 4> pixel;
    bool cleared;
  };
  // The distance is the sum over red, green and blue, not the largest single difference. {250,
  // 252, 254} is 5 + 3 + 1 = 9 away and stays, although no channel differs by more than 5; {255,
  // 255, 249} is exactly 6 away and goes; 248 makes 7 and stays. Alpha plays no part: pixels with
  // alpha 10 and 0 are cleared as well.
  const Case cases[] = {
      {{250, 252, 254, 255}, false}, {{253, 254, 255, 255}, true}, {{255, 255, 249, 10}, true},
      {{255, 255, 248, 255}, false}, {{255, 255, 255, 0}, true},   {{0, 0, 0, 255}, false},
  };
  for (const auto& c : cases) {
    auto image = one_pixel(c.pixel);
    render::strip_overlay_background(image);
    // Cleared means all four bytes are zero, the colour included. For the white pixel that was
    // already transparent, this is the visible change.
    const PixelBytes cleared = {0, 0, 0, 0};
    EXPECT_EQ(image.pixels == cleared, c.cleared) << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
  }
}

TEST(AlphaComposite, SourceOverWithStraightAlpha) {
  struct Case {
    std::array<std::uint8_t, 4> base, overlay, expected;
  };
  // Colours are stored unmultiplied, so the blended sum must be divided by the resulting alpha. In
  // the last case 200 x 51/255 = 40, and dividing by the result's alpha of 0.2 gives 200 again;
  // without that step the colour would darken.
  const Case cases[] = {
      {{10, 20, 30, 255}, {200, 100, 50, 0}, {10, 20, 30, 255}},     // transparent overlay: base kept
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque overlay replaces
      {{0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},   // 255 x 128/255 = 128
      {{100, 0, 0, 0}, {0, 0, 200, 51}, {0, 0, 200, 51}},            // nothing below: overlay as it is
  };
  for (const auto& c : cases) {
    auto base = one_pixel(c.base);
    render::alpha_composite(base, one_pixel(c.overlay));
    EXPECT_EQ(base.pixels, PixelBytes(c.expected.begin(), c.expected.end()));
  }
  // The common area only, each canvas walked with its own row length.
  RgbaImage wide = RgbaImage::filled(3, 2, {0, 0, 0, 255});
  const RgbaImage small = RgbaImage::filled(2, 1, {255, 0, 0, 255});
  render::alpha_composite(wide, small);
  // (1, 0) lies under the 2 x 1 overlay, (2, 0) to the right of it and (0, 1) below it. A shared
  // row length would put red or black in the wrong place.
  EXPECT_EQ(wide.get(1, 0).r, 255);
  EXPECT_EQ(wide.get(2, 0).r, 0);
  EXPECT_EQ(wide.get(0, 1).r, 0);
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> body;
};

// Each byte is widened before the shift. Left as it is, it would be promoted to a signed int, and
// a byte of 128 or more shifted by 24 would reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  // Starts behind the 8-byte PNG signature. A chunk has at least 12 bytes, 4 each for length, type
  // and checksum, so the loop ends when fewer remain.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    Chunk c{std::string(png.begin() + pos + 4, png.begin() + pos + 8),
            std::vector<std::uint8_t>(png.begin() + pos + 8, png.begin() + pos + 8 + length)};
    // The checksum covers the type and the body but not the length field, hence 4 + length bytes
    // from pos + 4.
    EXPECT_EQ(be32(&png[pos + 8 + length]), crc32(0, &png[pos + 4], 4 + length));
    out.push_back(std::move(c));
    pos += 12 + length;
  }
  return out;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& data, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  // Goes in as the room available and comes back as the bytes written, so the equality below shows
  // that the stream holds exactly `size` bytes.
  uLongf length = size;
  EXPECT_EQ(uncompress(out.data(), &length, data.data(), data.size()), Z_OK);
  EXPECT_EQ(length, size);
  return out;
}

TEST(PngWriter, WhiteCanvasPicksPaethForTheFirstRowAndUpAfter) {
  const RgbaImage white = RgbaImage::filled(5, 3, {255, 255, 255, 255});
  const auto png = render::encode_png(white);
  const auto chunks = chunks_of(png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 5 and height 3 as big-endian words, then 8 bits per channel, colour type 6 for RGBA, and
  // zeros for compression, filter method and no interlacing.
  EXPECT_EQ(chunks[0].body, (std::vector<std::uint8_t>{0, 0, 0, 5, 0, 0, 0, 3, 8, 6, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  // Each row is one filter byte and 5 x 4 = 20 colour bytes, which puts the filter bytes at 0, 21
  // and 42. Above the first row everything counts as zero, so Paeth predicts the left byte just as
  // Sub does; that is the tie.
  const auto raw = inflate_all(chunks[1].body, 3 * (1 + 20));
  EXPECT_EQ(raw[0], 4);   // Paeth wins its tie with Sub: the later equal candidate replaces
  EXPECT_EQ(raw[21], 2);  // Up filters the rest to zeros
  EXPECT_EQ(raw[42], 2);
}

TEST(PngWriter, RowsRoundTripThroughTheirFilters) {
  RgbaImage image = RgbaImage::filled(7, 4, {0, 0, 0, 255});
  // The bytes vary along and across the rows, so a prediction from the wrong neighbour would not
  // go unnoticed as it could on a flat canvas.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 3));
  const auto chunks = chunks_of(render::encode_png(image));
  const std::size_t stride = 7 * 4;
  const auto raw = inflate_all(chunks[1].body, 4 * (stride + 1));
  std::vector<std::uint8_t> previous(stride, 0);
  PixelBytes decoded;
  for (std::size_t y = 0; y < 4; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    // Filter 0 would decode here as well, with a predictor of 0, so these two checks are what
    // requires one of the four predicting filters.
    ASSERT_GE(filter, 1);
    ASSERT_LE(filter, 4);
    std::vector<std::uint8_t> row(stride);
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same channel of the pixel to the left, 4 bytes back, b the byte above and c the
      // one above a; outside the image they are zero. As ints they let a + b pass 255 for the
      // average: 200 and 100 give 150.
      const int a = i >= 4 ? row[i - 4] : 0, b = previous[i], c = i >= 4 ? previous[i - 4] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        // Takes the neighbour nearest to a + b - c, and on a tie prefers left, then above, then c.
        // With a = 10, b = 20, c = 10 the estimate is 20, so b is taken. Another tie order would
        // decode other bytes than were encoded.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The cast wraps modulo 256, which undoes the wrapped subtraction of the filter.
      row[i] = static_cast<std::uint8_t>(raw[y * (stride + 1) + 1 + i] + predictor);
    }
    decoded.insert(decoded.end(), row.begin(), row.end());
    // The next row is predicted from decoded bytes, not from the filtered ones.
    previous = row;
  }
  EXPECT_EQ(decoded, image.pixels);
}

TEST(PngWriter, RefusesBuffersThatDoNotMatchTheSize) {
  RgbaImage image;
  image.width = 2;
  image.height = 2;
  // A 2 x 2 canvas needs 2 x 2 x 4 = 16 bytes; 12 is one pixel short.
  image.pixels.assign(12, 0);
  try {
    render::encode_png(image);
    FAIL() << "accepted";
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::RuntimeError);
    EXPECT_EQ(e.message(), "Invalid buffer length: expected 16 got 12 for 2x2 image");
  }
  RgbaImage empty;
  EXPECT_THROW(render::encode_png(empty), PythonError);
}

}  // namespace
