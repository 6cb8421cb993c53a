/*
 * Turns the text of a GRIB2 index, with colon-separated fields on each line, into IdxEntry
 * records. parse_idx cuts the text into lines and hands each to parse_line, which splits it,
 * checks the two leading numbers and derives the ensemble member, statistic and hour range from
 * the rest. The helpers pass views into the caller's text, and the fields are copied into strings
 * when the entry is filled. A line that cannot be read is dropped without a report, so the result
 * may be shorter than the text.
 */
#include <charconv>

#include "aero_core/download/idx.hpp"

namespace aero_core::download::idx {

namespace {

constexpr std::size_t kMaxFields = 8;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_trailing_colons(std::string_view s) {
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

// Splits at ':' into at most eight fields; the eighth keeps the rest of the line.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  // Stops at seven fields so that the push after the loop adds the eighth with its colons intact.
  // A trailing colon gives an empty last field.
  while (fields.size() + 1 < kMaxFields) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) break;
    fields.push_back(line.substr(0, colon));
    line.remove_prefix(colon + 1);
  }
  fields.push_back(line);
  return fields;
}

// An unsigned decimal with at most one leading '+', nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // from_chars accepts no plus sign, so one is removed here; a second, as in "++5", makes the
  // parse fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // An overflow sets ec, and leftover text such as the "h" in "6h" leaves end short of the input;
  // both give no value.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ensemble_member_of(std::string_view field) {
  field = trim_trailing_colons(trim(field));
  if (field.size() <= 3 || !field.starts_with("ENS=")) return std::nullopt;
  field.remove_prefix(4);
  while (!field.empty() && field.front() == '+') field.remove_prefix(1);
  while (!field.empty() && field.front() == '-') field.remove_prefix(1);
  // Leading signs are gone by now, so "ENS=+5" and "ENS=-5" both give 5; text that is not a number
  // gives no member.
  return parse_unsigned<std::uint32_t>(field);
}

bool names_statistic(const std::string& lowered, std::string_view word) {
  // The blank before the word is required: "0-6 hr acc" names acc, but "0-6 hr accum" does not.
  const std::string inner = " " + std::string(word) + " ";
  const std::string tail = " " + std::string(word);
  return lowered.find(inner) != std::string::npos || lowered.ends_with(tail);
}

std::optional<std::string> statistic_of(std::string_view forecast) {
  std::string lowered(forecast);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // When a text names two statistics, the order of this list decides, not their order in the text.
  for (std::string_view word : {"acc", "avg", "max", "min"}) {
    if (names_statistic(lowered, word)) return std::string(word);
  }
  return std::nullopt;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "0-6 hr acc": a word with a hyphen followed by a word that begins with "hr".
std::optional<std::pair<std::uint32_t, std::uint32_t>> hour_range_of(std::string_view forecast) {
  const auto words = split_words(forecast);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view word = words[i];
    const std::string_view next = words[i + 1];
    if (word.find('-') == std::string_view::npos || next.size() < 2 || !next.starts_with("hr")) continue;
    const auto hyphen = word.find('-');
    const std::string_view first = word.substr(0, hyphen);
    const std::string_view second = word.substr(hyphen + 1);
    if (second.find('-') != std::string_view::npos) continue;
    const auto a = parse_unsigned<std::uint32_t>(first);
    const auto b = parse_unsigned<std::uint32_t>(second);
    // "0-6 hr acc" gives (0, 6). If either side is not a number, the search goes on with the next
    // word.
    if (a && b) return std::pair{*a, *b};
  }
  return std::nullopt;
}

std::optional<IdxEntry> parse_line(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.empty()) return std::nullopt;
  const auto fields = split_fields(line);
  // The first six fields, up to the forecast, are required; those after it are optional.
  if (fields.size() < 6) return std::nullopt;
  const auto number = parse_unsigned<std::uint32_t>(fields[0]);
  const auto offset = parse_unsigned<std::uint64_t>(fields[1]);
  if (!number || !offset) return std::nullopt;

  IdxEntry entry;
  entry.message_number = *number;
  entry.byte_offset = *offset;
  std::string_view date = fields[2];
  if (date.starts_with("d=")) date.remove_prefix(2);
  entry.date = std::string(date);
  entry.variable = std::string(fields[3]);
  entry.level = std::string(fields[4]);
  entry.forecast = std::string(trim_trailing_colons(fields[5]));
  for (std::size_t i = 6; i < fields.size(); ++i) {
    if (const auto member = ensemble_member_of(fields[i])) entry.ensemble_member = member;
  }
  entry.statistic = statistic_of(entry.forecast);
  entry.hour_range = hour_range_of(entry.forecast);
  return entry;
}

}  // namespace

std::vector<IdxEntry> parse_idx(std::string_view text) {
  std::vector<IdxEntry> entries;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline uses up the whole text, which ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace aero_core::download::idx
