// Whether a model download's bytes are what its decoders can read.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "fieldcodec/error.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "ombrix_io/decodable_fetch.hpp"

namespace ombrix_io {
namespace {

using fieldcodec::grib2::parser::Grib2File;

// Section 0: "GRIB", two reserved octets, discipline, edition, then the message's length (8 octets).
constexpr std::size_t kIndicatorLength = 16;
constexpr std::uint8_t kTag[] = {'G', 'R', 'I', 'B'};

bool message_starts_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes.size() - at >= kIndicatorLength && std::memcmp(bytes.data() + at, kTag, sizeof kTag) == 0;
}

std::size_t next_message_start(std::span<const std::uint8_t> bytes, std::size_t from) {
  const auto hit = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), std::begin(kTag),
                               std::end(kTag));
  return static_cast<std::size_t>(hit - bytes.begin());
}

std::uint64_t message_length(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t length = 0;
  for (std::size_t i = 8; i < kIndicatorLength; ++i) length = (length << 8) | bytes[at + i];
  return length;
}

// The first run of stray bytes too long to be padding, walking message by message as the parser
// does. Called on bytes the parser read whole, so every length on the way is sound; the guard only
// keeps the walk finite whatever it is given.
std::optional<std::string> stray_run(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (message_starts_at(bytes, at)) {
      const std::uint64_t length = message_length(bytes, at);
      if (length < kIndicatorLength || length > bytes.size() - at) {
        return fmt::format("the message at offset {} claims {} bytes", at, length);
      }
      at += static_cast<std::size_t>(length);
      continue;
    }
    // A tag too near the end to hold an indicator is stray too: the search starts past it.
    const std::size_t next = next_message_start(bytes, at + 1);
    if (next - at >= kIndicatorLength) {
      return fmt::format("{} bytes at offset {} belong to no GRIB2 message", next - at, at);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> model_bytes_decode_failure(ombrix_core::ModelId model, std::span<const std::uint8_t> bytes) {
  if (model == ombrix_core::ModelId::WrfGdex) return std::nullopt;
  try {
    if (Grib2File::view_bytes(bytes).messages.empty()) return std::string("no GRIB2 message in the file");
  } catch (const fieldcodec::GribError& e) {
    return std::string(e.what());
  }
  return stray_run(bytes);
}

}  // namespace ombrix_io
