// Which scan sector an ABI product covers, from its identifier's ending.
#include "ombrix_products/satellite/abi.hpp"

namespace ombrix_products::satellite::abi {

// Case is ignored for ASCII letters. The five endings exclude one another, so "CMIPM1" gives
// Mesoscale1 and "cmipc" gives Conus whatever the order of the tests.
AbiSector sector_from_product(std::string_view product) {
  std::string upper(product);
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto ends = [&](std::string_view tail) { return upper.ends_with(tail); };
  if (ends("M1")) return AbiSector(AbiSector::Kind::Mesoscale1);
  if (ends("M2")) return AbiSector(AbiSector::Kind::Mesoscale2);
  if (ends("C")) return AbiSector(AbiSector::Kind::Conus);
  if (ends("F")) return AbiSector(AbiSector::Kind::FullDisk);
  if (ends("M")) return AbiSector(AbiSector::Kind::Mesoscale);
  // Keeps the identifier as it was passed in, not the upper-cased copy.
  return AbiSector(AbiSector::Kind::Other, std::string(product));
}

}  // namespace ombrix_products::satellite::abi
