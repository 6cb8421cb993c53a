/*
 * Feeds encoded bytes to the deflate, shuffle, Fletcher-32 and LZ4 decoders and then to the
 * pipeline that chains them. Deflate input comes from zlib itself, shuffled input from a local
 * forward transform, and the LZ4 and checksum inputs are written by hand. Besides round trips, the
 * tests fix the behaviour on cut, damaged and oversized input, including the error texts. The
 * pipeline test shows that filters are undone in reverse order, that a mask skips them by
 * position, and that a registry can replace a decoder.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <numeric>

#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"
#include "test_support.hpp"

namespace {

namespace flt = stratafile::filters;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::messages::FilterDescription;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// The values wrap after 255, so 5000 bytes repeat with a period of 256 and compress well.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// len goes in as the room available and comes back as the bytes written. The buffer starts at
// compressBound, the upper limit for this input size, and is then cut to the real length.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& in) {
  uLongf len = compressBound(in.size());
  std::vector<std::uint8_t> out(len);
  compress(out.data(), &len, in.data(), in.size());
  out.resize(len);
  return out;
}

// Forward transform for the tests: byte i of element j moves to plane i at position j. With 10
// bytes and n = 4 there are two elements, so in[5], byte 1 of element 1, lands at out[1 * 2 + 1] =
// out[3]. Bytes after the last whole element keep their place because out starts as a copy. n must
// not be 0.
std::vector<std::uint8_t> shuffle(const std::vector<std::uint8_t>& in, std::size_t n) {
  std::vector<std::uint8_t> out(in);
  const std::size_t count = in.size() / n;
  for (std::size_t j = 0; j < count; ++j)
    for (std::size_t i = 0; i < n; ++i) out[i * count + j] = in[j * n + i];
  return out;
}

TEST(Deflate, StreamsTrailingBytesTruncationAndFaults) {
  const auto data = counting(5000);
  auto z = zlib_compress(data);
  EXPECT_EQ(flt::deflate::decompress(z), data);
  auto trailing = z;
  // Bytes after the end of the stream are ignored here and do not count as damage.
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_EQ(flt::deflate::decompress(trailing), data);
  // A stream cut short is a damaged chunk, not a shorter one: also when the
  // cut falls exactly where the output reaches the chunk's size.
  for (const std::size_t limit : {flt::kNoOutputLimit, data.size()}) {
    const Error cut = error_of([&] { flt::deflate::decompress(std::span(z).first(z.size() / 2), limit); });
    EXPECT_EQ(cut.text(), "DEFLATE decompression failed: stream ends before its end marker");
    // The last four bytes of a zlib stream are its Adler-32 checksum. Without them the data can be
    // decoded in full, yet the stream has not ended, so it must still be refused.
    const Error no_trailer = error_of([&] { flt::deflate::decompress(std::span(z).first(z.size() - 4), limit); });
    EXPECT_EQ(no_trailer.text(), "DEFLATE decompression failed: stream ends before its end marker");
  }
  // Empty input gives empty output and no error, unlike a stream that has begun and breaks off.
  EXPECT_TRUE(flt::deflate::decompress({}).empty());

  auto bad_adler = z;
  bad_adler.back() ^= 0xff;
  const Error e = error_of([&] { flt::deflate::decompress(bad_adler); });
  EXPECT_EQ(e.kind(), ErrorKind::DecompressionError);
  EXPECT_STREQ(e.what(), "decompression error: DEFLATE decompression failed: corrupt deflate stream");
}

// The chunk road's inflation into a buffer of the chunk's size: the stream
// must fill it exactly and end with a sound trailer.
TEST(Deflate, ExactDecodingIntoTheChunk) {
  const auto data = counting(5000);
  const auto z = zlib_compress(data);
  std::vector<std::uint8_t> out(data.size());
  flt::deflate::decompress_exact(z, out);
  EXPECT_EQ(out, data);
  auto bad_adler = z;
  bad_adler.back() ^= 1;
  auto bad_header = z;
  // The first two bytes of a zlib stream, read as a big-endian number, must be divisible by 31.
  // Changing the lowest bit breaks that, so the stream fails before any data is decoded.
  bad_header[1] ^= 1;
  struct Case {
    std::vector<std::uint8_t> stream;
    std::size_t room;
    const char* text;
  };
  // The room differs from 5000 by one byte in each direction, because both are errors: 4999 cannot
  // hold the data and 5001 would leave a byte unfilled.
  const Case cases[] = {
      {std::vector<std::uint8_t>(z.begin(), z.begin() + z.size() / 2), data.size(), "stream ends before its end marker"},
      {std::vector<std::uint8_t>(z.begin(), z.end() - 2), data.size(), "stream ends before its end marker"},
      {z, data.size() - 1, "decoded data exceeds the chunk's 4999 bytes"},
      {z, data.size() + 1, "stream holds 5000 bytes, the chunk 5001"},
      {bad_adler, data.size(), "corrupt deflate stream"},
      {bad_header, data.size(), "corrupt deflate stream"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> room(c.room);
    const Error e = error_of([&] { flt::deflate::decompress_exact(c.stream, room); });
    EXPECT_EQ(e.kind(), ErrorKind::DecompressionError);
    EXPECT_EQ(e.text(), std::string("DEFLATE decompression failed: ") + c.text);
  }
}

TEST(Deflate, OutputIsHeldToTheChunkSize) {
  // A few hundred bytes that inflate to 10 MB are refused past the chunk's size.
  const auto bomb = zlib_compress(std::vector<std::uint8_t>(10 << 20, 0));
  // Guards the premise of the test: the input has to be far smaller than its output for the limit
  // to matter.
  ASSERT_LT(bomb.size(), 20000u);
  // The limit is inclusive, so output of exactly that size passes.
  EXPECT_EQ(flt::deflate::decompress(bomb, 10 << 20).size(), 10u << 20);
  const Error e = error_of([&] { flt::deflate::decompress(bomb, 4096); });
  EXPECT_EQ(e.kind(), ErrorKind::DecompressionError);
  EXPECT_EQ(e.text(), "DEFLATE decompression failed: decoded data exceeds the chunk's 4096 bytes");
}

TEST(Shuffle, PlanesTailAndDegenerateSizes) {
  const auto data = counting(10);
  // Elements of 4 bytes give two whole elements, 0 to 3 and 4 to 7, stored as the planes {0, 4},
  // {1, 5}, {2, 6} and {3, 7}. The tail 8, 9 is not part of any plane and passes through.
  const auto out = flt::shuffle::unshuffle(std::vector<std::uint8_t>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}, 4);
  EXPECT_EQ(out, data);
  EXPECT_EQ(flt::shuffle::unshuffle(data, 1), data);
  // Three bytes hold no whole 4-byte element, so all of them are tail and stay unchanged.
  EXPECT_EQ(flt::shuffle::unshuffle(counting(3), 4), counting(3));
  EXPECT_TRUE(flt::shuffle::unshuffle({}, 4).empty());
  // 4002 bytes make 500 elements of 8 bytes with 2 bytes left over, so this round trip covers the
  // tail too.
  const auto big = counting(4002);
  EXPECT_EQ(flt::shuffle::unshuffle(shuffle(big, 8), 8), big);
}

TEST(Fletcher32, VerifyAndStrip) {
  // The last four bytes are the checksum, stored little endian. The payload 1, 2 is summed as the
  // big-endian word 0x0102, and both running sums equal it, which gives 0x01020102, stored as 2,
  // 1, 2, 1.
  EXPECT_EQ(flt::fletcher32::verify_and_strip(std::vector<std::uint8_t>{1, 2, 2, 1, 2, 1}),
            (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(flt::fletcher32::verify_and_strip(std::vector<std::uint8_t>{0, 0, 0, 0}).empty());
  // With no payload the computed sum is 0, while the stored bytes read as 0x01000000. The error's
  // expected value is the stored one and its actual value the computed one.
  const Error nonzero = error_of([] { flt::fletcher32::verify_and_strip(std::vector<std::uint8_t>{0, 0, 0, 1}); });
  EXPECT_EQ(nonzero.kind(), ErrorKind::ChecksumMismatch);
  EXPECT_EQ(nonzero.expected(), 0x01000000u);
  EXPECT_EQ(nonzero.actual(), 0u);
  EXPECT_EQ(error_of([] { flt::fletcher32::verify_and_strip(std::vector<std::uint8_t>{1, 2, 3}); }).text(),
            "data too short for Fletcher-32 checksum");
}

// Writes the frame around LZ4 blocks: the total decoded size in 8 bytes, the block size in 4, then
// each block after its 4-byte stored length, all big endian. The sizes are taken as given and not
// checked against the blocks, which lets the fault tests declare false ones.
Bytes lz4_frame(std::uint64_t total, std::uint32_t block_size, const std::vector<Bytes>& blocks) {
  Bytes b;
  b.be(total, 8).be(block_size, 4);
  for (const auto& block : blocks) b.be(block.size(), 4).raw(block);
  return b;
}

TEST(Lz4, FramingRawAndCompressedBlocks) {
  // "abcabcabcabc" as one literal run of 3 and a match of 9 at offset 3.
  const Bytes block = Bytes().u8(0x35).str("abc").u16(3);
  EXPECT_EQ(flt::lz4::decompress(lz4_frame(12, 12, {block})), (std::vector<std::uint8_t>{
                                                                  'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
  // A block whose stored length equals its decoded size is kept raw, even if it would decode.
  const Bytes raw = Bytes().str("xyzw");
  EXPECT_EQ(flt::lz4::decompress(lz4_frame(4, 4, {raw})), raw.vec());
  // Several blocks of the declared block size; the last one shorter.
  const auto two = flt::lz4::decompress(lz4_frame(16, 12, {block, raw}));
  EXPECT_EQ(two.size(), 16u);
  EXPECT_EQ(std::string(two.begin() + 12, two.end()), "xyzw");
  EXPECT_TRUE(flt::lz4::decompress(Bytes().be(1000, 8)).empty());
  // A total of 0 ends the work at once, and the block that follows is not read.
  EXPECT_TRUE(flt::lz4::decompress(lz4_frame(0, 4, {raw})).empty());
}

TEST(Lz4, Faults) {
  // Returns the error's own text without the prefix that the error kind adds in what().
  const auto text = [](const std::vector<std::uint8_t>& in, std::size_t limit = flt::kNoOutputLimit) {
    return error_of([&] { flt::lz4::decompress(in, limit); }).text();
  };
  EXPECT_EQ(text(Bytes().u8(1)), "LZ4: input too short for header");
  EXPECT_EQ(text(Bytes().be(12, 8).be(12, 4).u8(0).u8(0).u8(0)), "LZ4: truncated block header");
  EXPECT_EQ(text(Bytes().be(12, 8).be(12, 4).be(5, 4).u8(1)), "LZ4: truncated block data");
  EXPECT_EQ(text(lz4_frame(12, 12, {Bytes().u8(0x35).str("abc").u16(0)})), "LZ4: 0 is not a valid match offset");
  // At the match only the 3 literals have been written, so an offset of 4 would reach one byte
  // before the start of the output.
  EXPECT_EQ(text(lz4_frame(12, 12, {Bytes().u8(0x35).str("abc").u16(4)})),
            "LZ4: the offset to copy is not contained in the decompressed buffer");
  // The token promises 5 literals and the block holds 2.
  EXPECT_EQ(text(lz4_frame(12, 12, {Bytes().u8(0x50).str("ab")})), "LZ4: literal is out of bounds of the input");
  EXPECT_EQ(text(lz4_frame(12, 12, {Bytes().u8(0x35).str("abc").u8(3)})), "LZ4: expected another byte, found none");
  // The stored length 6 differs from the declared 8, so the block is decoded, and 3 literals with
  // a match of 9 need 12 bytes.
  EXPECT_EQ(text(lz4_frame(8, 8, {Bytes().u8(0x35).str("abc").u16(3)})),
            "LZ4: provided output is too small for the decompressed data, actual 8, expected 12");
  // A declared size beyond the chunk is refused before anything is allocated for it.
  EXPECT_EQ(text(lz4_frame(1ull << 40, 1u << 31, {Bytes().u8(0x35).str("abc").u16(3)}), 4096),
            "LZ4: decoded size 2147483648 exceeds the chunk's 4096 bytes");
}

TEST(Pipeline, MaskOrderAndRegistry) {
  const auto data = counting(400);
  const auto stored = zlib_compress(shuffle(data, 4));
  // Filters are listed in the order used for writing: shuffle, id 2, then deflate, id 1. Reading
  // has to undo deflate first, or unshuffle would rearrange compressed bytes.
  const std::vector<FilterDescription> pipeline = {{2, std::nullopt, {4}}, {1, std::nullopt, {6}}};
  flt::FilterRegistry registry;
  EXPECT_EQ(flt::apply_pipeline(stored, pipeline, 0, 4, &registry), data);
  EXPECT_EQ(flt::apply_pipeline(stored, pipeline, 0, 4, nullptr), data);
  // Mask bits count positions in the list, not filter ids. Mask 2 sets bit 1 and skips the second
  // entry, deflate; mask 3 skips both entries.
  EXPECT_EQ(flt::apply_pipeline(shuffle(data, 4), pipeline, 2, 4, &registry), data);  // deflate skipped
  EXPECT_EQ(flt::apply_pipeline(data, pipeline, 3, 4, &registry), data);
  EXPECT_EQ(flt::apply_pipeline(data, {}, 0, 4, &registry), data);

  const std::vector<FilterDescription> szip = {{4, std::nullopt, {}}};
  EXPECT_EQ(flt::apply_pipeline(data, szip, 1, 4, &registry), data);  // skipped: no error
  // The text depends on the registry: with one, the filter is reported by id as not found there;
  // without one, the built-in path names szip.
  EXPECT_EQ(error_of([&] { flt::apply_pipeline(data, szip, 0, 4, &registry); }).text(), "filter id 4");
  EXPECT_EQ(error_of([&] { flt::apply_pipeline(data, szip, 0, 4, nullptr); }).text(), "szip");
  EXPECT_EQ(error_of([&] { flt::apply_builtin_filter({307, std::nullopt, {}}, data, 4); }).text(), "filter id 307");

  // A caller's decoder replaces a built-in; one that ignores the output limit is still held to it.
  registry.register_filter(1, [](const FilterDescription&, std::span<const std::uint8_t> in, std::size_t,
                                 std::size_t) { return std::vector<std::uint8_t>(in.size() * 100, 1); });
  const std::vector<FilterDescription> deflate_only = {{1, std::nullopt, {}}};
  EXPECT_EQ(flt::apply_pipeline(data, deflate_only, 0, 4, &registry).size(), 40000u);
  const Error e = error_of([&] { flt::apply_pipeline(data, deflate_only, 0, 4, &registry, 1000); });
  EXPECT_EQ(e.kind(), ErrorKind::FilterError);
  EXPECT_EQ(e.text(), "filter 1 produced 40000 bytes, more than the chunk's 1000 bytes");
}

}  // namespace
