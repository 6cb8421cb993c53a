#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aero_core/download/client.hpp"

// The rules shared by the redirect-following requests and the availability probes.
namespace aero_core::download::client {

// 429 and the 5xx statuses of an overloaded server are worth another attempt; every other is final.
bool is_retryable_status(std::uint16_t status) noexcept;

// "500ms", "1s", "20s".
std::string format_delay(std::chrono::milliseconds delay);

// Waits after a throttled redirect of the operational archive: 5 s, 10 s, then 20 s.
std::chrono::milliseconds rate_limit_delay(std::uint32_t waits);

// The Location value when it holds only visible ASCII and tabs.
std::optional<std::string_view> usable_location(const HttpResponse& response);

// A redirect from HTTPS to any other scheme would send the request in the clear.
bool is_https_downgrade(std::string_view from, std::string_view to);

}  // namespace aero_core::download::client
