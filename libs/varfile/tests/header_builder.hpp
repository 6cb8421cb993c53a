/*
 * Appends big-endian fields to a byte buffer that starts with the magic and version. Calls chain
 * and write in call order, so the caller supplies the record count and then the dimension,
 * attribute and variable lists. Nothing is validated, and field widths follow the format given to
 * the constructor.
 */
#pragma once

// Writes classic NetCDF headers byte by byte, so a test can build exactly the
// damaged or unusual header it is about.

#include <cstdint>
#include <string>
#include <vector>

#include "varfile/nc_format.hpp"

namespace varfile::testing {

class HeaderBuilder {
 public:
  explicit HeaderBuilder(NcFormat format) : format_(format) {
    bytes_ = {'C', 'D', 'F', static_cast<std::uint8_t>(format == NcFormat::Classic ? 1 : format == NcFormat::Offset64 ? 2 : 5)};
  }

  HeaderBuilder& u8(std::uint8_t v) { bytes_.push_back(v); return *this; }
  HeaderBuilder& u16(std::uint16_t v) { return be(v, 2); }
  HeaderBuilder& u32(std::uint32_t v) { return be(v, 4); }
  HeaderBuilder& u64(std::uint64_t v) { return be(v, 8); }
  // A count/length field: 8 bytes in CDF-5, 4 otherwise.
  HeaderBuilder& size(std::uint64_t v) { return format_ == NcFormat::Cdf5 ? u64(v) : u32(static_cast<std::uint32_t>(v)); }
  // Only the Classic format has 4-byte data offsets. Offset64 widens this field but not the
  // counts, hence the different test from size().
  HeaderBuilder& begin(std::uint64_t v) { return format_ == NcFormat::Classic ? u32(static_cast<std::uint32_t>(v)) : u64(v); }
  HeaderBuilder& raw(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); return *this; }
  // Pads the whole buffer, not the last item. The two agree as long as each earlier item ended on
  // a multiple of 4.
  HeaderBuilder& pad() { while (bytes_.size() % 4 != 0) bytes_.push_back(0); return *this; }
  HeaderBuilder& name(const std::string& s) { size(s.size()); raw(s); return pad(); }
  HeaderBuilder& absent() { u32(0); return size(0); }
  HeaderBuilder& dims(const std::vector<std::pair<std::string, std::uint64_t>>& list) {
    u32(10).size(list.size());
    for (const auto& [n, len] : list) name(n).size(len);
    return *this;
  }
  // One variable with no attributes.
  HeaderBuilder& var(const std::string& n, const std::vector<std::uint64_t>& dim_ids, std::uint32_t type,
                     std::uint64_t vsize, std::uint64_t begin_offset) {
    // The order is fixed by the format: name, rank, dimension ids, attributes, type, size, offset.
    name(n).size(dim_ids.size());
    for (auto id : dim_ids) size(id);
    absent();
    u32(type).size(vsize);
    return begin(begin_offset);
  }
  std::size_t length() const { return bytes_.size(); }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  HeaderBuilder& be(std::uint64_t v, int n) {
    // Highest byte first: 0x0102 with n = 2 appends 01, then 02.
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  NcFormat format_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace varfile::testing
