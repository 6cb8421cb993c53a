// zlib streams (RFC 1950) through zlib itself, Adler-32 trailer verified.
#include <zlib.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters::deflate {
namespace {

Error failure(const std::string& why) {
  return Error::text(ErrorKind::DecompressionError, fmt::format(fmt::runtime(error::text::kDeflateFailed), why));
}

// A zlib inflater: of zlib streams, or of raw deflate data (`raw`), whose
// zlib header and trailer the caller handles.
template <bool raw>
class BasicInflater {
 public:
  BasicInflater() {
    if (inflateInit2(&stream_, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) throw failure(error::text::kCorruptDeflate);
  }
  ~BasicInflater() { inflateEnd(&stream_); }
  BasicInflater(const BasicInflater&) = delete;
  BasicInflater& operator=(const BasicInflater&) = delete;
  // Ready for the next stream, keeping the state already allocated.
  void reset() {
    if (inflateReset(&stream_) != Z_OK) throw failure(error::text::kCorruptDeflate);
  }
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};
using Inflater = BasicInflater<false>;
using RawInflater = BasicInflater<true>;

}  // namespace

Bytes decompress(std::span<const std::uint8_t> input, std::size_t output_limit) {
  Bytes out;
  if (input.empty()) return out;
  Inflater z;
  std::size_t consumed = 0;
  // The decoded size is not stored: grow the output as decoding proceeds, but
  // never past the chunk's size, so a small stream cannot claim unbounded memory.
  out.resize(std::min(output_limit, std::max<std::size_t>(input.size() * 4, 4096)));
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= output_limit) {
        // Full: fine only if the stream has nothing more to give.
        std::uint8_t probe = 0;
        z->next_out = &probe;
        z->avail_out = 1;
        z->next_in = const_cast<Bytef*>(input.data() + consumed);
        z->avail_in = static_cast<uInt>(std::min<std::size_t>(input.size() - consumed, UINT_MAX));
        const int rc = inflate(z.get(), Z_NO_FLUSH);
        if (z->avail_out == 0) {
          throw failure(fmt::format(fmt::runtime(error::text::kDeflateTooLarge), output_limit));
        }
        if (rc == Z_STREAM_END) break;
        // No more output and no end marker: the stream was cut short.
        throw failure(rc == Z_OK || rc == Z_BUF_ERROR ? error::text::kDeflateTruncated : error::text::kCorruptDeflate);
      }
      out.resize(std::min(output_limit, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const std::size_t in_before = input.size() - consumed;
    const std::size_t out_room = out.size() - produced;
    z->next_in = const_cast<Bytef*>(input.data() + consumed);
    z->avail_in = static_cast<uInt>(std::min<std::size_t>(in_before, UINT_MAX));
    z->next_out = out.data() + produced;
    z->avail_out = static_cast<uInt>(std::min<std::size_t>(out_room, UINT_MAX));
    const uInt avail_in = z->avail_in, avail_out = z->avail_out;
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    consumed += avail_in - z->avail_in;
    produced += avail_out - z->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw failure(error::text::kCorruptDeflate);
    // Out of input before the stream ended: a truncated chunk, whose partial
    // output must not pass for data.
    if (consumed == input.size() && produced < out.size()) throw failure(error::text::kDeflateTruncated);
  }
  out.resize(produced);
  return out;
}

void decompress_exact(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  // The zlib header (RFC 1950): deflate with a window of at most 32 KiB, no
  // preset dictionary, a valid check value.
  if (input.size() < 2) throw failure(error::text::kDeflateTruncated);
  const unsigned cmf = input[0], flg = input[1];
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) {
    throw failure(error::text::kCorruptDeflate);
  }
  // The deflate data inflated raw, by one inflater per thread that chunk after
  // chunk reuses its state; the Adler-32 trailer is checked here, with a sum
  // faster than the byte-serial one inflation would run.
  thread_local RawInflater z;
  z.reset();
  std::size_t consumed = 2, produced = 0;
  for (;;) {
    z->next_in = const_cast<Bytef*>(input.data() + consumed);
    z->avail_in = static_cast<uInt>(std::min<std::size_t>(input.size() - consumed, UINT_MAX));
    z->next_out = out.data() + produced;
    z->avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
    const uInt avail_in = z->avail_in, avail_out = z->avail_out;
    // Inflation runs on without output space while none is needed, up to the
    // end of the last block.
    const int rc = inflate(z.get(), Z_FINISH);
    consumed += avail_in - z->avail_in;
    produced += avail_out - z->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw failure(error::text::kCorruptDeflate);
    if (produced == out.size()) throw failure(fmt::format(fmt::runtime(error::text::kDeflateTooLarge), out.size()));
    if (consumed == input.size()) throw failure(error::text::kDeflateTruncated);
  }
  if (input.size() - consumed < 4) throw failure(error::text::kDeflateTruncated);
  const std::uint32_t stored = static_cast<std::uint32_t>(input[consumed]) << 24 | input[consumed + 1] << 16 |
                               input[consumed + 2] << 8 | input[consumed + 3];
  if (stored != checksum::adler32(out.first(produced))) throw failure(error::text::kCorruptDeflate);
  if (produced != out.size()) {
    throw failure(fmt::format(fmt::runtime(error::text::kDeflateShort), produced, out.size()));
  }
}

}  // namespace stratafile::filters::deflate
