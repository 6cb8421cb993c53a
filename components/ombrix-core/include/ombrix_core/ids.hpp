#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace ombrix_core {

// One of the five supported models. The slug is the display form (paths, file
// names, user input); the variant name is the JSON form.
class ModelId {
 public:
  enum Value : std::uint8_t { Hrrr, Gfs, EcmwfOpenData, RrfsA, WrfGdex };
  static constexpr std::size_t kCount = 5;

  constexpr ModelId(Value value) : value_(value) {}  // NOLINT: implicit on purpose, like an enum
  constexpr operator Value() const { return value_; }

  // Trims, lower-cases ASCII and accepts the slugs and their aliases;
  // throws OmbrixError::UnknownModel carrying the normalised text.
  static ModelId from_str(std::string_view text);
  // Every model, in variant order.
  static const std::array<ModelId, kCount>& all();

  std::size_t index() const { return value_; }
  std::string_view slug() const;
  std::string_view variant_name() const;

 private:
  Value value_;
};

// One download source. "auto" (no source chosen) is an absent optional, never a variant.
class SourceId {
 public:
  enum Value : std::uint8_t { Aws, Nomads, Google, Azure, Ecmwf, Ncei, Gdex };
  static constexpr std::size_t kCount = 7;

  constexpr SourceId(Value value) : value_(value) {}  // NOLINT: implicit on purpose, like an enum
  constexpr operator Value() const { return value_; }

  // Trims, lower-cases ASCII and accepts the seven slugs only ("auto" is refused);
  // throws OmbrixError::UnknownSource carrying the normalised text.
  static SourceId from_str(std::string_view text);
  static const std::array<SourceId, kCount>& all();

  std::size_t index() const { return value_; }
  std::string_view slug() const;
  std::string_view variant_name() const;

 private:
  Value value_;
};

}  // namespace ombrix_core

template <>
struct fmt::formatter<ombrix_core::ModelId> : fmt::formatter<std::string_view> {
  auto format(ombrix_core::ModelId id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.slug(), ctx);
  }
};

template <>
struct fmt::formatter<ombrix_core::SourceId> : fmt::formatter<std::string_view> {
  auto format(ombrix_core::SourceId id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.slug(), ctx);
  }
};
