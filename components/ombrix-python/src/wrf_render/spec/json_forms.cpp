/*
 * Turns JSON values into enumeration indices, integers and number lists, and drives the decoding
 * of a record's members. The enumeration readers return a position in the caller's name list,
 * which the caller maps to its own type. Refusals are thrown as ReadError; visit_in_text_order
 * catches them and rethrow_within puts the member's name in front, so the path grows by one step
 * at each nested record.
 */
#include "json_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ombrix_python::wrf_render::spec::forms {

using ombrix_core::json::ReadError;

namespace {

// Matches the exact text, case included, so "Height" does not find `height`. The value in at only
// supplies the position for the error.
std::size_t find_name(std::span<const std::string_view> names, std::string_view text, const Value& at) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  throw ReadError(fmt::format("unknown variant `{}`, expected {}", text, name_list(names)), at.end);
}

bool is_empty_object(const Value& value) {
  return value.kind == Value::Kind::Object && value.members.empty();
}

}  // namespace

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> names) {
  if (value.kind == Value::Kind::String) return find_name(names, value.text, value);
  if (value.kind == Value::Kind::Object) {
    if (value.members.size() != 1) throw ombrix_core::json::invalid_value(value, "map with a single key");
    const auto& member = value.members.front();
    // The name is looked up before its value is examined, so {"bogus": 1} is reported as an
    // unknown variant and not as a wrong type.
    const std::size_t index = find_name(names, member.key, value);
    if (!member.value.is_null()) throw ombrix_core::json::invalid_type(member.value, "unit");
    return index;
  }
  throw ombrix_core::json::invalid_type(value, name_list(names));
}

std::size_t read_tagged_name(const Value& value, std::span<const std::string_view> names) {
  if (value.kind == Value::Kind::String) return find_name(names, value.text, value);
  if (value.kind == Value::Kind::Object) {
    if (value.members.size() != 1) throw ombrix_core::json::invalid_value(value, "map with a single key");
    const auto& member = value.members.front();
    const std::size_t index = find_name(names, member.key, value);
    // Accepting {} beside null is the only difference from read_unit_variant.
    if (!member.value.is_null() && !is_empty_object(member.value)) {
      throw ombrix_core::json::invalid_type(member.value, "unit");
    }
    return index;
  }
  throw ombrix_core::json::invalid_type(value, name_list(names));
}

// Each number kind is checked against one bound: 2147483648 fails the upper one and -2147483649
// the lower one. The Signed case is complete only as long as that kind holds no values above the
// int32 maximum.
std::int32_t read_i32(const Value& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
  switch (value.kind) {
    case Value::Kind::Unsigned:
      if (value.unsigned_number > kMax) throw ombrix_core::json::invalid_value(value, "i32");
      return static_cast<std::int32_t>(value.unsigned_number);
    case Value::Kind::Signed:
      if (value.signed_number < kMin) throw ombrix_core::json::invalid_value(value, "i32");
      return static_cast<std::int32_t>(value.signed_number);
    default:
      throw ombrix_core::json::invalid_type(value, "i32");
  }
}

// An empty array gives an empty list, and the first item that is not accepted ends the reading.
std::vector<double> read_f64_list(const Value& value) {
  if (value.kind != Value::Kind::Array) throw ombrix_core::json::invalid_type(value, "a sequence");
  std::vector<double> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) out.push_back(ombrix_core::json::read_f64(item));
  return out;
}

// The base class is initialised first, so the message is formatted before path and reason are
// moved into the members.
MemberError::MemberError(std::string path, std::string reason, ombrix_core::json::Position position)
    : ReadError(fmt::format("`{}`: {}", path, reason), position), path_(std::move(path)), reason_(std::move(reason)) {}

void visit_in_text_order(const ombrix_core::json::RecordReader& reader,
                         std::span<const ombrix_core::json::FieldSpec> fields,
                         const std::function<void(std::size_t, const Value&)>& visit) {
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (reader.get(i) != nullptr) present.push_back(i);
  }
  // Members of one record do not overlap, so ordering them by where their values end also orders
  // them by where they start; the line is compared before the column.
  const auto position = [&](std::size_t i) {
    const auto end = reader.get(i)->end;
    return std::pair{end.line, end.column};
  };
  // If a path object gives "end" before "start", index 1 is visited before index 0.
  std::sort(present.begin(), present.end(), [&](std::size_t a, std::size_t b) { return position(a) < position(b); });
  for (const std::size_t i : present) {
    try {
      visit(i, *reader.get(i));
    } catch (const ReadError&) {
      rethrow_within(fields[i].name);
    }
  }
}

void rethrow_within(std::string_view path) {
  try {
    // Throws the current exception again to learn its type, so outside a handler this would end
    // the program.
    throw;
  } catch (const MemberError& inner) {
    const bool item = inner.path().starts_with('[');
    // Only the path grows: "scale" joined to "palette" gives scale.palette, and "colors" joined to
    // "[1]" gives colors[1]. Reason and position stay those of the innermost refusal.
    throw MemberError(fmt::format("{}{}{}", path, item ? "" : ".", inner.path()), inner.reason(), inner.position());
  } catch (const ReadError& refused) {
    throw MemberError(std::string(path), refused.message(), refused.position());
  }
}

// Checks the kind alone; the members are left to the record's reader.
void expect_record(const Value& value, std::string_view accepts) {
  if (value.kind != Value::Kind::Object && value.kind != Value::Kind::Array) {
    throw ombrix_core::json::invalid_type(value, accepts);
  }
}

}  // namespace ombrix_python::wrf_render::spec::forms
