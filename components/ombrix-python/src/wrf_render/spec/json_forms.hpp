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

// A plain enumeration: the name as a string, or {"name": null}. `expectation`
// names the enumeration for values of other kinds ("enum BasemapStyle").
std::size_t read_unit_variant(const Value& value, std::span<const std::string_view> names,
                              std::string_view expectation);

// An enumeration inside a buffered scale: the name, or {"name": null} / {"name": {}}.
std::size_t read_tagged_name(const Value& value, std::span<const std::string_view> names);

std::int32_t read_i32(const Value& value);
std::vector<double> read_f64_list(const Value& value);

// Decodes the members a record was given in the order the text gives them
// (the first refused value ends the reading), so that a bad value is reported
// before a member found missing afterwards.
void visit_in_text_order(const ombrix_core::json::RecordReader& reader, std::size_t member_count,
                         const std::function<void(std::size_t, const Value&)>& visit);

}  // namespace ombrix_python::wrf_render::spec::forms
