/*
 * Holds the format strings for store errors and retry notices. The code that uses them passes them
 * through fmt::runtime, so placeholders are matched to arguments only when a message is built:
 * changing their number or order means changing the callers too.
 */
#pragma once
// Every message of the object-store listings and downloads, in one place.

namespace ombrix_products::satellite::batch::text {

inline constexpr const char* kByteCountMismatch = "downloaded byte count mismatch for {}: expected {}, got {}";
// The channel is padded to two digits, so 2 reads C02; the argument must be an integer.
inline constexpr const char* kMissingChannel = "missing ABI C{:02} in discovered scan";
inline constexpr const char* kUnsafeKey =
    "refusing archive key {}: a cached object needs a relative key of letters, digits, '-', '_', '.' and '/'";
inline constexpr const char* kReadFailed = "failed to read {}: {}";
inline constexpr const char* kListingNotUtf8 = "failed to read {}: stream did not contain valid UTF-8";
inline constexpr const char* kNotAListing = "archive answered {} with status {} but no object listing: {}";
inline constexpr const char* kTruncatedWithoutToken =
    "archive listing {} says it is truncated but gives no continuation token";
inline constexpr const char* kTooManyPages = "archive listing of {} in {} goes on past {} pages; refusing to read more";
inline constexpr const char* kStoreFailed = "cannot write {}: {}";
// Has no placeholders; it can become the closing reason inside kNoCompleteScan.
inline constexpr const char* kNoCompleteSet = "listed recent ABI hours but did not find a complete channel set";
inline constexpr const char* kNoCompleteScan = "no complete GOES ABI scan found for {} channels {}: {}";
// Printed directly to standard error, hence its own newline. The first of three retries reads
// "Retry 1/3 ... after 500ms".
inline constexpr const char* kBodyRetry = "  Retry {}/{} for {} after {}ms ({})\n";

}  // namespace ombrix_products::satellite::batch::text
