/*
 * Wording of the batch's errors, mostly fmt patterns filled by position. They are used through
 * fmt::runtime, so the compiler does not compare them with their arguments: a changed placeholder
 * must be matched at the throw, or formatting fails at run time.
 */
#pragma once
// Messages of the satellite batch.

namespace ombrix_products::satellite::batch::text {

inline constexpr const char* kUnknownProduct = "unknown GOES satellite product: {}";
inline constexpr const char* kUnsupportedSatellite = "unsupported GOES satellite: {}";
inline constexpr const char* kBadBounds =
    "bounds must be finite [west,east,south,north] with valid latitudes and south < north";
inline constexpr const char* kMissingChannel = "missing downloaded ABI C{:02}";
inline constexpr const char* kBadCanvas =
    "satellite image size {}x{} px must be at least 1x1 and at most {} pixels in all";
inline constexpr const char* kOutOfRange = "{} must be between {} and {}, got {}";
inline constexpr const char* kBadGlmAge = "glm_max_age_min must be a finite number from 0 to {}, got {}";

}  // namespace ombrix_products::satellite::batch::text
