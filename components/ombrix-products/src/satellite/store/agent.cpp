/*
 * Sets up the HTTPS agent for archive requests and turns bucket names and object keys into text
 * for URLs and messages. build_agent carries over the limits and may take a base address from the
 * environment. Whether that base is empty later decides which URL form bucket_endpoint returns.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "ombrix_products/satellite/store.hpp"
#include "satellite/store/requests.hpp"

namespace ombrix_products::satellite::batch {

namespace client = aero_core::download::client;

ArchiveAgent build_agent(const ArchiveLimits& limits) {
  client::AgentOptions options;
  options.timeout = limits.overall;
  options.connect_timeout = limits.connect;
  options.no_progress = limits.no_progress;
  ArchiveAgent agent{
      .client = {.cache = std::nullopt, .timeout = limits.overall, .agent = client::HttpsAgent(std::move(options)),
                 .max_retries = limits.retries},
      .path_style_base = {}};
  if (const char* base = std::getenv(kArchiveBaseVariable); base != nullptr && *base != '\0') {
    // Trailing slashes are removed because bucket_endpoint adds its own. A base made only of
    // slashes becomes empty and so selects the public endpoint.
    agent.path_style_base = base;
    while (!agent.path_style_base.empty() && agent.path_style_base.back() == '/') agent.path_style_base.pop_back();
  }
  return agent;
}

std::string bucket_endpoint(const ArchiveAgent& agent, std::string_view bucket) {
  if (agent.path_style_base.empty()) return fmt::format("https://{}.{}", bucket, kPublicEndpointDomain);
  return fmt::format("{}/{}", agent.path_style_base, percent_encode(bucket));
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The slash is kept so that a key's folders remain path segments; a query value that needs it
    // escaped must do that itself.
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      out.push_back(c);
    } else {
      // A percent sign is escaped too, so encoding text twice changes it.
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string printable_key(std::string_view key) {
  std::string out = "\"";
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace ombrix_products::satellite::batch
