/*
 * Format strings for the lightning messages, kept as inline constants so that including this
 * header in several sources still gives one definition of each; callers must supply arguments
 * matching the {} slots in count and order.
 */
#pragma once
// Every message the lightning readers and the lightning map can say.

namespace ombrix_products::lightning::text {

inline constexpr const char* kVariableNotFound = "variable not found: {}";
inline constexpr const char* kNoGlmFiles = "no .nc GLM files found in {}";
inline constexpr const char* kNoStartTime = "could not resolve GLM file start time from {}";
inline constexpr const char* kNoGlmFlashes = "no GLM flashes parsed from {}";
inline constexpr const char* kFileFailed = "GLM file {}: {}";
inline constexpr const char* kDataDirMissing = "GLM data dir not found: {}";
inline constexpr const char* kBadBounds =
    "bounds must be finite [west,east,south,north] values with south < north and valid latitudes";
// Slots take width, height, then the pixel limit.
inline constexpr const char* kBadCanvas = "lightning map size {}x{} px must be positive and at most {} pixels in all";

}  // namespace ombrix_products::lightning::text
