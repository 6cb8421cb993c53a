#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace varfile::classic {

// A read-only, shared memory map of a whole file. The descriptor stays open so
// that every data read can first confirm the file still covers the range: a
// file that shrinks under the map must give an error, not a bus fault.
class Mapping {
 public:
  // Throws Error::io on an open, stat or map failure.
  static Mapping map_file(const std::string& path);
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  std::span<const std::uint8_t> bytes() const { return {base_, length_}; }
  std::uint64_t length() const { return length_; }
  // True when the file on disk still holds at least `end` bytes.
  bool still_covers(std::uint64_t end) const;

 private:
  Mapping() = default;
  int fd_ = -1;
  const std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;   // at least one byte, even for an empty file
  std::size_t length_ = 0;   // the file's true length
};

// The bytes of a whole classic file: owned, or a read-only map.
class ClassicData {
 public:
  explicit ClassicData(std::vector<std::uint8_t> owned);
  explicit ClassicData(Mapping mapped);

  std::span<const std::uint8_t> bytes() const;
  std::uint64_t length() const { return bytes().size(); }
  // Throws InvalidData when a mapped file no longer holds [0, end).
  void check_still_covers(std::uint64_t end) const;

 private:
  std::variant<std::vector<std::uint8_t>, Mapping> data_;
};

// Big-endian decoding of one multi-byte element type.
template <typename T>
struct NcReadType {
  static constexpr std::size_t size = sizeof(T);
  // Decodes `count` big-endian elements from the start of `bytes`.
  static std::vector<T> decode_bulk_be(std::span<const std::uint8_t> bytes, std::uint64_t count);
};

}  // namespace varfile::classic
