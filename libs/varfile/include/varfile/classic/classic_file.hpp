#pragma once

#include <cstdint>
#include <string_view>

#include "varfile/classic/data.hpp"
#include "varfile/nc_format.hpp"
#include "varfile/ndarray.hpp"
#include "varfile/types.hpp"

namespace varfile::classic {

// An open CDF-1, CDF-2 or CDF-5 file: its parsed header and its bytes.
// Immutable once built; several threads may read variables at once.
class ClassicFile {
 public:
  // Parses the header of a mapped file; the map is released when parsing fails.
  static ClassicFile from_mmap(Mapping map, NcFormat format);
  // The same over bytes held in memory.
  static ClassicFile from_bytes(std::vector<std::uint8_t> bytes, NcFormat format);

  const types::NcGroup& root_group() const { return root_; }
  std::uint64_t numrecs() const { return numrecs_; }
  NcFormat format() const { return format_; }
  const ClassicData& data() const { return data_; }

  // The whole variable (exact root name) converted to doubles.
  NdArray<double> read_variable_as_f64(std::string_view name) const;
  // The whole variable as its own element type T (T's size must match the variable's).
  template <typename T>
  NdArray<T> read_typed_variable(const types::NcVariable& variable) const;

 private:
  ClassicFile(ClassicData data, NcFormat format);

  ClassicData data_;
  types::NcGroup root_;
  std::uint64_t numrecs_ = 0;
  NcFormat format_;
};

}  // namespace varfile::classic
