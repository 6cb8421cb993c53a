/*
 * Holds the message texts for GOES file names, packed variables, ABI scenes and channel maps. Most
 * are fmt format strings whose placeholders are filled by position, so reordering the words of a
 * message can silently swap values of the same type.
 */
#pragma once
// Every message the satellite readers can say, in one place.

namespace ombrix_products::satellite::text {

// File names and timestamps.
inline constexpr const char* kNameNotUtf8 = "GOES filename is not valid UTF-8";
// OR here is the literal prefix that GOES product names begin with, not the conjunction.
inline constexpr const char* kMissingPrefix = "GOES filename missing OR product prefix: {}";
inline constexpr const char* kMissingProduct = "GOES filename missing product id: {}";
inline constexpr const char* kMissingSatellite = "GOES filename missing satellite id: {}";
inline constexpr const char* kMissingStart = "GOES filename missing start time: {}";
inline constexpr const char* kMissingEnd = "GOES filename missing end time: {}";
inline constexpr const char* kMissingCreated = "GOES filename missing created time: {}";
inline constexpr const char* kTimestampPrefix = "GOES timestamp missing prefix: {}";
inline constexpr const char* kTimestampShort = "GOES timestamp too short: {}";
inline constexpr const char* kTimestampComponent = "invalid GOES timestamp component in {}";
// GOES timestamps give the day as a number within the year rather than month and day: day 032 is 1
// February.
inline constexpr const char* kTimestampDay = "invalid GOES day-of-year timestamp: {}";
inline constexpr const char* kTimestampClock = "invalid GOES timestamp clock: {}";

// Packed variables.
inline constexpr const char* kVariableNotFound = "variable not found: {}";
inline constexpr const char* kUnsupportedHdf5Type = "unsupported HDF5 numeric dataset type for {}: {}";
// Takes the variable, its declared count and the limit, in that order.
inline constexpr const char* kTooManyValues =
    "GOES variable {} declares {} values, more than the {} of the largest GOES-R fixed grid";
inline constexpr const char* kWindowRank = "GOES variable {} has shape {}: a window needs two axes";
// The four window edges come first, rows before columns, then the variable name and its full size,
// again rows before columns.
inline constexpr const char* kWindowOutside =
    "window of rows {}..{} and columns {}..{} lies outside GOES variable {} of {} rows and {} columns";

// ABI scenes.
inline constexpr const char* kEmptyAxes = "GOES ABI file has empty fixed grid axes: {}";
// The file or scan comes last here, after both grid dimensions and the limit.
inline constexpr const char* kGridTooLarge =
    "GOES ABI fixed grid {}x{} exceeds the {} points of the largest GOES-R fixed grid: {}";
// Has no placeholder, as the variable name is fixed in the text.
inline constexpr const char* kNoProjection = "variable not found: goes_imager_projection";
inline constexpr const char* kProjectionAttribute = "missing numeric projection attribute: {}";
// Compares a single count with the grid, while the next message prints a whole shape; a flattened
// array can have the right length and still the wrong shape.
inline constexpr const char* kFieldLength = "GOES ABI variable {} length {} does not match grid {}x{}";
inline constexpr const char* kFieldShape = "GOES ABI variable {} shape {} does not match grid {}x{}";

// Maps of channels and composites.
inline constexpr const char* kChannelOutOfRange = "GOES ABI channel out of range: {}";
// The channel must be an integer for the two-digit padding: 7 reads C07.
inline constexpr const char* kMissingChannelPath = "missing GOES ABI channel C{:02} path for {}";
inline constexpr const char* kMissingChannelValue = "missing C{:02} value at index {}";
inline constexpr const char* kBoundsOffScan =
    "no pixel of GOES ABI scan {} lies inside the map bounds [{}, {}, {}, {}]";
// Columns come before rows here, the reverse of kWindowOutside.
inline constexpr const char* kWindowTooLarge =
    "GOES ABI map window of {} columns by {} rows exceeds the {} points one map may read; narrow the bounds";

}  // namespace ombrix_products::satellite::text
