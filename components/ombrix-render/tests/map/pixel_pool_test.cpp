// The pool of canvas-sized pixel buffers shared by the render threads: a
// buffer handed back is taken by the next canvas of about its size, comes back
// cleared, and the pool never holds more than its bounds. The pool is
// process-wide, so each case looks only at its own buffers and at the bounds,
// while it draws (holds a use of the pool).
#include <gtest/gtest.h>

#include <algorithm>

#include "image/pixel_pool.hpp"

namespace ombrix_render::image {
namespace {

// 1400 x 1100, a map's size: well above the smallest kept buffer.
constexpr std::uint32_t kWidth = 1400, kHeight = 1100;

TEST(PixelPool, NextCanvasOfTheSameSizeTakesTheBufferBackCleared) {
  const PixelPoolUse drawing;
  RgbaImage used = RgbaImage::filled(kWidth, kHeight, {171, 171, 171, 171});
  const std::uint8_t* buffer = used.pixels.data();
  recycle(std::move(used));
  const RgbaImage next = RgbaImage::transparent(kWidth, kHeight);
  EXPECT_EQ(next.pixels.data(), buffer);
  ASSERT_EQ(next.pixels.size(), std::size_t{kWidth} * kHeight * 4);
  EXPECT_TRUE(std::all_of(next.pixels.begin(), next.pixels.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PixelPool, FilledCanvasInAKeptBufferHasEveryPixelOfItsColour) {
  const PixelPoolUse drawing;
  recycle(RgbaImage::filled(kWidth, kHeight, {9, 8, 7, 6}));
  const RgbaImage next = RgbaImage::filled(kWidth, kHeight, {1, 2, 3, 4});
  for (std::size_t i = 0; i < next.pixels.size(); i += 4) {
    ASSERT_EQ(next.get(std::uint32_t(i / 4 % kWidth), std::uint32_t(i / 4 / kWidth)), (color::Rgba{1, 2, 3, 4}));
  }
}

TEST(PixelPool, SmallImageDoesNotTakeACanvasBuffer) {
  const PixelPoolUse drawing;
  RgbaImage canvas = RgbaImage::transparent(kWidth * 2, kHeight * 2);
  const std::uint8_t* buffer = canvas.pixels.data();
  recycle(std::move(canvas));
  const RgbaImage small = RgbaImage::transparent(kWidth / 2, kHeight / 2);
  EXPECT_NE(small.pixels.data(), buffer);
  const RgbaImage same_size = RgbaImage::transparent(kWidth * 2, kHeight * 2);
  EXPECT_EQ(same_size.pixels.data(), buffer);
}

TEST(PixelPool, BuffersBelowTheSmallestKeptAreFreed) {
  const PixelPoolUse drawing;
  const PixelPoolHolding before = pixel_pool_holding();
  recycle(RgbaImage::transparent(16, 16));
  PixelBytes empty;
  recycle_pixels(std::move(empty));
  const PixelPoolHolding after = pixel_pool_holding();
  EXPECT_EQ(after.buffers, before.buffers);
  EXPECT_EQ(after.bytes, before.bytes);
}

TEST(PixelPool, HoldsNoMoreThanItsBoundsHowManyBuffersComeBack) {
  const PixelPoolUse drawing;
  // Each buffer larger than any kept before it, so none is taken up again
  // while they come back: many small ones meet the count bound, a few large
  // ones the byte bound.
  struct Case {
    const char* bound;
    std::size_t first_bytes, count;
  };
  for (const Case c : {Case{"count", 2 * kSmallestKept, 2 * kKeptBuffers}, Case{"bytes", kKeptBytes / 3, 6}}) {
    SCOPED_TRACE(c.bound);
    std::size_t bytes = c.first_bytes;
    for (std::size_t i = 0; i < c.count; ++i, bytes += 4096) {
      PixelBytes buffer = reserved_pixels(bytes);
      buffer.resize(bytes);
      recycle_pixels(std::move(buffer));
      const PixelPoolHolding held = pixel_pool_holding();
      ASSERT_LE(held.buffers, kKeptBuffers);
      ASSERT_LE(held.bytes, kKeptBytes);
    }
    // The pool lets the smallest go to make room: the last, largest one is there.
    const PixelPoolHolding held = pixel_pool_holding();
    const PixelBytes largest = reserved_pixels(bytes - 4096);
    EXPECT_EQ(pixel_pool_holding().buffers, held.buffers - 1);
    EXPECT_EQ(pixel_pool_holding().bytes, held.bytes - largest.capacity());
  }
}

TEST(PixelPool, PooledCopyHasTheSameSizeAndBytes) {
  const PixelPoolUse drawing;
  RgbaImage src = RgbaImage::transparent(kWidth, kHeight);
  for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const RgbaImage copy = pooled_copy(src);
  EXPECT_EQ(copy.width, src.width);
  EXPECT_EQ(copy.height, src.height);
  EXPECT_EQ(copy.pixels, src.pixels);
  EXPECT_NE(copy.pixels.data(), src.pixels.data());
}

// A process that has stopped drawing holds no buffer: the last map done frees the kept ones,
// and a buffer handed back while nothing is drawn is not kept.
TEST(PixelPoolUse, LastMapDoneFreesTheKeptBuffers) {
  {
    const PixelPoolUse outer;
    {
      const PixelPoolUse inner;
      recycle(RgbaImage::transparent(kWidth, kHeight));
    }
    EXPECT_GE(pixel_pool_holding().buffers, 1u) << "another map is still being drawn";
  }
  EXPECT_EQ(pixel_pool_holding().buffers, 0u);
  EXPECT_EQ(pixel_pool_holding().bytes, 0u);
  recycle(RgbaImage::transparent(kWidth, kHeight));
  EXPECT_EQ(pixel_pool_holding().buffers, 0u);
}

}  // namespace
}  // namespace ombrix_render::image
