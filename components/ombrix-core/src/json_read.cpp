/*
 * Turns JSON text into a tree of Value nodes and reads typed values and records out of that tree,
 * throwing ReadError at the first thing that does not fit. Parser makes one pass by recursive
 * descent and stamps each node with the position just after its last byte. The typed readers and
 * RecordReader work on the finished tree without going back to the text, and use that stamp to
 * place most of their own errors. RecordReader first binds members or array items to fields, then
 * hands them out on request, pointing into the tree instead of copying.
 */
#include "ombrix_core/json_read.hpp"

#include "ombrix_core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace ombrix_core::json {
namespace {

// Every syntax message the reader can give.
namespace msg {
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectComma = "expected `,` or `}`";
constexpr std::string_view kExpectedListComma = "expected `,` or `]`";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

// Parses one text and is then spent: nothing resets pos_, and a throw leaves the state where the
// error struck. The parsing methods leave pos_ just past what they accepted, which is what the
// next one builds on.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold exactly one value. White space after it is accepted, but `1 2` is refused
  // at column 3.
  Value document() {
    Value value = parse_value();
    skip_white_space();
    if (pos_ < text_.size()) throw error_at_next(msg::kTrailingCharacters);
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check, so callers rule out at_end() first.
  char peek() const { return text_[pos_]; }

  // Newlines only ever appear in white space between tokens (inside strings they
  // are refused), so the line is tracked here and positions cost nothing.
  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) {
      if (peek() == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
  }

  // The position after `consumed` bytes of the current line: the line of the
  // last byte read and its column (0 right after a newline).
  Position position_after(std::size_t consumed) const { return Position{line_, consumed - line_start_}; }

  // Errors at the character about to be read, or at the last one read.
  ReadError error_at_next(std::string_view message) const {
    // Counts the offending character as if it were already read, so the column points at it and
    // not at the one before.
    return ReadError(std::string(message), position_after(pos_ + 1));
  }
  // Used when the text has run out or the bad character was already consumed. `[1,` ends at column
  // 3, and that is where the missing value is reported.
  ReadError error_at_last(std::string_view message) const {
    return ReadError(std::string(message), position_after(pos_));
  }

  // Chooses the kind from the first character alone; arrays and objects call back into this method
  // for their contents.
  Value parse_value() {
    skip_white_space();
    if (at_end()) throw error_at_last(msg::kEofValue);
    Value value;
    switch (peek()) {
      // Sets no kind, so null relies on a new Value starting out as Null, just as false relies on
      // boolean starting out false.
      case 'n': expect_literal("null"); break;
      case 't': expect_literal("true"); value.kind = Value::Kind::Bool; value.boolean = true; break;
      case 'f': expect_literal("false"); value.kind = Value::Kind::Bool; break;
      case '"':
        ++pos_;
        value.kind = Value::Kind::String;
        value.text = parse_string_body();
        break;
      case '[': parse_array(value); break;
      case '{': parse_object(value); break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          parse_number(value);
        } else {
          throw error_at_next(msg::kExpectedValue);
        }
    }
    // Taken after the contents are parsed, so a container's end lies past its closing bracket: in
    // `[10]` the number ends at column 3 and the array at column 4.
    value.end = position_after(pos_);
    return value;
  }

  // The caller has already matched the first letter, so comparison starts at the second. `nul`
  // gives the end-of-text error and `nux` gives "expected ident" at column 3. Letters after a
  // complete word are left for the caller to refuse.
  void expect_literal(std::string_view word) {
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (at_end()) throw error_at_last(msg::kEofValue);
      if (peek() != word[i]) throw error_at_next(msg::kExpectedIdent);
      ++pos_;
    }
  }

  // Nesting uses the call stack, so the bound stops deep input from exhausting it. Exactly
  // kMaxDepth open containers are accepted and the next one throws. Every normal exit of
  // parse_array and parse_object must undo this count, or containers side by side would add up as
  // if nested.
  void enter() {
    if (++depth_ > kMaxDepth) throw error_at_last(msg::kRecursionLimit);
  }

  void parse_array(Value& value) {
    value.kind = Value::Kind::Array;
    ++pos_;
    enter();
    skip_white_space();
    if (at_end()) throw error_at_last(msg::kEofList);
    // The empty array is settled here because the loop below insists on a value first.
    if (peek() == ']') {
      ++pos_;
      --depth_;
      return;
    }
    while (true) {
      value.items.push_back(parse_value());
      skip_white_space();
      if (at_end()) throw error_at_last(msg::kEofList);
      if (peek() == ']') break;
      if (peek() != ',') throw error_at_next(msg::kExpectedListComma);
      ++pos_;
      skip_white_space();
      // If the text ends after the comma nothing is thrown here; the next round's parse_value
      // reports the missing value instead.
      if (!at_end() && peek() == ']') throw error_at_next(msg::kTrailingComma);
    }
    ++pos_;
    --depth_;
  }

  void parse_object(Value& value) {
    value.kind = Value::Kind::Object;
    ++pos_;
    enter();
    skip_white_space();
    if (at_end()) throw error_at_last(msg::kEofObject);
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return;
    }
    while (true) {
      // The end of the text was ruled out before the loop and is again after each comma, so there
      // is a character to look at.
      if (peek() != '"') throw error_at_next(msg::kKeyMustBeString);
      ++pos_;
      Member member;
      member.key = parse_string_body();
      // Kept apart from the value's own end so that a duplicate field can be reported at its key.
      member.key_end = position_after(pos_);
      skip_white_space();
      if (at_end()) throw error_at_last(msg::kEofObject);
      if (peek() != ':') throw error_at_next(msg::kExpectedColon);
      ++pos_;
      member.value = parse_value();
      // Members stay in text order and repeated keys are all kept; RecordReader is where a
      // duplicate of a known field is refused.
      value.members.push_back(std::move(member));
      skip_white_space();
      if (at_end()) throw error_at_last(msg::kEofObject);
      if (peek() == '}') break;
      if (peek() != ',') throw error_at_next(msg::kExpectedObjectComma);
      ++pos_;
      skip_white_space();
      // Unlike in the array loop, the end must be checked here, since the next round peeks without
      // looking.
      if (at_end()) throw error_at_last(msg::kEofValue);
      if (peek() == '}') throw error_at_next(msg::kTrailingComma);
    }
    ++pos_;
    --depth_;
  }

  // Checks the JSON grammar by hand before converting, because from_chars is more lenient: it
  // would accept `01` and `1.`. Only the text that passed, sign included, goes to the conversion.
  void parse_number(Value& value) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) throw error_at_last(msg::kEofValue);
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone before any fraction or exponent, so `0.5` passes and `01`
      // is refused at its second digit.
      if (!at_end() && is_digit(peek())) throw error_at_next(msg::kInvalidNumber);
    } else if (is_digit(peek())) {
      skip_digits();
    } else {
      throw error_at_next(msg::kInvalidNumber);
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      require_digit();
      skip_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      require_digit();
      skip_digits();
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    // Integers stay exact when they fit. A fraction or exponent makes a float even if the value is
    // whole, so `1.0` and `1e3` are later refused by the integer readers.
    if (!is_float && store_integer(value, digits, negative)) return;
    store_float(value, digits);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  void skip_digits() {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  void require_digit() {
    if (at_end()) throw error_at_last(msg::kEofValue);
    if (!is_digit(peek())) throw error_at_next(msg::kInvalidNumber);
  }

  // False when the integer does not fit 64 bits; it is then read as a float.
  static bool store_integer(Value& value, std::string_view digits, bool negative) {
    // The sign chooses the type, so a positive number is Unsigned even when it would fit
    // std::int64_t. -9223372036854775808 still fits here; one less returns false and becomes a
    // float.
    if (negative) {
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec != std::errc() || end != digits.data() + digits.size()) return false;
      if (n == 0) {  // "-0" is the unsigned zero
        value.kind = Value::Kind::Unsigned;
        return true;
      }
      value.kind = Value::Kind::Signed;
      value.signed_number = n;
      return true;
    }
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // 18446744073709551615 is the largest that fits. One more returns false, is stored as a float,
    // and read_u64 then reports a wrong type, not a wrong value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    value.kind = Value::Kind::Unsigned;
    value.unsigned_number = n;
    return true;
  }

  void store_float(Value& value, std::string_view digits) const {
    double d = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // A negative exponent underflows to zero, which is still a number; overflow is not.
      if (exponent_is_positive(digits)) throw error_at_last(msg::kNumberOutOfRange);
      // `1e-400` becomes 0.0, and so does `-1e-400`, which loses its sign. `1e400` has thrown
      // above.
      d = 0.0;
    } else if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(d)) {
      throw error_at_last(msg::kNumberOutOfRange);
    }
    value.kind = Value::Kind::Float;
    value.float_number = d;
  }

  static bool exponent_is_positive(std::string_view digits) {
    const auto e = digits.find_first_of("eE");
    if (e == std::string_view::npos) return true;
    // Looks only at the character after the exponent mark: `1e400` and `1e+400` count as positive,
    // `1e-400` does not.
    return e + 1 >= digits.size() || digits[e + 1] != '-';
  }

  // Starts after the opening quote and consumes the closing one. It serves both keys and string
  // values and returns the text with its escapes resolved.
  std::string parse_string_body() {
    std::string out;
    while (true) {
      if (at_end()) throw error_at_last(msg::kEofString);
      const char c = peek();
      ++pos_;
      if (c == '"') return out;
      if (c == '\\') {
        parse_escape(out);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        throw error_at_last(msg::kControlCharacter);
      } else if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
      } else {
        copy_utf8_sequence(c, out);
      }
    }
  }

  // Copies one multi-byte UTF-8 sequence whose lead byte was just read, checking it.
  void copy_utf8_sequence(char lead, std::string& out) {
    // pos_ has already moved past the lead byte, so decoding starts one back. The decoded length
    // counts that byte too, hence the `- 1` below.
    const auto decoded = decode_utf8_at(text_, pos_ - 1);
    if (!decoded) throw error_at_last(msg::kInvalidUnicode);
    out.push_back(lead);
    out.append(text_.substr(pos_, decoded->length - 1));
    pos_ += decoded->length - 1;
  }

  void parse_escape(std::string& out) {
    if (at_end()) throw error_at_last(msg::kEofString);
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': append_code_point(parse_unicode_escape(), out); return;
      default: throw error_at_last(msg::kInvalidEscape);
    }
  }

  // Reads exactly four digits in either case, most significant first: `00e9` gives 0xE9. Further
  // digits belong to the string.
  char32_t parse_hex4() {
    char32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) throw error_at_last(msg::kEofString);
      const char c = peek();
      ++pos_;
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) throw error_at_last(msg::kInvalidEscape);
      code = (code << 4) | static_cast<char32_t>(digit);
    }
    return code;
  }

  char32_t parse_unicode_escape() {
    const char32_t first = parse_hex4();
    // A trailing surrogate cannot come first. Values outside the surrogate range are complete code
    // points and return at once; only a leading surrogate goes on to need a partner.
    if (first >= 0xDC00 && first <= 0xDFFF) throw error_at_last(msg::kLoneSurrogate);
    if (first < 0xD800 || first > 0xDBFF) return first;
    // substr shortens itself near the end of the text, so a cut-off string fails the comparison
    // instead of reading past the end.
    if (text_.substr(pos_, 2) != "\\u") throw error_at_last(msg::kLoneSurrogate);
    pos_ += 2;
    const char32_t second = parse_hex4();
    if (second < 0xDC00 || second > 0xDFFF) throw error_at_last(msg::kLoneSurrogate);
    // Each half carries ten bits. For D83D followed by DE00 this is 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600.
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  static void append_code_point(char32_t c, std::string& out) { ombrix_core::append_utf8(out, c); }

  // A view, so the caller's text must outlive the parse.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// Keeps a whole float distinguishable from an integer in messages: if fmt gives `3`, it becomes
// `3.0`. Infinity and NaN are left as they are.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos && std::isfinite(d)) s += ".0";
  return s;
}

// Unsigned integers in a range, as every fixed-width reader needs them.
std::uint64_t read_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
  switch (value.kind) {
    case Value::Kind::Unsigned:
      if (value.unsigned_number > max) throw invalid_value(value, expected);
      return value.unsigned_number;
    // The parser gives Signed only to negative numbers, so this is an integer of the wrong range,
    // not of the wrong type.
    case Value::Kind::Signed:
      throw invalid_value(value, expected);
    default:
      throw invalid_type(value, expected);
  }
}

}  // namespace

ReadError::ReadError(std::string message, Position position)
    : message_(std::move(message)),
      position_(position),
      display_(position.line == 0 ? message_
                                  : fmt::format("{} at line {} column {}", message_, position.line, position.column)) {}

Value parse(std::string_view text) { return Parser(text).document(); }

// Describes what was found, for the "invalid type" and "invalid value" messages. Scalars are
// quoted with their content, containers only by kind.
std::string unexpected(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", value.boolean);
    case Value::Kind::Unsigned: return fmt::format("integer `{}`", value.unsigned_number);
    case Value::Kind::Signed: return fmt::format("integer `{}`", value.signed_number);
    case Value::Kind::Float: return fmt::format("floating point `{}`", float_text(value.float_number));
    case Value::Kind::String: return fmt::format("string \"{}\"", value.text);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// For a value of the wrong kind; invalid_value is for the right kind with content out of range.
// Both return the error, so the caller must throw it.
ReadError invalid_type(const Value& value, std::string_view expected) {
  return ReadError(fmt::format("invalid type: {}, expected {}", unexpected(value), expected), value.end);
}

ReadError invalid_value(const Value& value, std::string_view expected) {
  return ReadError(fmt::format("invalid value: {}, expected {}", unexpected(value), expected), value.end);
}

std::string read_string(const Value& value) {
  if (value.kind != Value::Kind::String) throw invalid_type(value, "a string");
  return value.text;
}

bool read_bool(const Value& value) {
  if (value.kind != Value::Kind::Bool) throw invalid_type(value, "a boolean");
  return value.boolean;
}

// The range check comes before the narrowing cast, so the cast cannot lose bits: 256 throws an
// invalid value, while `"5"` and `5.0` throw an invalid type.
std::uint8_t read_u8(const Value& value) {
  return static_cast<std::uint8_t>(read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8"));
}
std::uint16_t read_u16(const Value& value) {
  return static_cast<std::uint16_t>(read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16"));
}
std::uint32_t read_u32(const Value& value) {
  return static_cast<std::uint32_t>(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
std::uint64_t read_u64(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::int64_t read_i64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Signed:
      return value.signed_number;
    case Value::Kind::Unsigned:
      // Compared as unsigned, since converting first could turn a large number negative.
      // 9223372036854775807 passes and 9223372036854775808 throws.
      if (value.unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw invalid_value(value, "i64");
      }
      return static_cast<std::int64_t>(value.unsigned_number);
    default:
      throw invalid_type(value, "i64");
  }
}

double read_f64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Float: return value.float_number;
    // Integers are accepted as doubles, but above 2^53 they may be rounded.
    case Value::Kind::Unsigned: return static_cast<double>(value.unsigned_number);
    case Value::Kind::Signed: return static_cast<double>(value.signed_number);
    default: throw invalid_type(value, "f64");
  }
}

// One unsuitable item fails the whole list, and the error carries that item's position. An empty
// array gives an empty list.
std::vector<std::string> read_string_list(const Value& value) {
  if (value.kind != Value::Kind::Array) throw invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) out.push_back(read_string(item));
  return out;
}

std::vector<std::uint16_t> read_u16_list(const Value& value) {
  if (value.kind != Value::Kind::Array) throw invalid_type(value, "a sequence");
  std::vector<std::uint16_t> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) out.push_back(read_u16(item));
  return out;
}

std::vector<double> read_f64_list(const Value& value) {
  if (value.kind != Value::Kind::Array) throw invalid_type(value, "a sequence");
  std::vector<double> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) out.push_back(read_f64(item));
  return out;
}

// found_ runs parallel to fields and holds pointers into value, so value must outlive the reader
// and stay unmodified. It is sized before binding because both bind methods write to it by field
// index.
RecordReader::RecordReader(const Value& value, std::string_view record_name, std::span<const FieldSpec> fields,
                           bool accept_array_form, std::size_t minimum_array_length)
    : record_name_(record_name), fields_(fields), found_(fields.size(), nullptr), end_(value.end) {
  if (value.kind == Value::Kind::Object) {
    bind_object(value);
  } else if (value.kind == Value::Kind::Array && accept_array_form) {
    // Capped at the number of fields, as a larger minimum could not be met by an array that is
    // also refused for having too many items.
    bind_array(value, std::min(minimum_array_length, fields.size()));
  } else {
    throw invalid_type(value, fmt::format("struct {}", record_name_));
  }
}

void RecordReader::bind_object(const Value& value) {
  for (const Member& member : value.members) {
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      bool matches = fields_[f].name == member.key;
      // Empty aliases are skipped so that an unused slot does not match the key `""`.
      for (std::string_view alias : fields_[f].aliases) matches = matches || (!alias.empty() && alias == member.key);
      if (!matches) continue;
      // A field's name and its alias count as the same field, so giving both is a duplicate,
      // reported under the main name at the second key. Keys that match no field are ignored,
      // repeated or not.
      if (found_[f] != nullptr) {
        throw ReadError(fmt::format("duplicate field `{}`", fields_[f].name), member.key_end);
      }
      found_[f] = &member.value;
      break;
    }
  }
}

void RecordReader::bind_array(const Value& value, std::size_t minimum_length) {
  const auto expected = [&] { return fmt::format("struct {} with {} elements", record_name_, fields_.size()); };
  if (value.items.size() < minimum_length) {
    throw ReadError(fmt::format("invalid length {}, expected {}", value.items.size(), expected()), value.end);
  }
  if (value.items.size() > fields_.size()) {
    // Points at the first surplus item: with two fields and three items, the one at index 2.
    throw ReadError(std::string(msg::kTrailingCharacters), value.items[fields_.size()].end);
  }
  // Items bind by position, so the order of the field list is part of the format. Fields past the
  // end of a short array stay null and count as missing.
  for (std::size_t f = 0; f < value.items.size(); ++f) found_[f] = &value.items[f];
}

// The index must lie within the field list; it is not checked. A field given as JSON null counts
// as present and is returned, and a missing one is reported at the end of the record.
const Value& RecordReader::require(std::size_t field) const {
  if (found_[field] == nullptr) throw ReadError(fmt::format("missing field `{}`", fields_[field].name), end_);
  return *found_[field];
}

}  // namespace ombrix_core::json
