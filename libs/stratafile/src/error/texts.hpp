// The payload texts the reader puts into its errors (the kinds' display texts
// are the table of error.cpp). Patterns are fmt patterns; numbers are decimal.
#pragma once

namespace stratafile::error::text {

// Byte cursor.
inline constexpr const char* kInvalidUtf8 = "invalid UTF-8 string: {}";
inline constexpr const char* kUvarSize = "unsupported variable integer size: {}";
// Whatever fills the placeholder opens the sentence, so it should read as its subject.
inline constexpr const char* kUsizeOverflow = "{} exceeds platform usize capacity";

// Storage.
inline constexpr const char* kFillWholeBuffer = "failed to fill whole buffer";
inline constexpr const char* kNotRegularFile = "not a regular file";

// Object headers.
inline constexpr const char* kV1MessagePastEnd = "v1 message data ({} bytes) extends past header chunk end";
inline constexpr const char* kV2MessagePastEnd = "v2 message data ({} bytes) extends past chunk end";
inline constexpr const char* kSohmTable =
    "SOHM table lookup not yet supported \u2014 file uses shared object header messages";
// A continuation can point back to a chunk already read, and following it would never end. The
// placeholder takes that chunk's position.
inline constexpr const char* kContinuationRevisit =
    "object header continuation chain revisits the chunk at {}";
// The companion limit for chains that never repeat a chunk but go on too long; the placeholder is
// the limit, not the count found.
inline constexpr const char* kContinuationTooMany = "object header has more than {} chunks";

// Heaps and symbol tables.
inline constexpr const char* kLocalHeapNoNul = "local heap string missing null terminator";
inline constexpr const char* kLocalHeapUtf8 = "invalid UTF-8 in local heap string: {}";
// The first byte of a heap ID tells its type, so an empty ID cannot even be classified.
inline constexpr const char* kFractalHeapEmptyId = "empty fractal heap ID";
// Huge objects lie outside the heap's own blocks and are found through a separate B-tree, so the
// doubling table does not lead to them.
inline constexpr const char* kFractalHeapHuge = "fractal heap huge objects not yet supported";
// Tiny objects have their data inside the heap ID itself, with no block to look up.
inline constexpr const char* kFractalHeapTiny = "fractal heap tiny objects not yet supported";
inline constexpr const char* kFractalHeapIdType = "unknown fractal heap ID type {}";
// Needed count first, then the count present: "need 4 offset bytes after type byte, have 2".
inline constexpr const char* kFractalHeapIdShort =
    "fractal heap ID too short: need {} offset bytes after type byte, have {}";
// FHIB marks a fractal heap indirect block. The offset is written in hex here, so 4096 appears as
// 0x1000.
inline constexpr const char* kFractalHeapFhib = "expected FHIB signature at offset {:#x}, got {}";
// The offset is a position in the heap's own address space, not in the file.
inline constexpr const char* kFractalHeapNotFound = "fractal heap offset {} not found in doubling table";
inline constexpr const char* kFractalHeapFiltered = "fractal heaps with I/O filters are not supported";
// The placeholder is the limit. A cap on nesting keeps a damaged heap from driving the descent
// without end.
inline constexpr const char* kFractalHeapTooDeep = "fractal heap indirect blocks nest deeper than {} levels";

// B-trees.
inline constexpr const char* kBTreeNdims = "ndims required for raw data chunk B-tree keys";
// HDF5 defines two v1 node types, 0 for group nodes and 1 for raw data chunks.
inline constexpr const char* kBTreeNodeType = "unknown v1 B-tree node type: {}";
inline constexpr const char* kBTreeRevisit = "v1 B-tree revisits the node at {}";
// The record type is stored in the tree's header and again in each node, and the two must agree.
// The header's value comes first, here and in the internal node text.
inline constexpr const char* kBTreeV2LeafType = "B-tree v2 leaf node type mismatch: header says {}, node says {}";
inline constexpr const char* kBTreeV2InternalType =
    "B-tree v2 internal node type mismatch: header says {}, node says {}";
inline constexpr const char* kBTreeV2Revisit = "B-tree v2 revisits the node at {}";
// Chunk records hold one offset per dimension, so a record only makes sense together with the
// dataset's rank.
inline constexpr const char* kBTreeV2ChunkRecord = "B-tree v2 chunk record does not match the chunk dimensions";
// This and the next two are fragments, made to follow a kind's prefix, as in "invalid B-tree v2
// signature: leaf node".
inline constexpr const char* kSignatureHeader = "header";
inline constexpr const char* kSignatureLeaf = "leaf node";
inline constexpr const char* kSignatureInternal = "internal node";

// Groups, attributes, element values.
inline constexpr const char* kExpectedSnod = "expected SNOD signature at offset {:#x}";
// Worded like the display text of UnsupportedSymbolTableNodeVersion, but this is a payload, so the
// prefix of the kind it is used with comes before it.
inline constexpr const char* kSnodVersion = "unsupported symbol table node version {}";
// A soft link may lead to another soft link, so a cycle shows only as excessive depth. The limit
// comes first, then the path.
inline constexpr const char* kSoftLinkDepth =
    "soft link resolution exceeded maximum depth ({}) \u2014 possible cycle at '{}'";
// HDF5 lets a soft link name a path that does not exist, so this can happen in an intact file.
inline constexpr const char* kSoftLinkMissing = "soft link target '{}' not found";
inline constexpr const char* kIsDataset = "'{}' is a dataset, not a group";
inline constexpr const char* kNoRootGroup = "superblock has no root group reference";
inline constexpr const char* kInvalidString = "invalid string data: {}";
// The attribute itself holds only references for such strings; the characters are in the global
// heap.
inline constexpr const char* kVlenUnreadable = "variable-length strings of the attribute cannot be read";
inline constexpr const char* kAttributeShort = "attribute data too short: need {} bytes, have {}";
inline constexpr const char* kExpectedBytes = "expected {} bytes, got {}";
inline constexpr const char* kArrayShape = "array shape error: {}";
// Needed size first, then what the storage holds; kAttributeShort has the same order.
inline constexpr const char* kStorageShort = "the dataspace needs {} bytes but the dataset's storage holds {}";

// Chunk indexes.
inline constexpr const char* kRawDataKey = "expected raw data key in chunk B-tree";
// The fixed and extensible arrays share this wording; the prefix of the error kind tells which
// index failed.
inline constexpr const char* kFaHeaderSignature = "header signature mismatch";
inline constexpr const char* kFaDataBlockSignature = "data block signature mismatch";
inline constexpr const char* kFaHeaderVersion = "unsupported fixed array header version {}";
inline constexpr const char* kFaDataBlockVersion = "unsupported fixed array data block version {}";
inline constexpr const char* kFaEntrySize = "invalid fixed array entry size";
inline constexpr const char* kFaMissingEntry = "missing fixed array entry";
// check_prefix throws it as InvalidExtensibleArraySignature, so the user sees "invalid extensible
// array signature: header signature mismatch".
inline constexpr const char* kEaHeaderSignature = "header signature mismatch";
inline constexpr const char* kEaIndexSignature = "index block signature mismatch";
inline constexpr const char* kEaSecondarySignature = "secondary block signature mismatch";
inline constexpr const char* kEaDataSignature = "data block signature mismatch";
// The four version texts name the structure in full because check_prefix throws them through
// Error::other, which has no kind prefix to say it.
inline constexpr const char* kEaHeaderVersion = "unsupported extensible array header version {}";
inline constexpr const char* kEaIndexVersion = "unsupported extensible array index block version {}";
inline constexpr const char* kEaSecondaryVersion = "unsupported extensible array secondary block version {}";
inline constexpr const char* kEaDataVersion = "unsupported extensible array data block version {}";
// The header reader also uses it for a zero minimum block size and for more than 64 index bits, so
// the entry size is not the only field to look at.
inline constexpr const char* kEaEntrySize = "invalid extensible array entry size";
inline constexpr const char* kEaMissingEntry = "missing extensible array entry";
inline constexpr const char* kChunkGeometry = "chunk dimensions do not match the dataset's rank";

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
// Attribute messages have flags for a shared datatype or dataspace from version 2 on, hence one
// text each for v2 and v3.
inline constexpr const char* kSharedInAttributeV2 = "shared datatype/dataspace in attribute v2 is not supported";
inline constexpr const char* kSharedInAttributeV3 = "shared datatype/dataspace in attribute v3 is not supported";

// Filters.
inline constexpr const char* kFilterId = "filter id {}";
// A bare name, to follow a prefix as in "unsupported filter: szip".
inline constexpr const char* kSzip = "szip";
// A wrapper whose placeholder takes a detail, as in "DEFLATE decompression failed: corrupt deflate
// stream".
inline constexpr const char* kDeflateFailed = "DEFLATE decompression failed: {}";
inline constexpr const char* kCorruptDeflate = "corrupt deflate stream";
inline constexpr const char* kDeflateTooLarge = "decoded data exceeds the chunk's {} bytes";
inline constexpr const char* kDeflateTruncated = "stream ends before its end marker";
inline constexpr const char* kDeflateShort = "stream holds {} bytes, the chunk {}";
// Filled by chunk_short in typed_read.cpp under FilterError: 4000 of 4096 bytes reads "filter
// pipeline error: filters decoded 4000 bytes, the chunk holds 4096".
inline constexpr const char* kChunkShort = "filters decoded {} bytes, the chunk holds {}";
// The checksum takes the last four bytes of the stored chunk, so anything shorter cannot contain
// one.
inline constexpr const char* kFletcherShort = "data too short for Fletcher-32 checksum";
// Three values in this order: the filter, the bytes it produced, the chunk's size.
inline constexpr const char* kFilterOutputTooLarge = "filter {} produced {} bytes, more than the chunk's {} bytes";
inline constexpr const char* kLz4HeaderShort = "LZ4: input too short for header";
inline constexpr const char* kLz4BlockHeader = "LZ4: truncated block header";
inline constexpr const char* kLz4BlockData = "LZ4: truncated block data";
inline constexpr const char* kLz4Block = "LZ4: {}";
inline constexpr const char* kLz4TooLarge = "LZ4: decoded size {} exceeds the chunk's {} bytes";
// The actual size comes before the expected one, the reverse of kExpectedBytes.
inline constexpr const char* kLz4OutputTooSmall =
    "provided output is too small for the decompressed data, actual {}, expected {}";
inline constexpr const char* kLz4LiteralOutOfBounds = "literal is out of bounds of the input";
inline constexpr const char* kLz4ExpectedByte = "expected another byte, found none";
// LZ4 offsets count backwards from the write position, so 1 is the smallest that points at
// existing output.
inline constexpr const char* kLz4ZeroOffset = "0 is not a valid match offset";
// An offset may reach back only over bytes already written: 20 is invalid when just 12 have been
// decoded.
inline constexpr const char* kLz4OffsetOutside = "the offset to copy is not contained in the decompressed buffer";

inline constexpr const char* kOutputAllocation = "cannot allocate {} bytes for a decoded chunk";
inline constexpr const char* kResultAllocation = "cannot allocate {} bytes for the dataset's values";

// N-bit.
inline constexpr const char* kNbitMissingClientData = "nbit filter is missing required client data";
inline constexpr const char* kNbitLength = "nbit client data length does not match the encoded parameter count";
inline constexpr const char* kNbitTrailing = "nbit client data contained trailing parameters";
inline constexpr const char* kNbitOutputOverflow = "nbit output size overflowed";
inline constexpr const char* kNbitOutputTooLarge = "nbit output of {} bytes exceeds the chunk's {} bytes";
inline constexpr const char* kNbitDescriptorEnded = "nbit client data ended while parsing a type descriptor";
// The placeholder names the absent parameter and starts the sentence.
inline constexpr const char* kNbitMissing = "{} is missing";
inline constexpr const char* kNbitUnknownClass = "nbit encountered an unknown descriptor class";
inline constexpr const char* kNbitAtomicSize = "nbit atomic size must be non-zero";
inline constexpr const char* kNbitPrecision = "nbit atomic precision is invalid";
// Precision and offset count together: 12 bits at offset 6 end at bit 18, too far for a 16-bit
// type.
inline constexpr const char* kNbitPrecisionOffset = "nbit atomic precision and offset exceed the type width";
inline constexpr const char* kNbitArraySize = "nbit array size is inconsistent with its base type";
// Arrays and compounds contain further types, so the description is recursive and needs a limit,
// which fills the placeholder.
inline constexpr const char* kNbitTooDeep = "nbit type description nests deeper than {} levels";
inline constexpr const char* kNbitOutOfBounds = "nbit output range is out of bounds";
inline constexpr const char* kNbitByteOrder = "nbit encountered an unknown byte order";
inline constexpr const char* kNbitMemberOverflow = "nbit compound member offset overflowed";
// For example, a 4-byte member at offset 6 ends at byte 10 of an 8-byte record.
inline constexpr const char* kNbitMemberPastRecord = "nbit compound member extends past the record size";
inline constexpr const char* kNbitStreamEnded = "nbit packed stream ended early";
inline constexpr const char* kNbitMoreThanByte = "nbit attempted to read more than one byte of packed bits";

// Scale-offset.
inline constexpr const char* kSoLength = "scaleoffset client data length does not match the required parameter count";
// A fragment like kSzip, naming the floating-point scaling variant and not a complete sentence.
inline constexpr const char* kSoEScale = "scaleoffset float E-scale";
inline constexpr const char* kSoFloatScaleType = "scaleoffset float filter has an invalid scale type";
inline constexpr const char* kSoClass = "scaleoffset datatype class is not supported";
inline constexpr const char* kSoIntScaleType = "scaleoffset integer filter has an invalid scale type";
inline constexpr const char* kSoShortHeader = "scaleoffset payload is shorter than the filter header";
// For example, 17 bits per value for a 2-byte type.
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
