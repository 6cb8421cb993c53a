#pragma once
// GOES-R names: which satellite a text means, what an ABI or GLM file name says
// (product, scan mode, channel, satellite, scan start, end and creation times).
// Pure text parsing; every failure is a GoesParseError.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace ombrix_products::satellite::goes {

// UTC date-time with millisecond resolution.
using UtcMillis = std::chrono::sys_time<std::chrono::milliseconds>;

class GoesSatellite {
 public:
  enum class Kind : std::uint8_t { G16, G17, G18, G19, Other };

  GoesSatellite() = default;
  GoesSatellite(Kind kind, std::string other = {}) : kind_(kind), other_(std::move(other)) {}

  // 'GOES-18', 'goes18' and ' g18 ' give G18; anything else Other with the
  // trimmed upper-case text. Never fails.
  static GoesSatellite parse(std::string_view text);
  // "G16".."G19", or the carried text.
  std::string as_str() const;

  Kind kind() const { return kind_; }
  bool operator==(const GoesSatellite&) const = default;

 private:
  Kind kind_ = Kind::Other;
  std::string other_;
};

struct GoesAbiFileName {
  std::string product;  // without the "-M6C13" suffix
  std::optional<std::uint8_t> mode;
  std::optional<std::uint8_t> channel;
  GoesSatellite satellite;
  UtcMillis start{};
  UtcMillis end{};
  UtcMillis created{};
};

// Display text: the message itself.
class GoesParseError : public std::exception {
 public:
  explicit GoesParseError(std::string message) : message_(std::move(message)) {}
  const std::string& display() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Only the path's last component is read. Throws GoesParseError.
GoesAbiFileName parse_goes_abi_filename(const std::filesystem::path& path);
// One time token such as 's20232451801170', prefix included. Throws GoesParseError.
UtcMillis parse_goes_timestamp(std::string_view text);
// 'ABI-L2-CMIPC-M6C13' gives ('ABI-L2-CMIPC', 6, 13). Never fails.
std::tuple<std::string, std::optional<std::uint8_t>, std::optional<std::uint8_t>> parse_product_mode_channel(
    std::string_view text);
// One unsigned component of a timestamp; `whole` only names it in the message.
std::uint32_t parse_u32(std::string_view component, std::string_view whole);

}  // namespace ombrix_products::satellite::goes
