/*
 * Holds the message templates that the client's sources fill in through fmt::runtime. Placeholders
 * are therefore matched to arguments when a message is built, not by the compiler, and a change to
 * their number or order must be made at the call sites too.
 */
#pragma once

// Texts of the HTTP failures this library reports (each becomes VantorError::Http), and of its
// standard-error notices, in one place.
namespace aero_core::download::client::texts {

// The second argument is the agent's own text, for example "<url>: status code 404".
inline constexpr const char* kRequestFailed = "HTTP request failed for {}: {}";
inline constexpr const char* kTooManyRedirects = "too many redirects while requesting {}";
inline constexpr const char* kMissingLocation = "redirect response missing Location header for {} (status {})";
inline constexpr const char* kRedirectSourceUnparsable = "failed to parse redirect source URL {}: {}";
inline constexpr const char* kRedirectSourceNoScheme = "redirect source URL {} is missing a scheme";
inline constexpr const char* kRedirectSourceNoAuthority = "redirect source URL {} is missing an authority";
inline constexpr const char* kRedirectDowngrade = "refusing redirect from HTTPS to plain HTTP: {} -> {}";
// Takes the URL first, then the host:port key under which the stall was recorded.
inline constexpr const char* kHostStalled =
    "{}: not asked, {} gave no answer within the time limit earlier in this call";
inline constexpr const char* kReadFailed = "failed to read {}: {}";
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kRangeIgnored =
    "server ignored the range request bytes={}-{} and answered 200 with the whole resource";
inline constexpr const char* kRangeMismatch =
    "server answered the range request bytes={}-{} with Content-Range {} and {} bytes";
inline constexpr const char* kRangeStatus = "server answered the range request bytes={}-{} with status {}";

// The delay arrives as text with its unit, so none is written here.
inline constexpr const char* kRetryNotice = "  Retry {}/{} for {} after {} ({})\n";
inline constexpr const char* kMalformedRedirectNotice =
    "  Retry {}/{} for {} after {} (probable NOMADS malformed redirect {})\n";
// The carriage return without a line feed lets each notice overwrite the one before.
inline constexpr const char* kChunkProgress = "\r  Downloading chunks {}/{}...";
// The trailing blanks cover what is left of a longer progress line.
inline constexpr const char* kChunksDone = "\r  Downloaded {} chunks, {} bytes total.    \n";

}  // namespace aero_core::download::client::texts
