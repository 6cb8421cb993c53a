#include <charconv>

#include <fmt/format.h>

#include "ombrix_core/text.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/store.hpp"
#include "satellite/store/requests.hpp"
#include "satellite/store/texts.hpp"

namespace ombrix_products::satellite::batch {

namespace {

namespace client = aero_core::download::client;

constexpr std::size_t kSnippetBytes = 200;

// Digits with at most one leading '+', within 64 bits; anything else is no usable size.
std::uint64_t parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// The first bytes of a reply, on one line, cut at a character boundary.
std::string snippet(std::string_view body) {
  std::size_t cut = std::min(body.size(), kSnippetBytes);
  while (cut < body.size() && cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xc0) == 0x80) --cut;
  std::string out(body.substr(0, cut));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::string listing_url(const ArchiveAgent& agent, std::string_view bucket, std::string_view prefix,
                        const std::optional<std::string>& token) {
  std::string url = fmt::format("{}/?list-type=2&prefix={}&max-keys=1000", bucket_endpoint(agent, bucket),
                                percent_encode(prefix));
  // Tokens are opaque and may hold '+' and '=', which a query must carry escaped.
  if (token) {
    url += "&continuation-token=";
    for (const char c : *token) url += c == '/' ? std::string("%2F") : percent_encode(std::string_view(&c, 1));
  }
  return url;
}

// One page's reply as text, refused when it is not a listing (an error page served with 200, a
// captive portal) so that an empty result always means an empty prefix. A page that stalls or
// breaks off part-way is asked for again like one that fails before its headers.
std::string fetch_listing_page(const ArchiveAgent& agent, const std::string& url) {
  client::RequestOptions request;
  request.body_limit = kListingBodyLimit;
  const client::HttpResponse response = get_whole_body(agent, url, request);
  std::string body(response.body.begin(), response.body.end());
  if (!ombrix_core::is_valid_utf8(body)) throw ProductsError::other(fmt::format(fmt::runtime(text::kListingNotUtf8), url));
  if (response.status != 200 || body.find("<ListBucketResult") == std::string::npos) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kNotAListing), url, response.status, snippet(body)));
  }
  return body;
}

// The objects of one page, in the order of the text; entries without a key are skipped.
void read_contents(std::string_view body, std::vector<S3Object>& out) {
  constexpr std::string_view kOpen = "<Contents>";
  constexpr std::string_view kClose = "</Contents>";
  std::size_t at = body.find(kOpen);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kOpen.size();
    const std::size_t next = body.find(kOpen, start);
    std::string_view piece = body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (const auto close = piece.find(kClose); close != std::string_view::npos) piece = piece.substr(0, close);
    auto key = extract_xml_tag(piece, "Key");
    if (key && !key->empty()) {
      const auto size = extract_xml_tag(piece, "Size");
      out.push_back({std::move(*key), size ? parse_size(*size) : 0, extract_xml_tag(piece, "LastModified").value_or("")});
    }
    at = next;
  }
}

}  // namespace

std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

std::vector<S3Object> list_s3_objects(const ArchiveAgent& agent, std::string_view bucket, std::string_view prefix) {
  std::vector<S3Object> objects;
  std::optional<std::string> token;
  // A busy prefix holds more than one page; the newest files of an hour sort last, so stopping
  // after the first page would hide exactly the files a batch looks for.
  for (std::uint32_t page = 0; page < kMaxListingPages; ++page) {
    const std::string url = listing_url(agent, bucket, prefix, token);
    const std::string body = fetch_listing_page(agent, url);
    read_contents(body, objects);
    if (extract_xml_tag(body, "IsTruncated").value_or("") != "true") return objects;
    token = extract_xml_tag(body, "NextContinuationToken");
    if (!token || token->empty()) {
      throw ProductsError::other(fmt::format(fmt::runtime(text::kTruncatedWithoutToken), url));
    }
  }
  throw ProductsError::other(fmt::format(fmt::runtime(text::kTooManyPages), prefix, bucket, kMaxListingPages));
}

}  // namespace ombrix_products::satellite::batch
