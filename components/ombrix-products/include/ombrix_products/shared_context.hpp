#pragma once
// What the product lanes of one domain run share.

#include <array>
#include <string>

namespace ombrix_products::shared_context {

// One map domain: the slug names its output folder and files; bounds are
// west, east, south, north in degrees.
struct DomainSpec {
  std::string slug;
  std::array<double, 4> bounds{};
};

}  // namespace ombrix_products::shared_context
