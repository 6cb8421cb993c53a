// The payload texts the reader puts into its errors (the kinds' display texts
// are the table of error.cpp). Patterns are fmt patterns; numbers are decimal.
#pragma once

namespace stratafile::error::text {

// Byte cursor.
inline constexpr const char* kInvalidUtf8 = "invalid UTF-8 string: {}";
inline constexpr const char* kUvarSize = "unsupported variable integer size: {}";
inline constexpr const char* kUsizeOverflow = "{} exceeds platform usize capacity";

// Storage.
inline constexpr const char* kFillWholeBuffer = "failed to fill whole buffer";

// Object headers.
inline constexpr const char* kV1MessagePastEnd = "v1 message data ({} bytes) extends past header chunk end";
inline constexpr const char* kV2MessagePastEnd = "v2 message data ({} bytes) extends past chunk end";
inline constexpr const char* kSohmTable =
    "SOHM table lookup not yet supported \u2014 file uses shared object header messages";
inline constexpr const char* kContinuationRevisit =
    "object header continuation chain revisits the chunk at {}";
inline constexpr const char* kContinuationTooMany = "object header has more than {} chunks";

// Small messages.
inline constexpr const char* kDataspaceType = "unknown dataspace type: {}";
inline constexpr const char* kLinkInfoVersion = "unsupported link info version: {}";
inline constexpr const char* kAttributeInfoVersion = "unsupported attribute info version: {}";
inline constexpr const char* kGroupInfoVersion = "unsupported group info version: {}";
inline constexpr const char* kModificationTimeVersion = "unsupported modification time version: {}";
inline constexpr const char* kSharedType = "unknown shared message type: {}";
inline constexpr const char* kSharedVersion = "unsupported shared message version: {}";

// Datatype, attribute messages.
inline constexpr const char* kDatatypeTooDeep = "datatype nesting deeper than {} levels";
inline constexpr const char* kSharedInAttributeV2 = "shared datatype/dataspace in attribute v2 is not supported";
inline constexpr const char* kSharedInAttributeV3 = "shared datatype/dataspace in attribute v3 is not supported";

// Filters.
inline constexpr const char* kFilterId = "filter id {}";
inline constexpr const char* kSzip = "szip";
inline constexpr const char* kDeflateFailed = "DEFLATE decompression failed: {}";
inline constexpr const char* kCorruptDeflate = "corrupt deflate stream";
inline constexpr const char* kDeflateTooLarge = "decoded data exceeds the chunk's {} bytes";
inline constexpr const char* kFletcherShort = "data too short for Fletcher-32 checksum";
inline constexpr const char* kFilterOutputTooLarge = "filter {} produced {} bytes, more than the chunk's {} bytes";
inline constexpr const char* kLz4HeaderShort = "LZ4: input too short for header";
inline constexpr const char* kLz4BlockHeader = "LZ4: truncated block header";
inline constexpr const char* kLz4BlockData = "LZ4: truncated block data";
inline constexpr const char* kLz4Block = "LZ4: {}";
inline constexpr const char* kLz4TooLarge = "LZ4: decoded size {} exceeds the chunk's {} bytes";
inline constexpr const char* kLz4OutputTooSmall =
    "provided output is too small for the decompressed data, actual {}, expected {}";
inline constexpr const char* kLz4LiteralOutOfBounds = "literal is out of bounds of the input";
inline constexpr const char* kLz4ExpectedByte = "expected another byte, found none";
inline constexpr const char* kLz4ZeroOffset = "0 is not a valid match offset";
inline constexpr const char* kLz4OffsetOutside = "the offset to copy is not contained in the decompressed buffer";

inline constexpr const char* kOutputAllocation = "cannot allocate {} bytes for a decoded chunk";

// N-bit.
inline constexpr const char* kNbitMissingClientData = "nbit filter is missing required client data";
inline constexpr const char* kNbitLength = "nbit client data length does not match the encoded parameter count";
inline constexpr const char* kNbitTrailing = "nbit client data contained trailing parameters";
inline constexpr const char* kNbitOutputOverflow = "nbit output size overflowed";
inline constexpr const char* kNbitOutputTooLarge = "nbit output of {} bytes exceeds the chunk's {} bytes";
inline constexpr const char* kNbitDescriptorEnded = "nbit client data ended while parsing a type descriptor";
inline constexpr const char* kNbitMissing = "{} is missing";
inline constexpr const char* kNbitUnknownClass = "nbit encountered an unknown descriptor class";
inline constexpr const char* kNbitAtomicSize = "nbit atomic size must be non-zero";
inline constexpr const char* kNbitPrecision = "nbit atomic precision is invalid";
inline constexpr const char* kNbitPrecisionOffset = "nbit atomic precision and offset exceed the type width";
inline constexpr const char* kNbitArraySize = "nbit array size is inconsistent with its base type";
inline constexpr const char* kNbitTooDeep = "nbit type description nests deeper than {} levels";
inline constexpr const char* kNbitOutOfBounds = "nbit output range is out of bounds";
inline constexpr const char* kNbitByteOrder = "nbit encountered an unknown byte order";
inline constexpr const char* kNbitMemberOverflow = "nbit compound member offset overflowed";
inline constexpr const char* kNbitMemberPastRecord = "nbit compound member extends past the record size";
inline constexpr const char* kNbitStreamEnded = "nbit packed stream ended early";
inline constexpr const char* kNbitMoreThanByte = "nbit attempted to read more than one byte of packed bits";

// Scale-offset.
inline constexpr const char* kSoLength = "scaleoffset client data length does not match the required parameter count";
inline constexpr const char* kSoEScale = "scaleoffset float E-scale";
inline constexpr const char* kSoFloatScaleType = "scaleoffset float filter has an invalid scale type";
inline constexpr const char* kSoClass = "scaleoffset datatype class is not supported";
inline constexpr const char* kSoIntScaleType = "scaleoffset integer filter has an invalid scale type";
inline constexpr const char* kSoShortHeader = "scaleoffset payload is shorter than the filter header";
inline constexpr const char* kSoMinbits = "scaleoffset header encodes more bits than the datatype can hold";
inline constexpr const char* kSoShortPayload = "scaleoffset payload is shorter than the expected output";
inline constexpr const char* kSoStreamEnded = "scaleoffset packed stream ended early";
inline constexpr const char* kSoFillTruncated = "scaleoffset fill value is truncated";
inline constexpr const char* kSoSign = "scaleoffset integer sign code is not supported";
inline constexpr const char* kSoIntSize = "scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values";
inline constexpr const char* kSoFloatSize = "scaleoffset floating-point decode only supports 4-byte and 8-byte values";
inline constexpr const char* kSoOutputTooLarge = "scaleoffset output of {} bytes exceeds the chunk's {} bytes";
inline constexpr const char* kSoOutputOverflow = "scaleoffset output size overflowed";

}  // namespace stratafile::error::text
