// The CF unpack rule of packed GOES-R variables, the one place it is written.
#include <cmath>
#include <type_traits>

#include "ombrix_products/satellite/netcdf.hpp"

namespace ombrix_products::satellite::netcdf {
namespace {

// Accepts "true" in any letter case, with blanks or tabs around it and NUL padding at the end, as
// fixed-length text attributes may carry. "True" followed by a NUL passes; "1" and "yes" don't.
bool is_true_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.remove_suffix(1);
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'T' (0x54) becomes 't'
    // (0x74).
    const char c = static_cast<char>(text[i] | 0x20);
    if (c != "true"[i]) return false;
  }
  return true;
}

// An attribute number stored in the variable's signed type, read as its unsigned twin.
double as_unsigned(double value, unsigned bits) {
  // Only negatives that fit the signed type are shifted. With 16 bits, -1 becomes 65535 and -32768
  // becomes 32768, while -40000 stays as it is, as do NaN and values already at or above zero.
  // Applying it twice is therefore harmless.
  if (bits == 0 || !(value < 0.0) || value < -std::ldexp(1.0, static_cast<int>(bits) - 1)) return value;
  return value + std::ldexp(1.0, static_cast<int>(bits));
}

// Steps 1 to 4 of the rule on a raw value already reinterpreted.
inline double unpack_raw(const PackingRule& rule, double v) {
  // Fill and range are compared with the raw value, before scaling, and must already be in the
  // same unsigned reading as v. Half a unit of tolerance makes integer fills match only
  // themselves. The range includes both ends and is applied only when both are present.
  if (!std::isfinite(v)) return NAN;
  if (rule.fill && std::fabs(v - *rule.fill) < 0.5) return NAN;
  if (rule.valid_min && rule.valid_max && (v > *rule.valid_max || v < *rule.valid_min)) return NAN;
  const double scaled = rule.scale * v;
  return rule.offset + scaled;
}

}  // namespace

double PackingRule::raw(double stored) const { return as_unsigned(stored, unsigned_bits); }

// Reinterprets first and then unpacks; the other order would compare a negative stored value with
// an unsigned fill and range.
double PackingRule::unpack_f64(double stored) const { return unpack_raw(*this, raw(stored)); }

// Unpacks the shorter of the two lengths and leaves any further elements of `out` untouched. The
// arithmetic is done in double and narrowed to float only at the end.
template <class T>
void PackingRule::unpack_into(std::span<const T> stored, std::span<float> out) const {
  const std::size_t n = std::min(stored.size(), out.size());
  if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // When the stored type is exactly the width the rule names, a cast to the unsigned twin does
    // the reinterpretation without a test per value: an int16 of -1 becomes 65535.
    if (unsigned_bits == sizeof(T) * 8) {
      using U = std::make_unsigned_t<T>;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(unpack_raw(*this, static_cast<double>(static_cast<U>(stored[i]))));
      }
      return;
    }
  }
  if (unsigned_bits != 0) {
    // Signed values already widened (a classic file's doubles): reinterpret each.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(unpack_f64(static_cast<double>(stored[i])));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(unpack_raw(*this, static_cast<double>(stored[i])));
}

// The template's body is in this source file, so these instantiations decide which element types
// other sources can link against. A new type needs a line here.
template void PackingRule::unpack_into<std::int8_t>(std::span<const std::int8_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::uint8_t>(std::span<const std::uint8_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::int16_t>(std::span<const std::int16_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::uint16_t>(std::span<const std::uint16_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::int32_t>(std::span<const std::int32_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::uint32_t>(std::span<const std::uint32_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::int64_t>(std::span<const std::int64_t>, std::span<float>) const;
template void PackingRule::unpack_into<std::uint64_t>(std::span<const std::uint64_t>, std::span<float>) const;
template void PackingRule::unpack_into<float>(std::span<const float>, std::span<float>) const;
template void PackingRule::unpack_into<double>(std::span<const double>, std::span<float>) const;

PackingRule packing_rule(const PackingAttributes& a, unsigned signed_bits) {
  PackingRule rule;
  // This has to be settled first, since fill and range below are converted with it. With 16 signed
  // bits and a true flag, a fill of -1 becomes 65535, the same number a stored -1 unpacks from. On
  // an unsigned or floating type the flag has no effect.
  rule.unsigned_bits = (signed_bits != 0 && a.unsigned_flag && is_true_text(*a.unsigned_flag)) ? signed_bits : 0;
  rule.scale = a.scale_factor.value_or(1.0);
  rule.offset = a.add_offset.value_or(0.0);
  if (a.fill_value) rule.fill = as_unsigned(*a.fill_value, rule.unsigned_bits);
  // A range with fewer than two numbers is ignored; beyond two, only the first pair counts.
  if (a.valid_range && a.valid_range->size() >= 2) {
    rule.valid_min = as_unsigned((*a.valid_range)[0], rule.unsigned_bits);
    rule.valid_max = as_unsigned((*a.valid_range)[1], rule.unsigned_bits);
  }
  return rule;
}

// Only collects what the variable carries. Missing attributes stay empty, and packing_rule
// supplies the defaults of scale 1 and offset 0.
PackingAttributes packing_attributes(const varcask::Variable& variable) {
  PackingAttributes out;
  if (const auto* a = variable.attribute("scale_factor")) out.scale_factor = a->value.as_f64();
  if (const auto* a = variable.attribute("add_offset")) out.add_offset = a->value.as_f64();
  if (const auto* a = variable.attribute("_FillValue")) out.fill_value = a->value.as_f64();
  if (const auto* a = variable.attribute("valid_range")) out.valid_range = a->value.as_f64_vec();
  if (const auto* a = variable.attribute("_Unsigned")) out.unsigned_flag = a->as_string();
  return out;
}

}  // namespace ombrix_products::satellite::netcdf
