#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_core/field.hpp"

namespace ombrix_core {

// The identity text of an output product and its parts, filled by the product layers.
struct CanonicalProductIdentity {
  std::string text;
  std::vector<std::string> parts;
};

// A small classification of how a product was made. The codes are read and
// interpreted by the renderers and product layers; this library only carries them.
struct ProductProvenance {
  std::optional<FieldSelector> selector;
  std::vector<std::uint8_t> composition;
  std::uint8_t code_a = 0;
  std::uint8_t code_b = 0;
  std::uint8_t code_c = 0;
  std::uint8_t code_d = 0;
  std::uint8_t code_e = 0;
};

// The description of one output product carried by map requests.
struct ProductKeyMetadata {
  std::string title;
  std::optional<std::string> units;
  std::optional<std::string> product_kind;
  std::optional<CanonicalProductIdentity> identity;
  std::optional<std::string> detail;
  ProductProvenance provenance;
};

}  // namespace ombrix_core
