/*
 * Exercises the PNG encoder, the canvas size limit and the file writer. Images come from formulas
 * or fixed seeds, are encoded, and are then judged in two ways: by reading the bytes directly
 * (chunk order, header fields, size, repeatability) and by handing the PNG with its raw pixels to
 * outside programs that must exit with 0. Those programs read from disk, so the files go to a
 * scratch directory first. The remaining tests expect refusals and check the exception's type or
 * message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "ombrix_render/error.hpp"
#include "ombrix_render/render/png.hpp"
#include "test_support.hpp"

namespace ombrix_render::render {
namespace {

using image::RgbaImage;

// Reads a big-endian word; the caller makes sure that four bytes exist from at. The casts come
// before the shifts because a plain byte would be promoted to signed int, and 24 places would push
// its top bit into the sign.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Chunk types in file order.
std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> types;
  // The first chunk follows the 8-byte signature. Each chunk takes 12 bytes besides its data:
  // length, type and CRC, 4 each. IHDR at 8 holds 13 bytes, so the next chunk starts at 8 + 12 +
  // 13 = 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += 12 + len;
  }
  return types;
}

RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  auto img = RgbaImage::transparent(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Red wraps past 255 from x = 37 (259 becomes 3), while alpha stays between 56 and 255, so
      // no pixel is fully transparent.
      img.put(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                     static_cast<std::uint8_t>((x ^ y) & 0xff), static_cast<std::uint8_t>(255 - (x + y) % 200)});
    }
  }
  return img;
}

void check_with_oracles(const RgbaImage& img, const std::vector<std::uint8_t>& png, const std::string& name) {
  const auto dir = testing::scratch_dir("png");
  const auto png_path = dir / (name + ".png");
  const auto raw_path = dir / (name + ".rgba");
  write_png_bytes(png_path, png);
  // The stream is a temporary, closed at the end of this statement, so the raw pixels are on disk
  // before the script below compares against them.
  std::ofstream(raw_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
  EXPECT_EQ(std::system(("pngcheck -q \"" + png_path.string() + "\"").c_str()), 0);
  EXPECT_EQ(testing::run_fixture("png_readback.py", "\"" + png_path.string() + "\" \"" + raw_path.string() + "\" " +
                                                       std::to_string(img.width) + " " + std::to_string(img.height)),
            0);
}

TEST(PngEncoder, OnePixelHasOnlyTheThreeChunks) {
  const auto img = RgbaImage::filled(1, 1, {10, 20, 30, 40});
  const auto [png, ms] = encode_rgba_png_profile_with_options(img, {});
  EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(be32(png, 16), 1u);  // width
  EXPECT_EQ(be32(png, 20), 1u);  // height
  EXPECT_EQ(png[24], 8);         // bit depth
  EXPECT_EQ(png[25], 6);         // RGBA
  EXPECT_EQ(png[28], 0);         // no interlace
  check_with_oracles(img, png, "one");
}

TEST(PngEncoder, EveryModeRoundTripsAndRepeats) {
  const auto img = gradient(97, 61);
  for (auto mode : {PngCompressionMode::Default, PngCompressionMode::Fast, PngCompressionMode::Fastest}) {
    SCOPED_TRACE(std::string(png_compression_text(mode)));
    const auto first = encode_rgba_png_profile_with_options(img, {mode}).first;
    // Encoding the same image twice must give identical bytes, not merely the same pixels.
    EXPECT_EQ(first, encode_rgba_png_profile_with_options(img, {mode}).first);
    check_with_oracles(img, first, std::string(png_compression_text(mode)));
  }
}

TEST(PngEncoder, FastStoresNoiseNearlyRaw) {
  auto img = RgbaImage::transparent(128, 128);
  std::mt19937 rng(7);
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  const auto png = encode_rgba_png_profile_with_options(img, {PngCompressionMode::Fast}).first;
  // One filter byte precedes the 512 pixel bytes of each row: 513 * 128 = 65664. The bound adds 1
  // percent and 200 bytes for container overhead, as noise cannot be expected to shrink.
  const std::size_t raw = (128 * 4 + 1) * 128;
  EXPECT_LE(png.size(), raw + raw / 100 + 200);
  check_with_oracles(img, png, "noise");
}

// Each row takes the filter whose output costs least, its bytes read as signed
// bytes and their magnitudes summed: on rows of 1200 bytes whose costs run to
// tens of thousands, noisy, flat, and a smooth ramp beside noise, so that
// different rows pick different filters.
TEST(PngEncoder, EachRowTakesTheCheapestFilter) {
  constexpr std::uint32_t kWidth = 300, kHeight = 24;
  auto img = RgbaImage::transparent(kWidth, kHeight);
  std::mt19937 rng(11);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = img.at(x, y);
      for (int ch = 0; ch < 4; ++ch) {
        switch (y % 4) {
          case 0: p[ch] = static_cast<std::uint8_t>(rng()); break;
          case 1: p[ch] = static_cast<std::uint8_t>(200 + ch); break;
          // The ramp wraps modulo 256, yet each byte still differs from its left neighbour by 3,
          // which keeps that half cheap for a filter that subtracts the left pixel.
          case 2: p[ch] = static_cast<std::uint8_t>(x < kWidth / 2 ? x * 3 + y : rng() % 16); break;
          default: p[ch] = static_cast<std::uint8_t>(y * 9 + ch * 40 + (x / 50) * 17); break;
        }
      }
    }
  }
  const auto dir = testing::scratch_dir("png");
  const auto png_path = dir / "filters.png";
  const auto raw_path = dir / "filters.rgba";
  write_png_bytes(png_path, encode_rgba_png_profile_with_options(img, {PngCompressionMode::Fast}).first);
  std::ofstream(raw_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
  EXPECT_EQ(testing::run_fixture("png_filter_choice.py", "\"" + png_path.string() + "\" \"" + raw_path.string() +
                                                             "\" " + std::to_string(kWidth) + " " +
                                                             std::to_string(kHeight)),
            0);
}

TEST(PngEncoder, RefusesBadBuffersAndEmptyImages) {
  auto bad = RgbaImage::transparent(4, 4);
  // One byte short of 4 * 4 * 4 = 64. A length that disagrees with the size is a logic_error,
  // whereas the empty image below gives a runtime_error.
  bad.pixels.pop_back();
  try {
    encode_rgba_png_profile_with_options(bad, {});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer length: expected 64 got 63 for 4x4 image");
  }
  RgbaImage empty;
  EXPECT_THROW(encode_rgba_png_profile_with_options(empty, {}), std::runtime_error);
}

TEST(Canvas, HugeSizesAreRefusedBeforeAllocating) {
  EXPECT_THROW(RgbaImage::filled(0xffffffffu, 0xffffffffu, {}), OmbrixRenderError);
  // At 4 bytes per pixel this is 1.6 billion bytes, which still fits in 32 bits, so a size limit
  // has to refuse it and not just an overflow check.
  EXPECT_THROW(RgbaImage::filled(20000, 20000, {}), OmbrixRenderError);
  EXPECT_EQ(RgbaImage::filled(3, 2, {1, 2, 3, 4}).pixels.size(), 24u);
}

TEST(PngWriter, UnwritablePathIsAWriteFileError) {
  try {
    write_png_bytes("/nonexistent-dir/x.png", {1, 2, 3});
    FAIL();
  } catch (const OmbrixRenderError& e) {
    EXPECT_EQ(e.kind(), error::RenderErrorKind::WriteFile);
    // Only the start of the message is compared, up to the colon, so the reason that follows it
    // may vary.
    EXPECT_NE(std::string(e.what()).find("failed to write rendered PNG to /nonexistent-dir/x.png: "), std::string::npos);
  }
}

}  // namespace
}  // namespace ombrix_render::render
