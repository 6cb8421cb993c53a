/*
 * Fetches a URL and follows its redirects by hand, so that each hop is paced, retried and checked
 * before the next URL is asked. get_response_following_redirects runs the hop loop and gives each
 * URL to request_with_retries, which waits at the gate, sends, and sleeps between attempts. A 3xx
 * answer goes through usable_location and next_redirect_target to yield the next URL, while other
 * answers return to the caller as they are. Transport failures come in as AgentError and leave as
 * VantorError.
 */
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "aero_core/download/client.hpp"
#include "http_texts.hpp"
#include "request_policy.hpp"

namespace aero_core::download::client {

namespace {

using namespace std::chrono_literals;

// The attempt counts from 0: 0 waits 500 ms, 1 waits 1 s, 2 and everything later wait 2 s.
std::chrono::milliseconds transient_delay(std::uint32_t attempt) {
  constexpr std::array<std::chrono::milliseconds, 3> kDelays{500ms, 1000ms, 2000ms};
  return attempt < kDelays.size() ? kDelays[attempt] : kDelays.back();
}

void print_retry(std::uint32_t number, std::uint32_t budget, std::string_view url, std::chrono::milliseconds delay,
                 std::string_view reason) {
  fmt::print(stderr, fmt::runtime(texts::kRetryNotice), number, budget, url, format_delay(delay), reason);
}

// One hop: up to max_retries + 1 paced attempts at the same URL.
Result<HttpResponse, VantorError> request_with_retries(const DownloadClient& client, const std::string& url,
                                                       const RequestOptions& request) {
  const std::uint32_t budget = client.max_retries;
  for (std::uint32_t attempt = 0;; ++attempt) {
    // Inside the loop, so that a retry takes its own turn at the gate just as the first attempt
    // did.
    client.pace(url);
    auto answer = client.perform_get(url, request);
    if (answer) return std::move(answer).value();
    const AgentError& failure = answer.error();
    // No status means that no usable answer came, and that may be retried. A 404 is final at once,
    // a 503 is not.
    const bool final_status = failure.status && !is_retryable_status(*failure.status);
    // With max_retries 2 the attempts 0, 1 and 2 are sent and the third failure is returned. A
    // stalled host ends the loop early because the agent would refuse to ask it again anyway.
    if (attempt >= budget || final_status || failure.stalled) {
      return VantorError::http(fmt::format(fmt::runtime(texts::kRequestFailed), url, failure.text));
    }
    const auto delay = transient_delay(attempt);
    print_retry(attempt + 1, budget, url, delay, failure.text);
    client.timing->sleep(delay);
  }
}

std::string status_text(const HttpResponse& response) {
  if (response.reason.empty()) return fmt::format("{}", response.status);
  return fmt::format("{} {}", response.status, response.reason);
}

}  // namespace

// 2000 ms gives "2s", but 1500 ms stays "1500ms" because the division must leave no remainder.
std::string format_delay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return fmt::format("{}s", delay.count() / 1000);
  return fmt::format("{}ms", delay.count());
}

std::chrono::milliseconds rate_limit_delay(std::uint32_t waits) {
  constexpr std::array<std::chrono::milliseconds, 3> kDelays{5000ms, 10000ms, 20000ms};
  return waits < kDelays.size() ? kDelays[waits] : kDelays.back();
}

bool is_retryable_status(std::uint16_t status) noexcept {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The returned view points into the response's own location string, so the response must outlive
// it.
std::optional<std::string_view> usable_location(const HttpResponse& response) {
  if (!response.location) return std::nullopt;
  for (unsigned char c : *response.location) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return std::string_view(*response.location);
}

bool is_https_downgrade(std::string_view from, std::string_view to) {
  // Only the URL's letters are lowered, so the scheme must be passed in lower case. The three
  // extra characters are "://", and the size test keeps the loop and substr inside the URL.
  auto scheme_is = [](std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return url.substr(scheme.size(), 3) == "://";
  };
  return scheme_is(from, "https") && !scheme_is(to, "https");
}

// The location is resolved before the scheme check: a relative one takes the scheme of the current
// URL and so passes, while https to http is refused here.
Result<std::string, VantorError> next_redirect_target(std::string_view current, std::string_view location) {
  auto next = resolve_redirect_url(current, location);
  if (!next) return next;
  if (is_https_downgrade(current, next.value())) {
    return VantorError::http(fmt::format(fmt::runtime(texts::kRedirectDowngrade), current, next.value()));
  }
  return next;
}

void DownloadClient::pace(std::string_view url) const {
  // A request to a stalled host is never sent, so it takes no turn at the gate.
  if (is_operational_archive_url(url) && !agent.host_stalled(url)) gate->pass(*timing);
}

Result<HttpResponse, AgentError> DownloadClient::perform_get(std::string_view url,
                                                             const RequestOptions& request) const {
  return agent.send(url, request);
}

Result<HttpResponse, VantorError> DownloadClient::get_response_following_redirects(
    std::string_view url, const RequestOptions& request) const {
  std::string current(url);
  std::uint32_t waits = 0;
  // Sends to at most kMaxRedirects + 1 URLs, not counting retries. A wait for a missing Location
  // uses up a hop as well.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto answer = request_with_retries(*this, current, request);
    if (!answer) return answer;
    HttpResponse& response = answer.value();
    if (response.status < 300 || response.status > 399) return answer;
    if (hop == kMaxRedirects) return VantorError::http(fmt::format(fmt::runtime(texts::kTooManyRedirects), url));
    if (const auto location = usable_location(response)) {
      auto next = next_redirect_target(current, *location);
      if (!next) return std::move(next).error();
      current = std::move(next).value();
      continue;
    }
    // The operational archive sometimes answers a throttled client with a redirect that has no
    // Location: wait longer and ask the same URL again.
    if (!is_operational_archive_url(current) || waits >= max_retries) {
      return VantorError::http(fmt::format(fmt::runtime(texts::kMissingLocation), current, status_text(response)));
    }
    // Picked before the count goes up: the first wait takes entry 0, 5 s, and is then announced as
    // retry 1.
    const auto delay = rate_limit_delay(waits);
    ++waits;
    fmt::print(stderr, fmt::runtime(texts::kMalformedRedirectNotice), waits, max_retries, current,
               format_delay(delay), status_text(response));
    timing->sleep(delay);
  }
  return VantorError::http(fmt::format(fmt::runtime(texts::kTooManyRedirects), url));
}

}  // namespace aero_core::download::client
