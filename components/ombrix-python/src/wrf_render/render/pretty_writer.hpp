#pragma once

// The JSON writer of the service's documents: members in the order written,
// two-space indentation, no newline after the last bracket, floats in their
// shortest round-trip form (integral values keep ".0", exponents below -5 or
// above 15 go scientific as in 1e+16 or 2.5e-7) and non-finite floats as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix_python::wrf_render::render {

// The shortest text of a finite double under the document rules; "null" otherwise.
std::string float_text(double value);

class PrettyWriter {
 public:
  PrettyWriter() { out_.reserve(128); }

  PrettyWriter& key(std::string_view name);
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void number(double value);
  void integer(std::uint64_t value);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();

  // The common member shapes: name and value in one call.
  void member(std::string_view name, std::string_view text) { key(name).string(text); }
  void member(std::string_view name, const char* text) { key(name).string(text); }
  void member(std::string_view name, const std::string& text) { key(name).string(text); }
  void member(std::string_view name, double value) { key(name).number(value); }
  void member(std::string_view name, std::uint32_t value) { key(name).integer(std::uint64_t{value}); }
  void member(std::string_view name, std::uint64_t value) { key(name).integer(value); }
  void member(std::string_view name, std::int32_t value) { key(name).integer(std::int64_t{value}); }
  void member(std::string_view name, bool value) { key(name).boolean(value); }
  void member(std::string_view name, const std::optional<double>& value);
  void member(std::string_view name, const std::optional<std::string>& value);

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_line();
  void quoted(std::string_view text);

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace ombrix_python::wrf_render::render
