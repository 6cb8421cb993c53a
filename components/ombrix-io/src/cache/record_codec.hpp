/*
 * Writer appends scalars, strings and float lists to one growing byte vector, and Reader takes
 * them back by moving a cursor over a span it does not own. The bytes carry no type marks, so both
 * sides must make the same calls with the same types in the same order. Input that runs short or
 * holds a malformed value ends in a DecodeError.
 */
#pragma once

// Little-endian, unpadded encoding of the cache's binary records. The reader
// checks every length against the bytes left before it allocates anything.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix_io::cache::record {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  template <typename T>
  void put(T value) {
    // The width of T is the stored width, which is why lengths are put as an explicit
    // std::uint64_t and not as std::size_t.
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));  // the host is little-endian
  }
  void text(const std::string& s) {
    put<std::uint64_t>(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void f32_list(const std::vector<float>& values) {
    put<std::uint64_t>(values.size());
    for (const float v : values) put(v);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  template <typename T>
  T get() {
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
  std::string text();
  std::vector<float> f32_list() {
    const auto count = get<std::uint64_t>();
    // Dividing avoids the overflow that count * sizeof(float) could have: with 10 bytes left, 10 /
    // 4 allows 2 floats and a count of 3 is refused.
    if (count > remaining() / sizeof(float)) throw DecodeError("list longer than the record");
    std::vector<float> out(static_cast<std::size_t>(count));
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size() * sizeof(float));
    pos_ += out.size() * sizeof(float);
    return out;
  }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  void need(std::size_t n) const {
    if (remaining() < n) throw DecodeError("record ends early");
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace ombrix_io::cache::record
