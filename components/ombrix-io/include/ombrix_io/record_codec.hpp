#pragma once

// Little-endian, unpadded encoding of the binary cache records of the whole
// system: the artifact cache here and the decoded-field envelopes of the
// products layer. Integers and floats are their little-endian bytes, counts and
// lengths 8 bytes, a boolean or an optional's presence one byte (0 or 1), text a
// length and UTF-8 bytes, a list a count and its elements. No names, tags, gaps
// or end marker. The reader checks every length against the bytes left before it
// allocates anything, so a damaged count can never force a large allocation.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ombrix_core/grid.hpp"

namespace ombrix_io::cache::record {

static_assert(std::endian::native == std::endian::little, "the record encoding copies host bytes as little-endian");

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  void reserve(std::size_t n) { bytes_.reserve(n); }

  template <typename T>
    requires std::is_arithmetic_v<T>
  void put(T value) {
    static_assert(!std::is_same_v<T, bool>, "booleans go through truth()");
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
  }
  void truth(bool value) { put<std::uint8_t>(value ? 1 : 0); }
  // The presence byte of an optional value; the value itself follows when present.
  void present(bool value) { truth(value); }
  void count(std::size_t n) { put<std::uint64_t>(n); }
  void text(std::string_view s) {
    count(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  template <typename T>
    requires std::is_arithmetic_v<T>
  void list(std::span<const T> values) {
    count(values.size());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(values.data());
    bytes_.insert(bytes_.end(), raw, raw + values.size_bytes());
  }
  void f32_list(std::span<const float> values) { list<float>(values); }
  void f64_list(std::span<const double> values) { list<double>(values); }
  void byte_list(std::span<const std::uint8_t> values) { list<std::uint8_t>(values); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  template <typename T>
    requires std::is_arithmetic_v<T>
  T get() {
    static_assert(!std::is_same_v<T, bool>, "booleans go through truth()");
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  bool truth() {
    const auto b = get<std::uint8_t>();
    if (b > 1) throw DecodeError("truth value is neither 0 nor 1");
    return b == 1;
  }
  bool present() {
    const auto b = get<std::uint8_t>();
    if (b > 1) throw DecodeError("optional presence byte is neither 0 nor 1");
    return b == 1;
  }
  // A list's element count, refused when the elements (each at least
  // `min_element_bytes` long) could not fit in what is left.
  std::size_t count(std::size_t min_element_bytes) {
    const auto n = get<std::uint64_t>();
    if (min_element_bytes > 0 && n > remaining() / min_element_bytes) throw DecodeError("list longer than the record");
    return static_cast<std::size_t>(n);
  }
  std::string text();
  // A list into a vector with the given allocator.
  template <typename T, typename Allocator = std::allocator<T>>
    requires std::is_arithmetic_v<T>
  std::vector<T, Allocator> list() {
    std::vector<T, Allocator> out(count(sizeof(T)));
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size() * sizeof(T));
    pos_ += out.size() * sizeof(T);
    return out;
  }
  std::vector<float> f32_list() { return list<float>(); }
  std::vector<double> f64_list() { return list<double>(); }
  std::vector<std::uint8_t> byte_list() { return list<std::uint8_t>(); }

  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  void need(std::size_t n) const {
    if (remaining() < n) throw DecodeError("record ends early");
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A grid projection: presence byte, then the u32 variant index and the variant's fields
// (Lambert: two standard latitudes and LoV; polar stereographic: true latitude, LoV, pole byte;
// Mercator: true latitude and central longitude; other: the u16 template number).
void put_projection(Writer& w, const std::optional<ombrix_core::GridProjection>& projection);
// Throws DecodeError on a presence or pole byte other than 0 or 1 and a variant index above 4.
std::optional<ombrix_core::GridProjection> get_projection(Reader& r);

}  // namespace ombrix_io::cache::record
