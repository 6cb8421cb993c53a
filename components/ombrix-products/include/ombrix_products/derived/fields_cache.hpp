#pragma once
// The derived fields of an hour kept beside its decoded isobaric volume, so that drawing the
// same hour again (more regions, other maps) reads them instead of lifting millions of parcels
// once more. An entry is the decoded-field cache's envelope (version, length, digest, payload)
// around its key text and the grids, each under its name; it is written and read a piece at a
// time, since the whole hour's grids run to hundreds of megabytes beside a volume of gigabytes.
// The key says what computed the values and from what (the build, and the digests of the two
// downloads' bytes), so neither a build whose calculations changed nor bytes downloaded again
// into the same folders is served values computed before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrix_io/fetch.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/derived/recipe.hpp"

namespace ombrix_products::derived {

// The layout of an entry's payload, written into its key and raised when the layout changes.
// What computed the values is not a number raised by hand but the key's build identity.
inline constexpr std::uint32_t kDerivedFieldsLayout = 2;

struct DerivedFieldsEntry {
  std::filesystem::path path;
  // Written into the entry and compared on reading: what computed the fields and from what.
  std::string key;
};

// One download the fields are computed from: its request, which names its cache folder, and the
// SHA-256 of its bytes as its cache metadata records it (CachedFetchResult::bytes_sha256).
struct DerivedFieldsSource {
  const ombrix_io::FetchRequest& request;
  std::string_view bytes_sha256;
};

// The entry for the fields of `recipes` computed by the build `build`
// (publication_provenance::build_identity_of_this_process) from the surface and isobaric
// downloads of these bytes (their grid is the files'): in the isobaric download's "decoded"
// folder, under a name given by the two downloads' folders and the recipes alone. An entry there
// of another build, or from other bytes downloaded since into the same folders, has another key.
DerivedFieldsEntry derived_fields_entry(const std::filesystem::path& cache_root, const DerivedFieldsSource& surface,
                                        const DerivedFieldsSource& pressure, std::span<const DerivedRecipe> recipes,
                                        std::string_view build);

// Whether the entry's file is there under the entry's key, from the file's head alone (a few
// hundred bytes): whether load_derived_fields may serve it. Never fails.
bool derived_fields_stored(const DerivedFieldsEntry& entry);

// The fields of a whole entry whose key matches, whose grids are named as DerivedComputedFields
// names them, in its order, and whose every grid holds `points` values. Nothing when there is no
// entry, or when its key is another (left in place, for store_derived_fields to replace: it is
// stale, not damaged); an entry that is damaged, of another envelope version, or does not fit
// is moved aside (as the decoded-field cache does) and reads as nothing. Throws
// ProductsError::Io when an existing file cannot be read.
std::optional<DerivedComputedFields> load_derived_fields(const DerivedFieldsEntry& entry, std::uint64_t points);

// Writes the entry atomically (folders made), replacing any file there. Throws ProductsError::Io
// when it cannot.
void store_derived_fields(const DerivedFieldsEntry& entry, const DerivedComputedFields& fields);

}  // namespace ombrix_products::derived
