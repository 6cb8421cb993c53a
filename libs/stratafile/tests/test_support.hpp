// Helpers of the reader's tests: byte strings for hand-made structures, and
// the error an operation throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::testing {

class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<std::uint8_t> b) : v_(b) {}
  Bytes& u8(std::uint64_t x) { return le(x, 1); }
  Bytes& u16(std::uint64_t x) { return le(x, 2); }
  Bytes& u32(std::uint64_t x) { return le(x, 4); }
  Bytes& u64(std::uint64_t x) { return le(x, 8); }
  Bytes& le(std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v_.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  Bytes& be(std::uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v_.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    v_.insert(v_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    v_.insert(v_.end(), n, 0);
    return *this;
  }
  Bytes& raw(const std::vector<std::uint8_t>& b) {
    v_.insert(v_.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& raw(const Bytes& b) { return raw(b.v_); }
  // Appends the lookup3 checksum of everything so far.
  Bytes& checksum() { return u32(checksum::jenkins_lookup3(v_)); }
  Bytes& pad_to(std::size_t n) {
    if (v_.size() < n) v_.resize(n, 0);
    return *this;
  }
  std::size_t size() const { return v_.size(); }
  const std::vector<std::uint8_t>& vec() const { return v_; }
  operator const std::vector<std::uint8_t>&() const { return v_; }
  operator std::span<const std::uint8_t>() const { return v_; }
  std::uint8_t& operator[](std::size_t i) { return v_[i]; }

 private:
  std::vector<std::uint8_t> v_;
};

// Bytes from hexadecimal text, as Python's bytes.hex() writes them.
inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The error `f` throws; a test failure when it throws none.
template <class F>
Error error_of(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error was thrown";
  return Error::other("none");
}

}  // namespace stratafile::testing
