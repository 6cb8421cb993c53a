#include "aero_core/download/client.hpp"
#include "request_policy.hpp"

namespace aero_core::download::client {

namespace {

using namespace std::chrono_literals;

enum class Probe : std::uint8_t { Available, Missing, Inconclusive };

// An answer that will not change, or a host that gave none in time and is not asked again.
bool is_final_failure(const AgentError& failure) {
  return failure.stalled || (failure.status && !is_retryable_status(*failure.status));
}

bool head_ordinary(const DownloadClient& client, std::string_view url) {
  RequestOptions head;
  head.method = Method::Head;
  const auto first = client.agent.send(url, head);
  if (first) return true;
  if (is_final_failure(first.error())) return false;
  client.timing->sleep(300ms);
  return client.agent.send(url, head).ok();
}

// One pass of the operational archive's probe: a paced one-byte GET with redirects followed by
// hand. In the last pass every doubt counts as missing.
Probe probe_operational_pass(const DownloadClient& client, std::string_view url, bool last_pass) {
  const Probe doubt = last_pass ? Probe::Missing : Probe::Inconclusive;
  RequestOptions one_byte;
  one_byte.range = "bytes=0-0";
  one_byte.body_limit = 1;
  one_byte.keep_leading_bytes_of_200 = 1;
  std::string current(url);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    client.pace(current);
    auto answer = client.perform_get(current, one_byte);
    if (!answer) return is_final_failure(answer.error()) ? Probe::Missing : doubt;
    const HttpResponse& response = answer.value();
    if (response.status < 300 || response.status > 399) return Probe::Available;
    if (hop == kMaxRedirects) return Probe::Missing;
    const auto location = usable_location(response);
    if (!location) return doubt;
    auto next = next_redirect_target(current, *location);
    if (!next) return doubt;
    current = std::move(next).value();
  }
  return Probe::Missing;
}

bool probe_operational(const DownloadClient& client, std::string_view url) {
  const Probe first = probe_operational_pass(client, url, false);
  if (first != Probe::Inconclusive) return first == Probe::Available;
  client.timing->sleep(500ms);
  return probe_operational_pass(client, url, true) == Probe::Available;
}

}  // namespace

bool DownloadClient::head_ok(std::string_view url) const {
  return is_operational_archive_url(url) ? probe_operational(*this, url) : head_ordinary(*this, url);
}

}  // namespace aero_core::download::client
