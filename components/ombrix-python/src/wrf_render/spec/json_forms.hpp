#pragma once

// Reading helpers shared by the specification records of the projected-map
// service: enumeration forms, number lists, and the order in which a record's
// members are decoded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/json_read.hpp"

namespace ombrix_python::wrf_render::spec::forms {

using ombrix_core::json::Value;

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
std::string name_list(std::span<const std::string_view> names);

// A plain enumeration: the name as a string, or {"name": null}; values of
// other kinds are refused with the list of names.
std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> names);

// An enumeration inside a buffered scale: the name, or {"name": null} / {"name": {}}.
std::size_t read_tagged_name(const Value& value, std::span<const std::string_view> names);

std::int32_t read_i32(const Value& value);
std::vector<double> read_f64_list(const Value& value);

// A value refused inside a member of a record: the message leads with the
// member's path ("`scale.palette`: unknown variant ...", "`scale.colors[1]`:
// ..."), so a caller learns which of a specification's many members to mend.
// A path starting with "[" names an item of the list it is joined to.
class MemberError : public ombrix_core::json::ReadError {
 public:
  MemberError(std::string path, std::string reason, ombrix_core::json::Position position);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// Called in a handler of a ReadError: throws it again as a MemberError whose
// path starts with `path`.
[[noreturn]] void rethrow_within(std::string_view path);

// Decodes the members a record was given in the order the text gives them
// (the first refused value ends the reading), so that a bad value is reported
// before a member found missing afterwards. A refusal names the member.
void visit_in_text_order(const ombrix_core::json::RecordReader& reader,
                         std::span<const ombrix_core::json::FieldSpec> fields,
                         const std::function<void(std::size_t, const Value&)>& visit);

// Refuses a value that can be neither a record's object nor its array form,
// saying what the member takes (`accepts`) rather than the record's type name.
void expect_record(const Value& value, std::string_view accepts);

}  // namespace ombrix_python::wrf_render::spec::forms
