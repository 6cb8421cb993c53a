#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aero_core/download/stalled_hosts.hpp"
#include "aero_core/result.hpp"

namespace aero_core::download::client {

using Bytes = std::vector<std::uint8_t>;

// One answer of the server with a status below 400 (300-399 included: redirects are never
// followed by the agent).
struct HttpResponse {
  std::uint16_t status = 0;
  std::string reason;                        // canonical reason phrase of the status
  std::optional<std::string> location;       // raw Location value, as sent
  std::optional<std::string> content_range;  // raw Content-Range value, as sent
  Bytes body;                                // empty for HEAD and for 3xx answers, and when streamed
  std::optional<std::string> body_error;     // set when the body could not be read whole
  bool body_over_limit = false;              // the body_error is the body limit being reached
  std::uint64_t body_bytes = 0;              // bytes of the body received (kept or streamed)
};

// A transport failure (no complete answer), or an answer of 400 and above with its status.
struct AgentError {
  std::optional<std::uint16_t> status;
  std::string text;
  // The host gave no answer within the time limits, in this request or an earlier one of the
  // call: asking it again would only wait as long once more.
  bool stalled = false;
};

enum class Method : std::uint8_t { Get, Head };

// Takes a body as it arrives, so a large object goes to disk without being held in memory. Only
// the body of a 2xx answer reaches it; bodies of redirects and error answers are never read.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // False stops the transfer; the answer then carries a body_error.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

struct RequestOptions {
  Method method = Method::Get;
  std::optional<std::string> range;  // the Range header value, sent unchanged
  std::uint64_t body_limit = 0;      // largest body accepted; a longer one sets body_error
  // When the server answers 200 (the whole resource), keep only this many leading bytes and stop
  // reading there.
  std::optional<std::uint64_t> keep_leading_bytes_of_200;
  // When set, the body goes here instead of into HttpResponse::body (body_limit still holds).
  BodySink* body_sink = nullptr;
};

// A transfer slower than `bytes_per_s` for a whole `window` is aborted: a stalled mirror then
// fails in seconds and the next source is tried, instead of holding the request until the
// overall timeout. A zero window turns the limit off.
struct NoProgressLimit {
  std::uint32_t bytes_per_s = 1024;
  std::chrono::seconds window{30};
};

struct AgentOptions {
  std::chrono::milliseconds timeout{0};          // whole request, 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = the library's default
  std::string extra_ca_file;                     // a PEM bundle trusted in place of the system roots
  NoProgressLimit no_progress;
  // The record of the hosts that stalled, shared by the agents of one call; none: the agent
  // keeps a record of its own (shared by its copies).
  std::shared_ptr<StalledHosts> stalled_hosts;
};

// HTTP/1.1 client over TLS (certificates and host names verified), proxies from the standard
// environment variables, redirects handed back to the caller. A request to a host that stalled
// earlier in the call fails at once without being sent. Copies share one pool of connections and
// one record of stalled hosts; every member may be called from several threads at once.
class HttpsAgent {
 public:
  explicit HttpsAgent(AgentOptions options = {});

  Result<HttpResponse, AgentError> send(std::string_view url, const RequestOptions& request) const;

  const AgentOptions& options() const noexcept;

  // Whether the URL's host stalled earlier in the call (its requests now fail at once).
  bool host_stalled(std::string_view url) const;

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;
};

// The canonical reason phrase of a status code ("Found" for 302), empty when unknown.
std::string_view canonical_reason(std::uint16_t status) noexcept;

}  // namespace aero_core::download::client
