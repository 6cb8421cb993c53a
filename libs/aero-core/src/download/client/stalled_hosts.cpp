/*
 * Remembers the hosts that stalled, so that later requests to them can be turned down unsent. mark
 * and stalled_host both build the key with host_of outside the lock and hold the mutex just for
 * the set, which this code adds to but does not shrink.
 */
#include "aero_core/download/stalled_hosts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace aero_core::download::client {

namespace {

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Text from curl_url_get belongs to the caller and must be released with curl_free.
struct UrlPart {
  char* text = nullptr;
  ~UrlPart() { curl_free(text); }
};

}  // namespace

std::string StalledHosts::host_of(std::string_view url) {
  UrlHandle handle;
  if (handle.url == nullptr) return {};
  const std::string text(url);
  if (curl_url_set(handle.url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  UrlPart host;
  UrlPart port;
  if (curl_url_get(handle.url, CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return {};
  if (curl_url_get(handle.url, CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  std::string key(host.text);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key + ":" + port.text;
}

void StalledHosts::mark(std::string_view url) {
  std::string host = host_of(url);
  // An unreadable URL marks nothing.
  if (host.empty()) return;
  const std::lock_guard lock(mutex_);
  hosts_.insert(std::move(host));
}

std::optional<std::string> StalledHosts::stalled_host(std::string_view url) const {
  // Asked before every request: while no host has stalled, which is nearly always, the URL is
  // not taken apart at all.
  {
    const std::lock_guard lock(mutex_);
    if (hosts_.empty()) return std::nullopt;
  }
  std::string host = host_of(url);
  const std::lock_guard lock(mutex_);
  if (host.empty() || !hosts_.contains(host)) return std::nullopt;
  return host;
}

// Returns a copy, usable after the lock is gone.
std::vector<std::string> StalledHosts::hosts() const {
  const std::lock_guard lock(mutex_);
  return {hosts_.begin(), hosts_.end()};
}

}  // namespace aero_core::download::client
