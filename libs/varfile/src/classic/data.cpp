/*
 * Supplies the bytes of a classic file, either from an owned vector or from a read-only memory
 * mapping, and decodes big-endian runs of numbers from them. Mapping owns both the descriptor and
 * the mapped pages; the descriptor stays open so that the file's size can be asked for again
 * later. Readers call check_still_covers before they touch a range obtained through bytes.
 */
#include "varfile/classic/data.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "varfile/error.hpp"

namespace varfile::classic {
namespace {

using error::Error;

// Takes the error number as an argument, so errno is read before any cleanup can change it.
Error os_error(int err) { return Error::io(std::system_category().message(err) + fmt::format(" (os error {})", err)); }

// Words for the decoder's error text. Any type not tested here falls through to "u64", so a new
// instantiation needs its own branch.
template <typename T>
constexpr const char* type_word() {
  if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}

}  // namespace

// `m` owns the descriptor as soon as open succeeds, so a later throw closes it through the
// destructor.
Mapping Mapping::map_file(const std::string& path) {
  Mapping m;
  m.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd_ < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(m.fd_, &st) != 0) throw os_error(errno);
  // Half of SIZE_MAX keeps pointer differences inside the mapping representable as ptrdiff_t.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > SIZE_MAX / 2) {
    throw Error::io("file too large to map");
  }
  m.length_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file maps 1 byte while length_ stays 0. munmap needs
  // mapped_, not length_.
  m.mapped_ = m.length_ == 0 ? 1 : m.length_;
  void* p = ::mmap(nullptr, m.mapped_, PROT_READ, MAP_SHARED, m.fd_, 0);
  if (p == MAP_FAILED) throw os_error(errno);
  m.base_ = static_cast<const std::uint8_t*>(p);
  return m;
}

// The source is left with descriptor -1 and a null base, so its destructor releases nothing.
Mapping::Mapping(Mapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      length_(std::exchange(other.length_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    // Releases the current mapping, then rebuilds the object in place. This relies on the move
    // constructor being noexcept: a throw would leave a destroyed object.
    this->~Mapping();
    new (this) Mapping(std::move(other));
  }
  return *this;
}

Mapping::~Mapping() {
  if (base_ != nullptr) ::munmap(const_cast<std::uint8_t*>(base_), mapped_);
  if (fd_ >= 0) ::close(fd_);
}

// Asks for the current file size instead of using length_. A missing descriptor or a failed fstat
// counts as not covered.
bool Mapping::still_covers(std::uint64_t end) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  return static_cast<std::uint64_t>(st.st_size) >= end;
}

ClassicData::ClassicData(std::vector<std::uint8_t> owned) : data_(std::move(owned)) {}
ClassicData::ClassicData(Mapping mapped) : data_(std::move(mapped)) {}

// The span borrows the storage, so it must not outlive this object.
std::span<const std::uint8_t> ClassicData::bytes() const {
  if (const auto* owned = std::get_if<std::vector<std::uint8_t>>(&data_)) return *owned;
  return std::get<Mapping>(data_).bytes();
}

// An owned vector cannot shrink behind the reader's back, so only the mapped case is tested.
void ClassicData::check_still_covers(std::uint64_t end) const {
  const auto* mapped = std::get_if<Mapping>(&data_);
  if (mapped != nullptr && !mapped->still_covers(end)) {
    throw Error::invalid_data(
        fmt::format("file shrank below {} bytes while mapped (mapped length {})", end, mapped->length()));
  }
}

template <typename T>
std::vector<T> NcReadType<T>::decode_bulk_be(std::span<const std::uint8_t> bytes, std::uint64_t count) {
  std::uint64_t need = 0;
  // The product is checked first, as a wrapped size could pass the length test. Surplus bytes are
  // allowed and ignored.
  if (__builtin_mul_overflow(count, std::uint64_t{sizeof(T)}, &need) || bytes.size() < need) {
    throw Error::invalid_data(fmt::format("need {} bytes for {} elements of {}, got {}", need, count,
                                          type_word<T>(), bytes.size()));
  }
  std::vector<T> out(static_cast<std::size_t>(count));
  const std::uint8_t* src = bytes.data();
  for (std::size_t i = 0; i < out.size(); ++i, src += sizeof(T)) {
    // Reversing the bytes yields host order on a little-endian machine: 00 00 01 02 becomes 02 01
    // 00 00, which reads as 258. memcpy then keeps floating-point bit patterns intact.
    std::uint8_t swapped[sizeof(T)];
    for (std::size_t k = 0; k < sizeof(T); ++k) swapped[k] = src[sizeof(T) - 1 - k];
    std::memcpy(&out[i], swapped, sizeof(T));
  }
  return out;
}

// One-byte types are absent because their readers copy them without this decoder.
template struct NcReadType<float>;
template struct NcReadType<double>;
template struct NcReadType<std::int16_t>;
template struct NcReadType<std::int32_t>;
template struct NcReadType<std::int64_t>;
template struct NcReadType<std::uint16_t>;
template struct NcReadType<std::uint32_t>;
template struct NcReadType<std::uint64_t>;

}  // namespace varfile::classic
