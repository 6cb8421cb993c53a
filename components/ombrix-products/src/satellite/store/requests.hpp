#pragma once
// Helpers shared by the listing and download requests of the object store.

#include <functional>
#include <string>
#include <string_view>

#include "ombrix_products/satellite/store.hpp"

namespace ombrix_products::satellite::batch {

// RFC 3986 unreserved characters and '/' as they are, every other byte as %XX.
std::string percent_encode(std::string_view text);

// A key in double quotes with control characters, quotes and backslashes escaped, for messages.
std::string printable_key(std::string_view key);

// The answer to a GET whose body arrived whole. A body that breaks off after the headers (a reset
// connection, the no-progress limit) is asked for again from the start, as a failure before the
// headers is inside the client: up to the client's retry count, after 0.5, 1 and 2 s, each retry
// announced on standard error. A body over the request's limit is not asked for again.
// `before_attempt` runs before every request (a download empties its temporary file there) and
// `after_broken_body` after every broken body (a download whose file failed throws there).
// Throws ProductsError.
aero_core::download::client::HttpResponse get_whole_body(const ArchiveAgent& agent, const std::string& url,
                                                         const aero_core::download::client::RequestOptions& request,
                                                         const std::function<void()>& before_attempt = {},
                                                         const std::function<void()>& after_broken_body = {});

}  // namespace ombrix_products::satellite::batch
