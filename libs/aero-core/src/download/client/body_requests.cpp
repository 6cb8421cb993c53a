/*
 * Fetches whole texts, whole binary bodies and single byte ranges through
 * get_response_following_redirects, and turns an incomplete or unsuitable answer into a
 * VantorError. Binary and range requests look in the optional cache first and store a body once it
 * has passed their checks; texts bypass the cache. A range request also limits how much of a 200
 * answer is kept, and the later check of the answer relies on that trimming.
 */
#include <charconv>

#include <fmt/format.h>

#include "aero_core/download/client.hpp"
#include "http_texts.hpp"

namespace aero_core::download::client {

namespace {

// Decodes each sequence to its code point, because the bit patterns alone would let bad values
// through. E2 82 AC starts as 2, becomes 130, then 8364 (U+20AC), and passes. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before its continuation bytes are
    // indexed.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Smallest code point that needs each number of extra bytes, which rejects overlong forms: C0
    // 80 decodes to 0, below 0x80. Surrogates and values above 0x10ffff are refused as well.
    constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// An open end is left out of the header, so start 100 gives "bytes=100-".
std::string range_header(std::uint64_t start, std::uint64_t end) {
  return end == kOpenEnd ? fmt::format("bytes={}-", start) : fmt::format("bytes={}-{}", start, end);
}

// Unlike the header, the key writes kOpenEnd as its full number. The suffix keeps a range's cache
// entry apart from the whole file's, whose key is the bare URL.
std::string range_key(std::string_view url, std::uint64_t start, std::uint64_t end) {
  return fmt::format("{}|{}-{}", url, start, end);
}

VantorError read_failure(std::string_view url, std::string_view reason) {
  // fmt::runtime moves the check of the template to run time, so its placeholders must keep
  // matching these arguments.
  return VantorError::http(fmt::format(fmt::runtime(texts::kReadFailed), url, reason));
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  // The whole piece must be digits that fit 64 bits; empty text, trailing characters and overflow
  // all give nothing.
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
  };
  const auto first = number(value.substr(0, dash));
  // For "0-99/200" the dash is at 1 and the slash at 4, so two characters, "99", are taken.
  const auto last = number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  if (value.substr(slash + 1) != "*") {
    range.total = number(value.substr(slash + 1));
    if (!range.total) return std::nullopt;
  }
  return range;
}

// A ranged answer is taken only when it is exactly the bytes asked for: a 206 whose
// Content-Range starts at the requested offset and matches its body, or a 200 (a server that
// ignores Range) for a range starting at 0, of which only the leading bytes were kept.
std::optional<VantorError> check_range_answer(const HttpResponse& response, std::uint64_t start, std::uint64_t end) {
  // Nothing returned means the answer is accepted. With start 0 the body is already cut to the
  // requested length by get_range, and a file shorter than the range passes with what it has.
  if (response.status == 200) {
    if (start == 0) return std::nullopt;
    return VantorError::http(fmt::format(fmt::runtime(texts::kRangeIgnored), start, end == kOpenEnd ? std::string() : std::to_string(end)));
  }
  if (response.status != 206) {
    return VantorError::http(fmt::format(fmt::runtime(texts::kRangeStatus), start,
                                         end == kOpenEnd ? std::string() : std::to_string(end), response.status));
  }
  const auto range = parse_content_range(response.content_range.value_or(""));
  // An answer may end before the requested end only where the file itself ends (a range
  // reaching past the end of the file); a shorter answer from a file that goes on would
  // silently lose bytes.
  const bool ends_with_file = range && range->total && range->last + 1 == *range->total;
  // An open-ended request has no end to compare, so a known total must be reached, while an
  // unknown one ("*") is accepted on the start and body length alone.
  const bool matches = range && range->first == start && range->last - range->first + 1 == response.body.size() &&
                       (end == kOpenEnd ? (!range->total || ends_with_file) : (range->last == end || ends_with_file));
  if (matches) return std::nullopt;
  return VantorError::http(fmt::format(fmt::runtime(texts::kRangeMismatch), start,
                                       end == kOpenEnd ? std::string() : std::to_string(end),
                                       response.content_range.value_or("(none)"), response.body.size()));
}

RequestOptions whole_body(std::uint64_t limit) {
  RequestOptions request;
  // The default limit is 0, so a request that expects a body has to set one.
  request.body_limit = limit;
  return request;
}

}  // namespace

HttpsAgent build_agent(std::chrono::milliseconds timeout, NoProgressLimit no_progress) {
  AgentOptions options;
  options.timeout = timeout;
  options.no_progress = no_progress;
  return HttpsAgent(std::move(options));
}

Result<std::string, VantorError> DownloadClient::get_text(std::string_view url) const {
  auto answer = get_response_following_redirects(url, whole_body(kTextBodyLimit));
  if (!answer) return std::move(answer).error();
  const HttpResponse& response = answer.value();
  if (response.body_error) return read_failure(url, *response.body_error);
  std::string text(response.body.begin(), response.body.end());
  if (!is_valid_utf8(text)) return read_failure(url, texts::kNotUtf8);
  return text;
}

Result<Bytes, VantorError> DownloadClient::get_bytes(std::string_view url) const {
  if (cache) {
    if (auto hit = cache->get(url)) return std::move(*hit);
  }
  auto answer = get_response_following_redirects(url, whole_body(kBinaryBodyLimit));
  if (!answer) return std::move(answer).error();
  HttpResponse& response = answer.value();
  if (response.body_error) return read_failure(url, *response.body_error);
  // Stored before the return below moves the body out, and after the body_error test so that a
  // partial body never enters the cache.
  if (cache) cache->put(url, response.body);
  return std::move(response.body);
}

Result<Bytes, VantorError> DownloadClient::get_range(std::string_view url, std::uint64_t start,
                                                     std::uint64_t end) const {
  const std::string key = range_key(url, start, end);
  if (cache) {
    if (auto hit = cache->get(key)) return std::move(*hit);
  }
  RequestOptions request = whole_body(kBinaryBodyLimit);
  request.range = range_header(start, end);
  // A whole-resource answer is kept only as far as the range reaches.
  if (start > 0) {
    // A 200 answer to a range starting later is rejected anyway, so none of its body is worth
    // reading.
    request.keep_leading_bytes_of_200 = 0;
  } else if (end != kOpenEnd) {
    // The end is inclusive: 0-99 keeps 100 bytes. An open end sets no limit, since kOpenEnd + 1
    // would wrap to 0.
    request.keep_leading_bytes_of_200 = end + 1;
  }
  auto answer = get_response_following_redirects(url, request);
  if (!answer) return std::move(answer).error();
  HttpResponse& response = answer.value();
  if (response.body_error) return read_failure(url, *response.body_error);
  // Runs before the put, so an answer for the wrong bytes is not stored under this range's key.
  if (auto wrong = check_range_answer(response, start, end)) return std::move(*wrong);
  if (cache) cache->put(key, response.body);
  return std::move(response.body);
}

}  // namespace aero_core::download::client
