#pragma once
// The derived fields of an hour kept beside its decoded isobaric volume, so that drawing the
// same hour again (more regions, other maps) reads them instead of lifting millions of parcels
// once more. An entry is the decoded-field cache's envelope (version, length, digest, payload)
// around its key text and the grids; it is written and read a piece at a time, since the whole
// hour's grids run to hundreds of megabytes beside a volume of gigabytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ombrix_io/fetch.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/derived/recipe.hpp"

namespace ombrix_products::derived {

// Raised whenever a change to the calculations changes a value they give: older entries then
// no longer match and are computed again.
inline constexpr std::uint32_t kDerivedFieldsVersion = 1;

struct DerivedFieldsEntry {
  std::filesystem::path path;
  // Written into the entry and compared on reading: what the fields were computed from.
  std::string key;
};

// The entry for the fields of `recipes` computed from the surface and isobaric downloads of
// these requests (their grid is the files'): in the isobaric download's "decoded" folder.
DerivedFieldsEntry derived_fields_entry(const std::filesystem::path& cache_root, const ombrix_io::FetchRequest& surface,
                                        const ombrix_io::FetchRequest& pressure,
                                        std::span<const DerivedRecipe> recipes);

// The fields of a whole entry whose key matches and whose every grid holds `points` values.
// Nothing when there is no entry; an entry that is damaged, of another version or key, or
// does not fit is moved aside (as the decoded-field cache does) and reads as nothing. Throws
// ProductsError::Io when an existing file cannot be read.
std::optional<DerivedComputedFields> load_derived_fields(const DerivedFieldsEntry& entry, std::uint64_t points);

// Writes the entry atomically (folders made). Throws ProductsError::Io when it cannot.
void store_derived_fields(const DerivedFieldsEntry& entry, const DerivedComputedFields& fields);

}  // namespace ombrix_products::derived
