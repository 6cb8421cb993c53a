#include <algorithm>

#include <fmt/format.h>

#include "ombrix_io/cache.hpp"

namespace ombrix_io::cache {
namespace {

constexpr std::size_t kMaxVariablesComponent = 120;

bool keep(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether the cleaned name gives the list back: every pattern is lower-case letters and digits
// only, so the cleaned name is the patterns joined with single underscores, and the list is not
// the one pattern "full", the name of the empty list.
bool cleans_losslessly(const std::vector<std::string>& patterns) {
  if (patterns.size() == 1 && patterns[0] == "full") return false;
  return std::all_of(patterns.begin(), patterns.end(), [](const std::string& pattern) {
    return !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), keep);
  });
}

// 16 hexadecimal digits of the SHA-256 digest of the exact list, each pattern prefixed with its
// length so that no two lists share the digested text.
std::string patterns_digest(const std::vector<std::string>& patterns) {
  std::string text;
  for (const auto& pattern : patterns) text += fmt::format("{}:{}", pattern.size(), pattern);
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).substr(0, 16);
}

// Two lists that clean to the same text must not share a folder: each would find the other's
// metadata, move it aside and download again, every run. A list the cleaning keeps whole keeps
// its plain name (and caches written under it keep being found); any other name carries a digest
// of the exact list after a double underscore, which a plain name never holds.
std::string variables_component(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "full";
  std::string joined;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i) joined += "__";
    joined += patterns[i];
  }
  std::string clean = sanitize_component(joined);
  const bool shortened = clean.size() > kMaxVariablesComponent;
  if (shortened) clean = fmt::format("{}__{}vars", clean.substr(0, kMaxVariablesComponent), patterns.size());
  if (shortened || !cleans_losslessly(patterns)) clean += "__" + patterns_digest(patterns);
  return clean;
}

// A checked cycle's date is eight digits and stays as it is; anything else
// (a cycle built by hand or read back unchecked) is cleaned like any other text,
// so no component can lead out of the cache root.
std::string date_component(const std::string& date) {
  const bool eight_digits =
      date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
  return eight_digits ? date : sanitize_component(date);
}

}  // namespace

std::string sanitize_component(std::string_view text) {
  std::string out;
  bool previous_kept = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A non-ASCII character is one replacement however many bytes it spans.
    std::size_t width = 1;
    if (byte >= 0xF0) width = 4;
    else if (byte >= 0xE0) width = 3;
    else if (byte >= 0xC0) width = 2;
    char c = static_cast<char>(byte);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (byte < 0x80 && keep(c)) {
      out += c;
      previous_kept = true;
    } else if (previous_kept) {
      out += '_';
      previous_kept = false;
    }
    i += width;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  while (!out.empty() && out.front() == '_') out.erase(out.begin());
  return out.empty() ? "default" : out;
}

fs::path artifact_cache_dir(const fs::path& root, const FetchRequest& request) {
  const auto& run = request.request;
  return root / sanitize_component(run.model.slug()) / date_component(run.cycle.date_yyyymmdd) /
         fmt::format("{:02}z", run.cycle.hour_utc) / fmt::format("f{:03}", run.forecast_hour) /
         sanitize_component(run.product) /
         (request.source_override ? sanitize_component(request.source_override->slug()) : std::string("auto")) /
         variables_component(request.variable_patterns);
}

std::pair<fs::path, fs::path> fetch_cache_paths(const fs::path& root, const FetchRequest& request) {
  const auto dir = artifact_cache_dir(root, request);
  return {dir / "fetch.grib2", dir / "fetch_meta.json"};
}

fs::path field_cache_path(const fs::path& root, const FetchRequest& request, const ombrix_core::FieldSelector& selector) {
  return artifact_cache_dir(root, request) / "fields" / (sanitize_component(selector.key()) + ".bin");
}

fs::path grid_cache_path(const fs::path& root, const FetchRequest& request, std::string_view key) {
  return artifact_cache_dir(root, request) / "fields" / "grids" / (std::string(key) + ".bin");
}

}  // namespace ombrix_io::cache
