#pragma once
// The packing families behind unpack_message, one file each.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fieldcodec/grib2/unpack.hpp"

namespace fieldcodec::grib2::unpack {

// The GRIB2 scaling (X * 2^E + R) * 10^(-D) with its factors computed once.
struct Scaling {
  explicit Scaling(const DataRepresentation& dr)
      : binary(std::ldexp(1.0, dr.binary_scale)),
        decimal(std::pow(10.0, -static_cast<double>(dr.decimal_scale))),
        reference(static_cast<double>(dr.reference_value)) {}
  double operator()(std::int64_t x) const { return (static_cast<double>(x) * binary + reference) * decimal; }
  double binary, decimal, reference;
};

// Reserves room for `count` values. The pages of a large fresh buffer are populated in one system
// call instead of one page fault each as the decoder first writes them: in a process that decodes
// now and then, those faults cost more than the decoding.
void reserve_output(std::vector<double>& values, std::size_t count);

// Appends `count` values produced by fill(chunk, first index, n) a few thousand at a time: the
// chunk stays in the first-level cache and the output is written once, with no zero-filling pass.
inline constexpr std::size_t kChunkValues = 2048;

template <class Fill>
void append_in_chunks(std::vector<double>& out, std::size_t count, Fill&& fill) {
  double chunk[kChunkValues];
  for (std::size_t first = 0; first < count; first += kChunkValues) {
    const std::size_t n = std::min(kChunkValues, count - first);
    fill(chunk, first, n);
    out.insert(out.end(), chunk, chunk + n);
  }
}

std::vector<double> unpack_complex_spatial(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_ieee(Bytes data, const DataRepresentation& dr);
std::vector<double> unpack_spectral(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_log_preprocessed(Bytes data, const DataRepresentation& dr);
std::vector<double> unpack_run_length(Bytes data, const DataRepresentation& dr, std::uint64_t points);

// The compressed code streams (templates 40, 41 and 42); their samples are scaled as they are
// decoded, straight into the output.
std::vector<double> unpack_jpeg2000(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_png(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_ccsds(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);

// Collects packed integers a chunk at a time and appends them scaled to `out`: the integers never
// exist as a whole-field array, and the output is written once. Missing points come out as NaN.
class ScaledOutput {
 public:
  ScaledOutput(std::vector<double>& out, const Scaling& scale) : out_(out), scale_(scale) {}
  ~ScaledOutput() { flush(); }
  ScaledOutput(const ScaledOutput&) = delete;
  ScaledOutput& operator=(const ScaledOutput&) = delete;

  void push(std::int64_t x) {
    integers_[count_++] = x;
    if (count_ == kChunk) flush();
  }

  void push_missing() {
    missing_[missing_count_++] = static_cast<std::uint16_t>(count_);
    push(0);
  }

  void flush() {
    const double binary = scale_.binary, reference = scale_.reference, decimal = scale_.decimal;
    for (std::size_t k = 0; k < count_; ++k) values_[k] = (static_cast<double>(integers_[k]) * binary + reference) * decimal;
    for (std::size_t k = 0; k < missing_count_; ++k) values_[missing_[k]] = std::numeric_limits<double>::quiet_NaN();
    out_.insert(out_.end(), values_, values_ + count_);
    count_ = 0;
    missing_count_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = kChunkValues;
  std::vector<double>& out_;
  Scaling scale_;
  std::size_t count_ = 0, missing_count_ = 0;
  std::int64_t integers_[kChunk];
  double values_[kChunk];
  std::uint16_t missing_[kChunk];
};

// Wrapping 64-bit arithmetic: damaged data may overflow, which must not be undefined.
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace fieldcodec::grib2::unpack
