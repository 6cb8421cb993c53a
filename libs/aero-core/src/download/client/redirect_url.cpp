/*
 * Turns a Location value into an absolute URL, relative to the URL just asked. An http or https
 * location passes through unchanged; for others parse_uri splits the current URL, and its scheme
 * and authority are put in front. The joining is plain text work: the current query is dropped and
 * dot segments stay as they are.
 */
#include <cctype>

#include <fmt/format.h>

#include "aero_core/download/client.hpp"
#include "http_texts.hpp"

namespace aero_core::download::client {

namespace {

// The views point into the text given to parse_uri, which must outlive them.
struct UriParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;  // without query and fragment
  bool has_scheme = false;
  bool has_authority = false;
};

// Blanks, control characters and non-ASCII bytes must already be percent-encoded to pass.
bool is_uri_character(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<UriParts, std::string> parse_uri(std::string_view text) {
  if (text.empty()) return std::string("empty string");
  for (unsigned char c : text) {
    if (!is_uri_character(c)) return std::string("invalid uri character");
  }
  UriParts parts;
  std::string_view rest = text;
  const auto separator = text.find("://");
  if (separator != std::string_view::npos && is_scheme(text.substr(0, separator))) {
    parts.scheme = text.substr(0, separator);
    parts.has_scheme = true;
    rest = text.substr(separator + 3);
    const auto authority_end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, authority_end);
    parts.has_authority = !parts.authority.empty();
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  }
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

}  // namespace

Result<std::string, VantorError> resolve_redirect_url(std::string_view current, std::string_view location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return std::string(location);
  auto parsed = parse_uri(current);
  if (!parsed) return VantorError::http(fmt::format(fmt::runtime(texts::kRedirectSourceUnparsable), current, parsed.error()));
  const UriParts& uri = parsed.value();
  if (!uri.has_scheme) return VantorError::http(fmt::format(fmt::runtime(texts::kRedirectSourceNoScheme), current));
  if (!uri.has_authority) {
    return VantorError::http(fmt::format(fmt::runtime(texts::kRedirectSourceNoAuthority), current));
  }
  if (location.starts_with('/')) return fmt::format("{}://{}{}", uri.scheme, uri.authority, location);
  const std::string_view path = uri.path.empty() ? std::string_view("/") : uri.path;
  const auto last_slash = path.rfind('/');
  std::string joined;
  // The last slash is the first character, so "/a" with "b" gives "/b".
  if (last_slash == 0 || last_slash == std::string_view::npos) {
    joined = fmt::format("/{}", location);
  } else {
    // The last segment is replaced: "/a/b/c" with "d" gives "/a/b/d".
    joined = fmt::format("{}/{}", path.substr(0, last_slash), location);
  }
  return fmt::format("{}://{}{}", uri.scheme, uri.authority, joined);
}

}  // namespace aero_core::download::client
