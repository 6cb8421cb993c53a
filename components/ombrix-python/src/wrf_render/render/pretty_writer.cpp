/*
 * Builds indented JSON by appending to one string as the calls arrive. levels_ has an entry for
 * each open bracket, which sets the indentation and tells whether a comma is due, while after_key_
 * lets the next value continue its key's line. Callers must balance the brackets and follow each
 * key with one value, since neither is checked. Floats go through float_text, which lays out the
 * digits itself.
 */
#include "pretty_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace ombrix_python::wrf_render::render {

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits in scientific form, e.g. "2.5e-07" or "-6.37e+06".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  const bool negative = scientific.front() == '-';
  std::string digits;
  for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  // The point has been dropped from the digits, so 2.5e-07 is now "25" with exponent -7.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  if (exponent < -5 || exponent > 15) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3, so two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // This is the count of digits before the point. 1500 has digits "15" and needs 4, so two zeros
  // and ".0" follow; 12.5 has "125" and needs 2, so the point falls inside.
  const auto integral = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integral) {
    out += digits + std::string(integral - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, integral) + "." + digits.substr(integral);
  }
  return out;
}

// Needs an open object, because levels_.back() is read without a check.
PrettyWriter& PrettyWriter::key(std::string_view name) {
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  new_line();
  quoted(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

void PrettyWriter::new_line() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

// A value after a key or at the top level goes where the text stands; otherwise it is an array
// item and gets its own comma and line.
void PrettyWriter::before_value() {
  if (after_key_ || levels_.empty()) {
    after_key_ = false;
    return;
  }
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  new_line();
}

void PrettyWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  // The level is pushed only after before_value has settled the comma of the enclosing level.
  levels_.push_back({});
}

void PrettyWriter::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // The level is already popped, so the bracket lines up with the line that opened it; an empty
  // container stays on one line as {} or [].
  if (!empty) new_line();
  out_ += bracket;
}

void PrettyWriter::begin_object() { open('{'); }
void PrettyWriter::end_object() { close('}'); }
void PrettyWriter::begin_array() { open('['); }
void PrettyWriter::end_array() { close(']'); }

void PrettyWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void PrettyWriter::quoted(std::string_view text) {
  out_ += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void PrettyWriter::number(double value) {
  before_value();
  out_ += float_text(value);
}

void PrettyWriter::integer(std::uint64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void PrettyWriter::integer(std::int64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void PrettyWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void PrettyWriter::null() {
  before_value();
  out_ += "null";
}

// An empty optional still writes its name, with null as the value.
void PrettyWriter::member(std::string_view name, const std::optional<double>& value) {
  key(name);
  if (value) {
    number(*value);
  } else {
    null();
  }
}

void PrettyWriter::member(std::string_view name, const std::optional<std::string>& value) {
  key(name);
  if (value) {
    string(*value);
  } else {
    null();
  }
}

}  // namespace ombrix_python::wrf_render::render
