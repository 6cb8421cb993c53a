// CCSDS 121.0-B lossless decoding (Adaptive Entropy Coding) of template 5.42 code streams.
#include <algorithm>
#include <array>
#include <cstring>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack::aec_pure {
namespace {

constexpr std::uint16_t kSigned = 1;
constexpr std::uint16_t kRestricted = 16;
constexpr std::uint16_t kPreprocess = 8;
constexpr std::uint16_t kPadRsi = 32;

// Longest block a split-coded data set is gathered in. Section 5 holds the block size in one
// octet; a larger one can only come from a message built in memory.
constexpr unsigned kMaxBlock = 256;

// Second-extension table: entry m gives (beta, ms), the pair sum and the first index of its run.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 91> make_se_table() {
  std::array<std::pair<std::uint32_t, std::uint32_t>, 91> table{};
  std::size_t m = 0;
  for (std::uint32_t beta = 0; beta <= 12; ++beta)
    for (std::uint32_t i = 0; i <= beta; ++i) table[m++] = {beta, beta * (beta + 1) / 2};
  return table;
}
constexpr auto kSeTable = make_se_table();

struct Config {
  unsigned n = 0;            // bits per sample
  unsigned block = 0;        // J
  unsigned rsi = 0;          // blocks per reference sample interval
  bool is_signed = false, preprocess = false, pad_rsi = false;
  unsigned id_len = 0;
  unsigned width = 0;        // output bytes per sample
  std::int64_t xmax = 0;
  std::uint64_t samples = 0;  // S
};

// Option identifier length (CCSDS 121.0-B table 5-1; the restricted set for n <= 4).
unsigned identifier_length(unsigned n, bool restricted) {
  if (n > 16) return 5;
  if (n > 8) return 4;
  if (restricted && n <= 4) return n <= 2 ? 1 : 2;
  return 3;
}

// Input bits, most significant first. A read that would pass the end fails and consumes nothing.
class BitInput {
 public:
  explicit BitInput(Bytes data) : data_(data) {}

  bool get(unsigned bits, std::uint32_t& out) {
    if (bits == 0) {
      out = 0;
      return true;
    }
    if (!fill(bits)) return false;
    avail_ -= bits;
    out = static_cast<std::uint32_t>((acc_ >> avail_) & ((std::uint64_t{1} << bits) - 1));
    return true;
  }

  // A fundamental sequence: the count of 0 bits before the next 1 bit, which is consumed.
  bool get_fs(std::uint64_t& out) {
    const std::size_t saved_byte = byte_;
    const std::uint64_t saved_acc = acc_;
    const unsigned saved_avail = avail_;
    std::uint64_t zeros = 0;
    while (true) {
      if (avail_ == 0 && !fill(1)) {
        byte_ = saved_byte, acc_ = saved_acc, avail_ = saved_avail;
        return false;
      }
      const std::uint64_t bits = acc_ & ((avail_ == 64) ? ~0ull : ((std::uint64_t{1} << avail_) - 1));
      if (bits == 0) {
        zeros += avail_;
        avail_ = 0;
        continue;
      }
      const unsigned high = 63u - static_cast<unsigned>(__builtin_clzll(bits));
      zeros += avail_ - 1 - high;
      avail_ = high;
      out = zeros;
      return true;
    }
  }

  void align_to_byte() { avail_ -= avail_ % 8; }

 private:
  // Tops the accumulator up to at least `need` (at most 32) bits: seven bytes at once while eight
  // remain, byte by byte near the end.
  bool fill(unsigned need) {
    if (avail_ >= need) return true;
    if (byte_ + 8 <= data_.size()) {
      const unsigned take = (63 - avail_) / 8;
      std::uint64_t word;
      std::memcpy(&word, data_.data() + byte_, 8);
      word = __builtin_bswap64(word);
      acc_ = (acc_ << (8 * take)) | (word >> (64 - 8 * take));
      byte_ += take;
      avail_ += 8 * take;
      return true;
    }
    while (avail_ < need) {
      if (byte_ >= data_.size()) return false;
      acc_ = (acc_ << 8) | data_[byte_++];
      avail_ += 8;
    }
    return true;
  }

  Bytes data_;
  std::size_t byte_ = 0;
  std::uint64_t acc_ = 0;
  unsigned avail_ = 0;  // valid low bits of acc_ (at most 63)
};

Config configure(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  Config c;
  c.n = dr.bits_per_value;
  if (c.n > 32) throw GribError::unpack(GribText::AecBitsPerSampleTooLarge, c.n);
  c.block = dr.ccsds_block_size;
  c.rsi = dr.ccsds_rsi;
  if (c.block == 0 || c.block > kMaxBlock || c.rsi == 0) throw GribError::unpack(GribText::AecBadBlockSize, c.block, c.rsi);
  c.is_signed = dr.ccsds_flags & kSigned;
  c.preprocess = dr.ccsds_flags & kPreprocess;
  c.pad_rsi = dr.ccsds_flags & kPadRsi;
  c.id_len = identifier_length(c.n, dr.ccsds_flags & kRestricted);
  c.width = c.n <= 8 ? 1 : c.n <= 16 ? 2 : 4;
  c.xmax = c.is_signed ? (std::int64_t{1} << (c.n - 1)) - 1 : (std::int64_t{1} << c.n) - 1;
  if (dr.num_values != 0) {
    if (dr.num_values > max_values) throw GribError::unpack(GribText::AecTooManySamples, dr.num_values, max_values);
    c.samples = dr.num_values;
  } else {
    const std::uint64_t p = std::uint64_t{c.block} * c.rsi;
    const std::uint64_t from_data = std::uint64_t{data.size()} * 8 / c.n;
    c.samples = std::min(p * ((std::max(p, from_data) + p - 1) / p), max_values);
  }
  return c;
}

class State {
 public:
  State(Bytes data, const Config& config, ScaledOutput& out) : in_(data), c_(config), out_(out) {
    rsi_size_ = std::uint64_t{c_.block} * c_.rsi;
    // No more samples than decodable() can come out of the data; the buffer never exceeds it.
    physical_ = static_cast<std::size_t>(std::min({rsi_size_, c_.samples, decodable(data, c_)}));
    rsi_buffer_.assign(physical_, 0);
    mask_ = c_.width == 8 ? ~0ull : (std::uint64_t{1} << (8 * c_.width)) - 1;
  }

  void run() {
    while (written_ < c_.samples && decode_block()) {
      if (used_ == rsi_size_) {
        flush_kind();
        if (c_.pad_rsi) in_.align_to_byte();
      }
    }
    flush_kind();
  }

  // Whole output size the data can justify: every block takes at least 3 bits and yields at most
  // 64 blocks of samples.
  static std::uint64_t decodable(Bytes data, const Config& config) {
    return (std::uint64_t{data.size()} * 8 / 3 + 1) * 64 * config.block;
  }

 private:
  void put(std::uint32_t sample) {
    if (used_ < physical_) rsi_buffer_[used_] = sample;
    ++used_;
  }

  // One coded data set; false when the input ran out.
  bool decode_block() {
    const bool reference = c_.preprocess && used_ == 0;
    std::uint32_t id;
    if (!in_.get(c_.id_len, id)) return false;
    if (id == 0) return low_entropy(reference);
    if (id == (1u << c_.id_len) - 1) return uncompressed();
    return split(id - 1, reference);
  }

  bool read_reference(bool reference) {
    if (!reference) return true;
    std::uint32_t sample;
    if (!in_.get(c_.n, sample)) return false;
    put(sample);
    return true;
  }

  bool low_entropy(bool reference) {
    std::uint32_t second_extension;
    if (!in_.get(1, second_extension)) return false;
    if (!read_reference(reference)) return false;
    return second_extension ? second_extension_block(reference) : zero_block(reference);
  }

  bool zero_block(bool reference) {
    std::uint64_t f;
    if (!in_.get_fs(f)) return false;
    std::uint64_t blocks = f + 1;
    if (blocks == 5) {
      const std::uint64_t u = used_ / c_.block;
      blocks = std::min(64 - u % 64, c_.rsi - u);
    } else if (blocks > 5) {
      blocks = f;
    }
    const std::uint64_t zeros = blocks * c_.block - (reference ? 1 : 0);
    if (zeros > rsi_size_ - used_)
      throw GribError::unpack(GribText::AecDecode,
                              GribError::format(GribText::AecZeroSpace, zeros, rsi_size_, used_));
    const std::uint64_t stored = used_ < physical_ ? std::min<std::uint64_t>(zeros, physical_ - used_) : 0;
    std::fill_n(rsi_buffer_.begin() + static_cast<std::ptrdiff_t>(used_ < physical_ ? used_ : 0), stored, 0u);
    used_ += zeros;
    return true;
  }

  bool second_extension_block(bool reference) {
    for (unsigned i = reference ? 1 : 0; i < c_.block;) {
      std::uint64_t m;
      if (!in_.get_fs(m)) return false;
      if (m > 90)
        throw GribError::unpack(GribText::AecDecode, GribError::format(GribText::AecSeIndex, m));
      const auto [beta, ms] = kSeTable[m];
      const auto d1 = static_cast<std::uint32_t>(m - ms);
      if (i % 2 == 0) {
        put(beta - d1);
        ++i;
      }
      if (i < c_.block) {
        put(d1);
        ++i;
      }
    }
    return true;
  }

  bool split(unsigned k, bool reference) {
    if (!read_reference(reference)) return false;
    const unsigned count = c_.block - (reference ? 1 : 0);
    std::array<std::uint32_t, kMaxBlock> high{};
    for (unsigned i = 0; i < count; ++i) {
      std::uint64_t f;
      if (!in_.get_fs(f)) return false;
      high[i] = static_cast<std::uint32_t>(f << std::min(k, 63u));
    }
    for (unsigned i = 0; i < count; ++i) {
      std::uint32_t low;
      if (!in_.get(k, low)) return false;
      put(high[i] + low);
    }
    return true;
  }

  bool uncompressed() {
    for (unsigned i = 0; i < c_.block; ++i) {
      std::uint32_t sample;
      if (!in_.get(c_.n, sample)) return false;
      put(sample);
    }
    return true;
  }

  // The sample as its w-byte pattern read back unsigned.
  void write(std::int64_t value) {
    out_.push(static_cast<std::int64_t>(static_cast<std::uint64_t>(value) & mask_));
    ++written_;
  }

  std::int64_t sign_extend(std::uint32_t sample) const {
    if (!c_.is_signed) return sample;
    const std::uint64_t sign = std::uint64_t{1} << (c_.n - 1);
    return static_cast<std::int64_t>((std::uint64_t{sample} ^ sign) - sign);
  }

  // Inverse of the unit-delay predictor and the mapping of prediction errors.
  std::int64_t unmap(std::int64_t x, std::uint32_t sample) const {
    const std::int64_t d = sample;
    const std::int64_t half = (d + 1) / 2;
    const std::int64_t step = d % 2 == 0 ? d / 2 : -(d + 1) / 2;
    if (c_.is_signed) {
      if (x < 0) return c_.xmax + x + 1 < half ? d - c_.xmax - 1 : x + step;
      return c_.xmax - x < half ? c_.xmax - d : x + step;
    }
    const bool upper = x >= (std::int64_t{1} << (c_.n - 1));
    const std::int64_t t = upper ? c_.xmax - x : x;
    if (t < half) return upper ? c_.xmax - d : d;
    return x + step;
  }

  // Moves the buffered samples to the output and empties the buffer.
  void flush_kind() {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(used_, physical_));
    for (std::size_t i = 0; i < count && written_ < c_.samples; ++i) {
      const std::uint32_t sample = rsi_buffer_[i];
      if (!c_.preprocess) {
        write(sample);
      } else if (i == 0) {
        predictor_ = sign_extend(sample);
        write(predictor_);
      } else {
        predictor_ = unmap(predictor_, sample);
        write(predictor_);
      }
    }
    used_ = 0;
  }

  BitInput in_;
  const Config& c_;
  std::uint64_t rsi_size_ = 0;
  std::size_t physical_ = 0;
  std::vector<std::uint32_t> rsi_buffer_;
  std::uint64_t used_ = 0;
  ScaledOutput& out_;
  std::uint64_t written_ = 0;
  std::int64_t predictor_ = 0;
  std::uint64_t mask_ = 0;
};

}  // namespace
}  // namespace fieldcodec::grib2::unpack::aec_pure

namespace fieldcodec::grib2::unpack {

std::vector<double> unpack_ccsds(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  if (data.empty() || dr.bits_per_value == 0) return {};
  const aec_pure::Config config = aec_pure::configure(data, dr, max_values);
  std::vector<double> values;
  reserve_output(values, static_cast<std::size_t>(std::min(config.samples, aec_pure::State::decodable(data, config))));
  {
    ScaledOutput out(values, Scaling(dr));
    aec_pure::State(data, config, out).run();
  }
  return values;
}

}  // namespace fieldcodec::grib2::unpack
