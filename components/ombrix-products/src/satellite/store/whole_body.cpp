/*
 * Repeats a GET until its body arrives whole, the retry budget is spent or the body proves too
 * large. Failures before the headers are thrown at once, since the client has already retried
 * those.
 */
#include <array>

#include <fmt/format.h>

#include "ombrix_products/error.hpp"
#include "satellite/store/requests.hpp"
#include "satellite/store/texts.hpp"

namespace ombrix_products::satellite::batch {

namespace client = aero_core::download::client;

namespace {

// The same pauses the client takes before retrying a failure that came before the headers.
constexpr std::array<std::chrono::milliseconds, 3> kBodyRetryDelays{std::chrono::milliseconds(500),
                                                                    std::chrono::milliseconds(1000),
                                                                    std::chrono::milliseconds(2000)};

}  // namespace

client::HttpResponse get_whole_body(const ArchiveAgent& agent, const std::string& url,
                                    const client::RequestOptions& request, const std::function<void()>& before_attempt,
                                    const std::function<void()>& after_broken_body) {
  const std::uint32_t budget = agent.client.max_retries;
  // The budget counts retries, not requests: a budget of 3 allows four requests.
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (before_attempt) before_attempt();
    auto answer = agent.client.get_response_following_redirects(url, request);
    if (!answer) throw ProductsError::other(answer.error().to_string());
    client::HttpResponse& response = answer.value();
    // `response` is a reference into `answer`, so a plain return would copy the body.
    if (!response.body_error) return std::move(response);
    // Runs before the retry decision, so an error thrown by the callback takes the place of the
    // read failure.
    if (after_broken_body) after_broken_body();
    if (response.body_over_limit || attempt >= budget) {
      throw ProductsError::other(fmt::format(fmt::runtime(text::kReadFailed), url, *response.body_error));
    }
    // Attempts 0, 1 and 2 wait 500, 1000 and 2000 ms; the clamp keeps later ones at 2000 instead
    // of reading past the array.
    const auto delay = kBodyRetryDelays[std::min<std::size_t>(attempt, kBodyRetryDelays.size() - 1)];
    fmt::print(stderr, fmt::runtime(text::kBodyRetry), attempt + 1, budget, url, delay.count(), *response.body_error);
    agent.client.timing->sleep(delay);
  }
}

}  // namespace ombrix_products::satellite::batch
