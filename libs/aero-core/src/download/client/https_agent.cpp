/*
 * Runs single HTTP requests on pooled libcurl handles and leaves redirects and retries to its
 * callers. send first turns down hosts already recorded as stalled, then takes a handle, sets it
 * up with configure and lets libcurl call on_header and on_body, which fill one Transfer. finish
 * weighs that Transfer against curl's result code and yields either an HttpResponse or an
 * AgentError. The handle then goes back to the pool, and a new stall is recorded for later
 * requests.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "aero_core/download/agent.hpp"
#include "http_texts.hpp"

namespace aero_core::download::client {

namespace {

// A request to libcurl, not a promise: on_body must cope with pieces of any length.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Limits the handles kept idle, not the requests running at once: a handle returned to a full pool
// is destroyed.
constexpr std::size_t kIdleHandlesKept = 64;
constexpr const char* kUserAgent = "ombrix/0.4.4";

// Agents may be built on several threads, and call_once makes the others wait until the global
// setup is done.
void initialise_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The name must be lower case, since only the line is lowered. Matching from the first character
// keeps "Content-Location:" from passing as "location:".
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    if (a != name[i]) return false;
  }
  return true;
}

// The value of "Name: value" after the name, without the line end and surrounding blanks.
std::string header_value(std::string_view line, std::size_t name_length) {
  // The length includes the colon, so "location:" is 9. The line end goes first because trailing
  // blanks stand before it.
  std::string_view value = line.substr(name_length);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// Why on_body cut a transfer short. libcurl reports each of these cuts as the same
// CURLE_WRITE_ERROR, so finish needs this value to tell success from failure.
enum class Stop : std::uint8_t { None, Deliberate, OverLimit, SinkRefused };

// State of one request while libcurl runs it.
struct Transfer {
  // Borrowed from send's caller, who keeps it alive until the transfer ends.
  const RequestOptions* request = nullptr;
  HttpResponse response;
  // Stays empty when the header is absent or is not a plain number that fits.
  std::optional<std::uint64_t> content_length;
  bool headers_complete = false;
  Stop stop = Stop::None;
};

void start_status_line(Transfer& t, std::string_view line) {
  // "HTTP/1.1 302 Found": a new answer (also after an interim 1xx) starts over.
  t.response = HttpResponse{};
  t.content_length.reset();
  t.headers_complete = false;
  const auto space = line.find(' ');
  // Needs three characters after the space: "HTTP/1.1 302" has its space at 8 and a size of 12,
  // which is just enough. A non-digit among them leaves the status as HttpResponse sets it.
  if (space != std::string_view::npos && line.size() >= space + 4) {
    unsigned status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
      const char c = line[i];
      if (c < '0' || c > '9') return;
      status = status * 10 + static_cast<unsigned>(c - '0');
    }
    t.response.status = static_cast<std::uint16_t>(status);
  }
}

// libcurl passes one header line per call, without a terminating null, and takes any return value
// other than the full length as an order to abort.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    start_status_line(t, line);
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after an interim 100 does not count, since the real answer is still to come.
    t.headers_complete = t.response.status >= 200;
  } else if (iequals_prefix(line, "location:")) {
    t.response.location = header_value(line, 9);
  } else if (iequals_prefix(line, "content-range:")) {
    t.response.content_range = header_value(line, 14);
  } else if (iequals_prefix(line, "content-length:")) {
    const std::string value = header_value(line, 15);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The number must fill the whole value: "12x" is ignored, and so is one too large for 64 bits.
    if (ec == std::errc{} && end == value.data() + value.size()) t.content_length = n;
  }
  return size * count;
}

// The largest body this answer may still deliver before reading stops.
std::uint64_t body_room(const Transfer& t) {
  // A 200 to a range request carries the whole resource, of which only the leading bytes are
  // wanted. A 206 falls under body_limit.
  if (t.response.status == 200 && t.request->keep_leading_bytes_of_200) {
    return *t.request->keep_leading_bytes_of_200;
  }
  return t.request->body_limit;
}

// Appends to the kept body or hands the bytes to the request's sink.
bool deliver(Transfer& t, const char* data, std::size_t length) {
  // Counted for both destinations, because with a sink the kept body stays empty and its size says
  // nothing about progress.
  t.response.body_bytes += length;
  if (t.request->body_sink != nullptr) {
    return t.request->body_sink->write(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  }
  t.response.body.insert(t.response.body.end(), data, data + length);
  return true;
}

// Returning 0 for a piece makes libcurl end the transfer, so the reason is stored in stop before
// each such return.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Bodies of redirects and error answers are never needed.
  if (t.response.status >= 300) {
    t.stop = Stop::Deliberate;
    return 0;
  }
  const std::uint64_t received = t.response.body_bytes;
  const bool keeping_prefix = t.response.status == 200 && t.request->keep_leading_bytes_of_200.has_value();
  const std::uint64_t room = body_room(t);
  // Checked once, before the first piece: a body announced as too large fails before a byte is
  // stored. Keeping a prefix is exempt, as there the resource is expected to be larger than what
  // is kept.
  if (received == 0 && t.content_length) {
    if (!keeping_prefix && *t.content_length > room) {
      t.stop = Stop::OverLimit;
      return 0;
    }
    if (t.request->body_sink == nullptr) {
      // The smaller of the two, so keeping 1 byte of a huge file reserves 1 byte.
      t.response.body.reserve(static_cast<std::size_t>(std::min(*t.content_length, room)));
    }
  }
  // Cannot wrap below zero, since a piece that would go past the room ends the transfer. With room
  // 10 and 8 received, a piece of 5 leaves 2: a prefix takes those 2 and stops, any other body is
  // over the limit.
  const std::uint64_t left = room - received;
  if (length > left) {
    if (!keeping_prefix) {
      t.stop = Stop::OverLimit;
      return 0;
    }
    t.stop = deliver(t, data, static_cast<std::size_t>(left)) ? Stop::Deliberate : Stop::SinkRefused;
    return 0;
  }
  if (!deliver(t, data, length)) {
    t.stop = Stop::SinkRefused;
    return 0;
  }
  // Stops as soon as the prefix is full instead of waiting for another piece just to refuse it.
  if (keeping_prefix && t.response.body_bytes == room) {
    t.stop = Stop::Deliberate;
    return 0;
  }
  return length;
}

// libcurl does not copy the list, so it must live until the request is over. Freeing a null list
// does nothing.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

// Expects a new or reset handle, so options left unset here have libcurl's defaults. The transfer,
// headers and error buffer are stored as pointers and must outlive the request.
void configure(CURL* h, const std::string& url, const AgentOptions& options, const RequestOptions& request,
               Transfer& transfer, HeaderList& headers, char* error_buffer) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not work with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as an ordinary answer, so the caller can pace and check the next hop.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Sets the lowest version accepted; TLS 1.3 can still be negotiated.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options.extra_ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  // A timeout of zero sets nothing, which for libcurl means no limit on the whole transfer.
  if (options.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  // A transfer slower than this rate for the whole window ends with CURLE_OPERATION_TIMEDOUT, the
  // same code as the other timeouts, so finish treats them alike.
  if (options.no_progress.window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.no_progress.bytes_per_s));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.no_progress.window.count()));
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.method == Method::Head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.range) {
    // curl_slist_append copies the text, so the temporary string may go at once.
    headers.list = curl_slist_append(headers.list, fmt::format("Range: {}", *request.range).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  }
}

std::string curl_failure_text(std::string_view url, CURLcode rc, const char* error_buffer) {
  // send zeroes the buffer first, so an empty one means libcurl had no details and the general
  // text for the code is used.
  if (error_buffer[0] != '\0') return fmt::format("{}: {}", url, error_buffer);
  return fmt::format("{}: {}", url, curl_easy_strerror(rc));
}

// The order of the tests matters: error statuses first, then success, then a body that broke off,
// and last a request without an answer.
Result<HttpResponse, AgentError> finish(std::string_view url, CURLcode rc, Transfer& t, const char* error_buffer,
                                        std::uint64_t body_limit) {
  const bool stopped_on_purpose = rc == CURLE_WRITE_ERROR && t.stop == Stop::Deliberate;
  const std::uint16_t status = t.response.status;
  // An error status wins even when its body was cut: on_body stops a 503 deliberately, and the
  // caller still gets status 503 to decide on a retry.
  if (status >= 400 && (rc == CURLE_OK || stopped_on_purpose || t.headers_complete)) {
    return AgentError{status, fmt::format("{}: status code {}", url, status)};
  }
  if (rc == CURLE_OK || stopped_on_purpose) {
    t.response.reason = std::string(canonical_reason(status));
    return std::move(t.response);
  }
  if (t.headers_complete && status >= 200) {
    // The answer started: what failed is reading its body, which is not worth a retry.
    t.response.reason = std::string(canonical_reason(status));
    t.response.body_over_limit = t.stop == Stop::OverLimit;
    if (t.stop == Stop::OverLimit) {
      t.response.body_error = fmt::format("response body is larger than the limit of {} bytes", body_limit);
    } else if (t.stop == Stop::SinkRefused) {
      t.response.body_error = fmt::format("{}: the response body could not be stored", url);
    } else {
      t.response.body_error = curl_failure_text(url, rc, error_buffer);
    }
    // Drops the partial body so that it cannot be taken for a complete one; body_error tells what
    // happened.
    t.response.body.clear();
    return std::move(t.response);
  }
  // Time ran out before the answer's headers were in: the connection was never made, or the
  // server took it and said nothing.
  const bool stalled = rc == CURLE_OPERATION_TIMEDOUT;
  return AgentError{std::nullopt, curl_failure_text(url, rc, error_buffer), stalled};
}

}  // namespace

// Owns the idle handles; one in use belongs to send until give_back. The mutex guards the idle
// list, while the options are set in the constructor and then read without it.
struct HttpsAgent::Pool {
  AgentOptions options;
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // A handle keeps its connections open between requests, so pooled handles reuse them.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // Created outside the lock, so other threads do not wait for it. May be null, which send
    // checks.
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    // Clears the pointers to the finished request's locals but keeps open connections. It must
    // come before the handle is put in the list, where another thread can take it at once.
    curl_easy_reset(h);
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandlesKept) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

HttpsAgent::HttpsAgent(AgentOptions options) : pool_(std::make_shared<Pool>()) {
  initialise_library_once();
  pool_->options = std::move(options);
  // A caller may pass in a StalledHosts to share between agents. After this line the pointer is
  // set, and send and host_stalled use it without a check.
  if (!pool_->options.stalled_hosts) pool_->options.stalled_hosts = std::make_shared<StalledHosts>();
}

const AgentOptions& HttpsAgent::options() const noexcept { return pool_->options; }

bool HttpsAgent::host_stalled(std::string_view url) const {
  return pool_->options.stalled_hosts->stalled_host(url).has_value();
}

Result<HttpResponse, AgentError> HttpsAgent::send(std::string_view url, const RequestOptions& request) const {
  StalledHosts& stalled_hosts = *pool_->options.stalled_hosts;
  if (const auto host = stalled_hosts.stalled_host(url)) {
    return AgentError{std::nullopt, fmt::format(fmt::runtime(texts::kHostStalled), url, *host), true};
  }
  CURL* h = pool_->take();
  if (h == nullptr) return AgentError{std::nullopt, fmt::format("{}: could not create an HTTP handle", url)};
  Transfer transfer;
  transfer.request = &request;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string url_text(url);
  configure(h, url_text, pool_->options, request, transfer, headers, error_buffer);
  const CURLcode rc = curl_easy_perform(h);
  auto result = finish(url, rc, transfer, error_buffer, request.body_limit);
  pool_->give_back(h);
  if (!result && result.error().stalled) stalled_hosts.mark(url);
  return result;
}

// The reason sent by the server is not read, so texts come from this table. An unlisted status
// gives an empty text, and messages then show the number alone.
std::string_view canonical_reason(std::uint16_t status) noexcept {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace aero_core::download::client
