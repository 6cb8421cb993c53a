// Complex packing (template 5.2) and complex packing with spatial differencing (5.3).
#include <algorithm>

#include "grib2/unpack/bits.hpp"
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

// One descriptor list: read from the data, or (0 bits per item) the same value for every group,
// which is never materialised: a few header bytes may announce millions of groups.
struct GroupList {
  std::vector<std::uint64_t> items;
  std::uint64_t uniform = 0;
  std::uint64_t operator[](std::size_t i) const { return items.empty() ? uniform : items[i]; }
};

struct Groups {
  std::uint64_t count = 0;
  GroupList references, widths, lengths;
  std::uint64_t last_length = 0;   // replaces the last group's length
  std::uint64_t total = 0;         // sum of the lengths
  std::uint64_t values_start = 0;  // bit where the packed values begin
  std::uint64_t length(std::size_t i) const { return i + 1 == count ? last_length : lengths[i]; }
};

std::uint64_t bytes_in_bits(std::uint64_t count, unsigned bits) { return (count * bits + 7) / 8 * 8; }

// Damaged descriptors are refused before anything is sized from them.
void check_descriptors(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  const std::uint64_t ng = dr.num_groups;
  if (ng > max_values) throw GribError::unpack(GribText::TooManyGroups, ng, max_values);
  const std::uint64_t needed = bytes_in_bits(ng, dr.bits_per_value) + bytes_in_bits(ng, dr.group_width_bits) +
                               bytes_in_bits(ng, dr.group_length_bits);
  if (needed > std::uint64_t{data.size()} * 8)
    throw GribError::unpack(GribText::GroupDescriptorsBeyondData, ng, needed, std::uint64_t{data.size()} * 8);
}

GroupList read_list(BitReader& reader, std::uint64_t count, unsigned bits, std::uint64_t offset) {
  GroupList list;
  list.uniform = offset;
  if (bits == 0) return list;
  list.items.resize(count);
  for (auto& item : list.items) item = reader.read(bits) + offset;
  reader.align_to_byte();
  return list;
}

// Lengths are increment x field + reference; a field above the point count is refused at once.
std::uint64_t scaled_length(std::uint64_t field, const DataRepresentation& dr, std::uint64_t max_values) {
  if (field > max_values) throw GribError::unpack(GribText::GroupLengthsExceedGrid, field, max_values);
  return field * dr.group_length_increment + dr.group_length_reference;
}

std::uint64_t total_length(const Groups& g, std::uint64_t max_values) {
  const auto exceed = [&](std::uint64_t total) {
    if (total > max_values) throw GribError::unpack(GribText::GroupLengthsExceedGrid, total, max_values);
  };
  std::uint64_t total = std::min(g.last_length, max_values + 1);
  exceed(total);
  if (g.lengths.items.empty()) {
    const std::uint64_t each = std::min(g.lengths.uniform, max_values + 1);
    if (each > 0 && g.count - 1 > (max_values - total) / each) exceed(max_values + 1);
    return total + each * (g.count - 1);
  }
  for (std::size_t i = 0; i + 1 < g.count; ++i) {
    total += std::min(g.lengths.items[i], max_values + 1);
    exceed(total);
  }
  return total;
}

Groups read_groups(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  check_descriptors(data, dr, max_values);
  BitReader reader(data);
  Groups g;
  g.count = dr.num_groups;
  g.references = read_list(reader, g.count, dr.bits_per_value, 0);
  g.widths = read_list(reader, g.count, dr.group_width_bits, dr.group_width_reference);
  g.lengths = read_list(reader, g.count, dr.group_length_bits, 0);
  for (auto& length : g.lengths.items) length = scaled_length(length, dr, max_values);
  g.lengths.uniform = scaled_length(0, dr, max_values);
  g.last_length = dr.last_group_length;
  g.total = total_length(g, max_values);
  g.values_start = reader.position();
  return g;
}

// Turns each packed integer into the field's integer: as it stands for plain complex packing.
struct NoRestore {
  std::int64_t operator()(std::int64_t x) { return x; }
};

// Undoes spatial differencing value by value: the overall minimum is added back, the first
// `order` values are the initial values, and each later one is summed with its predecessors.
template <unsigned Order>
struct SpatialRestore {
  const std::vector<std::int64_t>& initial;
  std::int64_t minimum;
  std::size_t index = 0;
  std::int64_t previous = 0, before_previous = 0;

  std::int64_t operator()(std::int64_t packed) {
    std::int64_t x = index < initial.size() ? initial[index] : wrapping_add(packed, minimum);
    if (Order == 1 && index >= 1) x = wrapping_add(x, previous);
    if (Order == 2 && index >= 2) x = wrapping_sub(wrapping_add(x, wrapping_add(previous, previous)), before_previous);
    before_previous = previous;
    previous = x;
    ++index;
    return x;
  }
};

// The missing-value substitutes of templates 5.2 and 5.3: in a group of width W > 0 a field of
// all ones (primary) or all ones less one (secondary) is a missing point; in a group of width 0
// the reference plays that part, compared with the all-ones values of bits_per_value bits.
struct MissingCodes {
  unsigned management = 0;  // 0 none, 1 primary, 2 primary and secondary
  unsigned reference_bits = 0;

  static std::uint64_t all_ones(std::uint64_t bits) { return bits >= 64 ? ~0ull : (std::uint64_t{1} << bits) - 1; }
  bool is_missing(std::uint64_t field, std::uint64_t bits) const {
    const std::uint64_t primary = all_ones(bits);
    return field == primary || (management == 2 && bits > 1 && field == primary - 1);
  }
  bool group_missing(std::uint64_t reference) const {
    return reference_bits > 0 && is_missing(reference, reference_bits);
  }
};

// reference + field for every value of every group, restored and scaled into `out`. Missing
// points take no part in the restoration: differencing runs over the present values only.
template <bool Managed, class Restore>
void expand_groups(Bytes data, const Groups& g, Restore& restore, const MissingCodes& codes, ScaledOutput& out) {
  BitReader reader(data);
  reader.seek(g.values_start);
  for (std::size_t group = 0; group < g.count; ++group) {
    const auto reference = static_cast<std::int64_t>(g.references[group]);
    const std::uint64_t length = g.length(group);
    const std::uint64_t width = g.widths[group];
    if (width == 0) {
      if (Managed && codes.group_missing(g.references[group])) {
        for (std::uint64_t i = 0; i < length; ++i) out.push_missing();
      } else {
        for (std::uint64_t i = 0; i < length; ++i) out.push(restore(reference));
      }
    } else if (width <= 56) {
      std::uint64_t at = reader.position();
      const auto bits = static_cast<unsigned>(width);
      for (std::uint64_t i = 0; i < length; ++i, at += bits) {
        const std::uint64_t field = reader.peek(at, bits);
        if (Managed && codes.is_missing(field, bits))
          out.push_missing();
        else
          out.push(restore(wrapping_add(reference, static_cast<std::int64_t>(field))));
      }
      reader.seek(at);
    } else {
      for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t field = reader.read(width);
        if (Managed && codes.is_missing(field, width))
          out.push_missing();
        else
          out.push(restore(wrapping_add(reference, static_cast<std::int64_t>(field))));
      }
    }
  }
}

template <class Restore>
std::vector<double> decode_complex(Bytes data, const DataRepresentation& dr, std::uint64_t max_values,
                                   Restore restore) {
  if (dr.num_groups == 0) return {};
  const Groups g = read_groups(data, dr, max_values);
  std::vector<double> values;
  reserve_output(values, g.total);
  {
    ScaledOutput out(values, Scaling(dr));
    const MissingCodes codes{dr.missing_value_management, dr.bits_per_value};
    if (codes.management == 1 || codes.management == 2)
      expand_groups<true>(data, g, restore, codes, out);
    else
      expand_groups<false>(data, g, restore, codes, out);
  }
  return values;
}

// Sign-magnitude field of `bits` bits (sign first), low 64 bits of the magnitude kept.
std::int64_t read_sign_magnitude(BitReader& reader, unsigned bits) {
  const std::uint64_t sign = reader.read(1);
  const auto magnitude = static_cast<std::int64_t>(reader.read(bits - 1) & 0x7FFFFFFFFFFFFFFFull);
  return sign ? -magnitude : magnitude;
}

}  // namespace

std::vector<double> unpack_complex(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  return decode_complex(data, dr, max_values, NoRestore{});
}

std::vector<double> unpack_complex_spatial(Bytes data, const DataRepresentation& dr, std::uint64_t max_values) {
  const unsigned order = dr.spatial_order, octets = dr.spatial_octets;
  // No groups: no packed values at all, whatever the header would hold (a constant field is
  // written as 0 bits per value, 0 groups and an empty data section).
  if (dr.num_groups == 0) return {};
  if (order == 0 || octets == 0) return unpack_complex(data, dr, max_values);
  const std::size_t header = (std::size_t{order} + 1) * octets;
  if (data.size() < header) throw GribError::unpack(GribText::SpatialHeaderBeyondData, order, header, data.size());
  BitReader reader(data);
  std::vector<std::int64_t> initial(order);
  for (auto& value : initial) value = static_cast<std::int64_t>(reader.read(8 * octets));
  const std::int64_t minimum = read_sign_magnitude(reader, 8 * octets);
  const Bytes rest = data.subspan(header);
  if (order == 1) return decode_complex(rest, dr, max_values, SpatialRestore<1>{initial, minimum});
  if (order == 2) return decode_complex(rest, dr, max_values, SpatialRestore<2>{initial, minimum});
  return decode_complex(rest, dr, max_values, SpatialRestore<0>{initial, minimum});
}

}  // namespace fieldcodec::grib2::unpack
