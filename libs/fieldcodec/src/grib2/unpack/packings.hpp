#pragma once
// The packing families behind unpack_message, one file each.
#include <cmath>
#include <cstdint>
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

// Complex packing up to (not including) the scaling: the packed integers.
std::vector<std::int64_t> complex_integers(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);

std::vector<double> unpack_complex_spatial(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_ieee(Bytes data, const DataRepresentation& dr);
std::vector<double> unpack_spectral(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);
std::vector<double> unpack_log_preprocessed(Bytes data, const DataRepresentation& dr);
std::vector<double> unpack_run_length(Bytes data, const DataRepresentation& dr, std::uint64_t points);

// Integer samples of the compressed code streams (templates 40, 41, 42).
std::vector<std::int64_t> jpeg2000_samples(Bytes data, std::uint64_t max_values);
std::vector<std::int64_t> png_samples(Bytes data, const DataRepresentation& dr);
std::vector<std::int64_t> ccsds_samples(Bytes data, const DataRepresentation& dr, std::uint64_t max_values);

// Wrapping 64-bit arithmetic: damaged data may overflow, which must not be undefined.
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace fieldcodec::grib2::unpack
