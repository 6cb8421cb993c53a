#pragma once

// The system's JSON reader: parses a whole document into values that remember
// where they ended, then binds values to records with fixed, user-facing
// messages ("missing field `x`", "invalid type: string \"a\", expected u8",
// "trailing characters", ... each followed by " at line L column C").
// Requests from Python and cache metadata read back from disk go through it;
// writing uses nlohmann-json.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix_core::json {

// Line and column from 1; line 0 means no position is known.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class ReadError : public std::exception {
 public:
  ReadError(std::string message, Position position);

  const std::string& message() const { return message_; }
  Position position() const { return position_; }
  // "{} at line {} column {}", or the message alone when the line is 0.
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  std::string message_;
  Position position_;
  std::string display_;
};

struct Member;

struct Value {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;  // Unsigned: every integer >= 0 that fits 64 bits
  std::int64_t signed_number = 0;     // Signed: negative integers that fit 64 bits
  double float_number = 0.0;          // Float: everything else
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, repeats kept
  Position end;                 // the value's last character

  bool is_null() const { return kind == Kind::Null; }
};

struct Member {
  std::string key;
  Position key_end;  // the closing quote of the key
  Value value;
};

// Deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t kMaxDepth = 127;

// Parses exactly one JSON value; only white space may surround it.
Value parse(std::string_view text);

// How the reader names a value in its messages: "integer `1`", "string \"a\"", "map", ...
std::string unexpected(const Value& value);

ReadError invalid_type(const Value& value, std::string_view expected);
ReadError invalid_value(const Value& value, std::string_view expected);

// Conversions; each refuses other kinds with "invalid type: {}, expected {}"
// and integers outside the width with "invalid value: {}, expected {}".
std::string read_string(const Value& value);
bool read_bool(const Value& value);
std::uint8_t read_u8(const Value& value);
std::uint16_t read_u16(const Value& value);
std::uint32_t read_u32(const Value& value);
std::uint64_t read_u64(const Value& value);
std::int64_t read_i64(const Value& value);
double read_f64(const Value& value);
std::vector<std::string> read_string_list(const Value& value);
std::vector<std::uint16_t> read_u16_list(const Value& value);
std::vector<double> read_f64_list(const Value& value);

// Reads an optional member: absent or null gives nothing.
template <typename Read>
auto read_optional(const Value* value, Read read) -> std::optional<decltype(read(*value))> {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return read(*value);
}

// One declared member of a record: its name and the other names it may be given under.
struct FieldSpec {
  std::string_view name;
  std::array<std::string_view, 3> aliases{};  // unused slots stay empty
};

// Binds an object (or, when allowed, an array of the members in order) to a
// record's declared members. Undeclared members are ignored; a declared member
// given twice, also under two of its names, is refused ("duplicate field `{}`").
// An array shorter than `minimum_array_length` (all members unless given) is
// refused with "invalid length {}, expected struct {} with {} elements"; the
// members it leaves off are absent.
class RecordReader {
 public:
  static constexpr std::size_t kAllMembers = static_cast<std::size_t>(-1);

  RecordReader(const Value& value, std::string_view record_name, std::span<const FieldSpec> fields,
               bool accept_array_form = false, std::size_t minimum_array_length = kAllMembers);

  // The member's value, or nullptr when the record does not have it.
  const Value* get(std::size_t field) const { return found_[field]; }
  // The member's value, or "missing field `{}`" at the record's end.
  const Value& require(std::size_t field) const;

 private:
  void bind_object(const Value& value);
  void bind_array(const Value& value, std::size_t minimum_length);

  std::string_view record_name_;
  std::span<const FieldSpec> fields_;
  std::vector<const Value*> found_;
  Position end_;
};

}  // namespace ombrix_core::json
