#pragma once
// Decoding the packed values of a GRIB2 field.
#include <cstdint>
#include <span>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"

namespace fieldcodec::grib2::unpack {

using parser::Bytes;
using parser::DataRepresentation;
using parser::Grib2Message;

// No field is decoded beyond this many points.
inline constexpr std::uint64_t kMaxPoints = 100'000'000;

// One value per grid point in the file's scanning order, NaN where the bitmap marks a point
// missing. Throws GribError (Unpack or UnsupportedTemplate).
std::vector<double> unpack_message(const Grib2Message& message);

// (X * 2^E + R) * 10^(-D) for every packed integer X.
std::vector<double> apply_scaling(std::span<const std::int64_t> integers, const DataRepresentation& dr);

// Simple packing: floor(8 * data length / bits_per_value) scaled values.
std::vector<double> unpack_simple(Bytes data, const DataRepresentation& dr);

// Complex packing without spatial differencing; group lengths summing past `max_values` are refused.
std::vector<double> unpack_complex(Bytes data, const DataRepresentation& dr, std::uint64_t max_values = kMaxPoints);

// Reverses the order of ny rows of nx values in place; does nothing unless the span holds
// exactly nx * ny values and ny > 1.
void flip_rows(std::span<double> values, std::uint32_t nx, std::uint32_t ny);
void flip_rows(std::span<float> values, std::uint32_t nx, std::uint32_t ny);

}  // namespace fieldcodec::grib2::unpack
