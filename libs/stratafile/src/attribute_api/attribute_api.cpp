// Gathering attribute messages (compact and dense) and reading attribute values.
#include "stratafile/attribute_api.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/btree_v2.hpp"
#include "stratafile/file.hpp"
#include "stratafile/fractal_heap.hpp"
#include "stratafile/global_heap.hpp"

namespace stratafile::attribute_api {
namespace {

namespace dt = messages::datatype;

// Collects an object's attributes and turns their raw bytes into numbers or text. Messages held in
// the header come first, then those in a fractal heap reached through a version 2 B-tree index.
// attribute_from_message_storage makes an Attribute of one message and fetches global heap data at
// that point, so the read methods need no storage. For variable-length byte strings, a single
// element's bytes replace its heap reference in raw_data, while several elements keep their
// references there and their bytes in vlen_elements.
bool is_vlen_byte_string(const Datatype& type) {
  const auto* v = type.get_if<dt::VarLen>();
  if (!v) return false;
  const auto* base = v->base->get_if<dt::FixedPoint>();
  return base && base->size == 1;
}

// Empty dims count as one element only for a scalar, because a null dataspace holds nothing. Dims
// {1, 1} multiply to 1 and pass; {1, 0} give 0 and fail.
bool holds_one_element(const messages::DataspaceMessage& space) {
  if (space.dims.empty()) return space.kind == messages::DataspaceKind::Scalar;
  std::uint64_t n = 1;
  for (auto d : space.dims) n *= d;
  return n == 1;
}

// Copies the bytes unchanged, or throws InvalidData when they are not valid UTF-8.
std::string checked_text(std::span<const std::uint8_t> bytes) {
  if (auto fault = io::utf8_fault(bytes)) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kInvalidString), *fault));
  }
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Without a NUL, find stops at the end and the whole span comes back. The result is a view, so the
// caller's bytes must outlive it.
std::span<const std::uint8_t> before_nul(std::span<const std::uint8_t> bytes) {
  const auto nul = std::find(bytes.begin(), bytes.end(), 0);
  return bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
}

// Printable text: tabs, line ends, and code points of 32 or more outside 127-159.
bool is_plain_text(const std::string& text) {
  // The lead byte alone decides how far i moves, which is right only for valid UTF-8; read_string
  // checks that before it calls.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xe0) {
      cp = c & 0x1f, n = 2;
    } else if (c < 0xf0) {
      cp = c & 0x0f, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    // Each continuation byte adds six bits: C2 85 gives (2 << 6) | 5 = 133, which falls in 127 to
    // 159 and makes the text not plain.
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
    i += n;
    if (cp == '\t' || cp == '\n' || cp == '\r') continue;
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
  }
  return true;
}

// The dense attributes from the first index that can be read.
std::vector<btree_v2::BTreeV2Record> dense_records(const messages::AttributeInfoMessage& info,
                                                   const storage::Storage& storage, std::uint8_t so,
                                                   std::uint8_t sl) {
  std::vector<std::uint64_t> indexes = {info.name_index_address};
  if (info.creation_order_index_address) indexes.push_back(*info.creation_order_index_address);
  for (const std::uint64_t address : indexes) {
    if (address == io::undefined_address(so)) continue;
    try {
      const auto header = btree_v2::BTreeV2Header::parse_at_storage(storage, address, so, sl);
      // Returning here keeps records of the two indexes from being mixed, which would list the
      // same attribute twice.
      return btree_v2::collect_btree_v2_records_storage(storage, header, so, sl, {}, std::nullopt);
    } catch (const Error&) {
      // an unreadable index: try the next one
    }
  }
  return {};
}

// Every element of a variable-length byte-string attribute, each from the
// global heap; nothing when the raw value is short or an element cannot be had.
std::optional<std::vector<std::vector<std::uint8_t>>> resolve_vlen_elements(const Attribute& a,
                                                                            const storage::Storage& storage,
                                                                            std::uint8_t so, std::uint8_t sl) {
  // Four bytes of length, the address and four bytes of index: 16 bytes per element when so is 8.
  const std::size_t width = std::size_t{so} + 8;  // length, heap address, object index
  std::uint64_t count = 1;
  for (const auto d : a.shape) {
    if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
  }
  // Dividing avoids an overflow that count * width could have, and bounds the reserve below by the
  // bytes at hand. With 40 raw bytes and width 16 at most 2 elements fit, so a count of 3 is
  // refused.
  if (count > a.raw_data.size() / width) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    auto bytes = resolve_vlen_bytes_storage(std::span(a.raw_data).subspan(i * width, width), storage, so, sl);
    // One missing element drops the whole list, so a returned list has an entry for each position
    // of the shape.
    if (!bytes) return std::nullopt;
    out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace

void throw_attribute_short(std::size_t need, std::size_t have) {
  throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kAttributeShort), need, have));
}

std::vector<messages::AttributeMessage> collect_attribute_messages_storage(
    const std::vector<messages::HdfMessage>& all, const storage::Storage& storage, std::uint8_t so, std::uint8_t sl) {
  std::vector<messages::AttributeMessage> out;
  const messages::AttributeInfoMessage* info = nullptr;
  for (const auto& m : all) {
    if (const auto* a = std::get_if<messages::AttributeMessage>(&m)) out.push_back(*a);
    // Points into `all`, which outlives its use here; if several info messages are present, the
    // last one counts.
    if (const auto* i = std::get_if<messages::AttributeInfoMessage>(&m)) info = i;
  }
  // Without an info message or a defined heap address there is no dense storage, and the header's
  // own attributes are the full result.
  if (!info || info->fractal_heap_address == io::undefined_address(so)) return out;
  // Outside the try below, so a heap that cannot be parsed fails the whole call, unlike a bad
  // index or a single bad object.
  const auto heap = fractal_heap::FractalHeap::parse_at_storage(storage, info->fractal_heap_address, so, sl);
  for (const auto& record : dense_records(*info, storage, so, sl)) {
    const std::vector<std::uint8_t>* heap_id = nullptr;
    // The record type depends on which index was read; either one leads to the same kind of heap
    // ID, and other records are skipped.
    if (const auto* r = std::get_if<btree_v2::AttributeNameHash>(&record)) heap_id = &r->heap_id;
    if (const auto* r = std::get_if<btree_v2::AttributeCreationOrder>(&record)) heap_id = &r->heap_id;
    if (!heap_id) continue;
    try {
      const auto object = heap.get_managed_object_storage(*heap_id, storage, so);
      io::Cursor cursor(object);
      out.push_back(messages::attribute::parse(cursor, sl, object.size()));
    } catch (const Error&) {
      // an unreadable dense attribute is left out
    }
  }
  return out;
}

Attribute attribute_from_message_storage(const messages::AttributeMessage& message, const FileContext& context) {
  Attribute a;
  a.name = message.name;
  a.datatype = message.datatype;
  switch (message.dataspace.kind) {
    case messages::DataspaceKind::Scalar: break;
    // A zero dimension makes element_count return 0; the empty shape of a scalar would make it 1.
    case messages::DataspaceKind::Null: a.shape = {0}; break;
    case messages::DataspaceKind::Simple: a.shape = message.dataspace.dims; break;
  }
  const std::uint8_t so = context.superblock.size_of_offsets, sl = context.superblock.size_of_lengths;
  // On failure control falls through and raw_data keeps the stored reference instead.
  if (is_vlen_byte_string(message.datatype) && holds_one_element(message.dataspace)) {
    if (auto bytes = resolve_vlen_bytes_storage(message.raw_data, *context.storage, so, sl)) {
      a.raw_data = std::move(*bytes);
      return a;
    }
  }
  a.raw_data = message.raw_data;
  // Must come after shape and raw_data are set, since resolve_vlen_elements reads both from `a`.
  if (is_vlen_byte_string(message.datatype)) a.vlen_elements = resolve_vlen_elements(a, *context.storage, so, sl);
  return a;
}

// Returns nullopt when the element is too short, its object is not found or a read fails; Error
// does not escape. An empty vector is a successful result: a string of no bytes.
std::optional<std::vector<std::uint8_t>> resolve_vlen_bytes_storage(std::span<const std::uint8_t> element,
                                                                    const storage::Storage& storage, std::uint8_t so,
                                                                    std::uint8_t sl) {
  if (element.size() < std::size_t{so} + 8) return std::nullopt;
  try {
    io::Cursor cursor(element);
    const std::uint32_t length = cursor.read_u32_le();
    const std::uint64_t address = cursor.read_offset(so);
    const auto index = static_cast<std::uint16_t>(cursor.read_u32_le());
    // A null reference means an empty string, so it is answered before any heap is read.
    if (index == 0 || address == io::undefined_address(so)) return std::vector<std::uint8_t>{};
    const auto collection = global_heap::GlobalHeapCollection::parse_at_storage(storage, address, so, sl);
    const auto* object = collection.find(index);
    if (!object) return std::nullopt;
    // The stored length may be less or more than the object's data: length 5 of 8 bytes gives 5,
    // length 10 gives 8.
    const std::size_t n = std::min<std::size_t>(length, object->data.size());
    return std::vector<std::uint8_t>(object->data.begin(), object->data.begin() + static_cast<std::ptrdiff_t>(n));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Padding decides what a NUL means. For the bytes a, b, NUL, c, NUL, NullTerminate gives "ab",
// while NullPad strips only the end and keeps four bytes, the inner NUL among them.
std::string decode_string(std::span<const std::uint8_t> bytes, dt::StringPadding padding) {
  switch (padding) {
    case dt::StringPadding::NullTerminate: return checked_text(before_nul(bytes));
    case dt::StringPadding::NullPad:
      while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
      return checked_text(bytes);
    case dt::StringPadding::SpacePad:
      while (!bytes.empty() && bytes.back() == ' ') bytes = bytes.first(bytes.size() - 1);
      return checked_text(bytes);
  }
  return {};
}

// The product starts at 1, so an empty shape counts one element and a zero dimension gives 0.
std::size_t Attribute::element_count() const {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

double Attribute::read_as_f64() const {
  using datatype_api::from_bytes;
  if (const auto* f = datatype.get_if<dt::FloatingPoint>()) {
    if (f->size == 4) return from_bytes<float>(raw_data, datatype);
    if (f->size == 8) return from_bytes<double>(raw_data, datatype);
    throw Error::type_mismatch("f32 or f64", fmt::format("FloatingPoint(size={})", f->size));
  }
  if (const auto* i = datatype.get_if<dt::FixedPoint>()) {
    // Each branch converts on its own: a conditional over a signed and an
    // unsigned type would convert the signed value to unsigned first.
    const auto as_double = [&](auto signed_value, auto unsigned_value) {
      using S = decltype(signed_value);
      using U = decltype(unsigned_value);
      if (i->is_signed) return static_cast<double>(from_bytes<S>(raw_data, datatype));
      return static_cast<double>(from_bytes<U>(raw_data, datatype));
    };
    switch (i->size) {
      // The zero values only carry their types into the lambda; is_signed then picks which of the
      // two is read.
      case 1: return as_double(std::int8_t{}, std::uint8_t{});
      case 2: return as_double(std::int16_t{}, std::uint16_t{});
      case 4: return as_double(std::int32_t{}, std::uint32_t{});
      // A double has 53 significant bits, so larger integers may be rounded: 2^53 + 1 reads as
      // 2^53.
      case 8: return as_double(std::int64_t{}, std::uint64_t{});
      default: throw Error::type_mismatch("numeric", fmt::format("FixedPoint(size={})", i->size));
    }
  }
  throw Error::type_mismatch("numeric", dt::to_debug_string(datatype));
}

std::string Attribute::read_string() const {
  const std::span<const std::uint8_t> raw(raw_data);
  if (const auto* s = datatype.get_if<dt::String>()) {
    // The min keeps first() within the span when fewer bytes are stored than the type declares.
    if (!s->size.variable) return decode_string(raw.first(std::min<std::size_t>(s->size.fixed, raw.size())), s->padding);
    if (raw.size() < 12) return decode_string(raw, s->padding);
    // With the other paddings a NUL stays in the candidate and fails is_plain_text as a code below
    // 32, so decode_string does the trimming.
    const auto candidate = s->padding == dt::StringPadding::NullTerminate ? before_nul(raw) : raw;
    if (!io::utf8_fault(candidate)) {
      std::string text(reinterpret_cast<const char*>(candidate.data()), candidate.size());
      if (is_plain_text(text)) return text;
    }
    return decode_string(raw, s->padding);
  }
  if (is_vlen_byte_string(datatype)) return checked_text(before_nul(raw));
  throw Error::type_mismatch("String", dt::to_debug_string(datatype));
}

std::vector<std::string> Attribute::read_strings() const {
  if (is_vlen_byte_string(datatype)) {
    // Unset differs from empty: a zero dimension gives a set list without entries, and so an empty
    // result.
    if (!vlen_elements) throw Error::invalid_data(error::text::kVlenUnreadable);
    std::vector<std::string> out;
    out.reserve(vlen_elements->size());
    for (const auto& bytes : *vlen_elements) out.push_back(checked_text(before_nul(bytes)));
    return out;
  }
  const auto* s = datatype.get_if<dt::String>();
  // Variable-size strings have no fixed width to step by, so they are refused here.
  if (!s || s->size.variable) throw Error::type_mismatch("String array", dt::to_debug_string(datatype));
  const std::size_t width = s->size.fixed;
  const std::size_t count = element_count();
  std::vector<std::string> out;
  // Must precede the division by width below.
  if (width == 0) return out;
  // The count comes from the shape and may far exceed the data, so the reservation is capped by
  // the bytes present, plus one for a partial last string.
  out.reserve(std::min(count, raw_data.size() / width + 1));
  for (std::size_t i = 0; i < count && i * width < raw_data.size(); ++i) {
    // The last string may be cut short: with width 4 and 10 raw bytes, the third starts at 8 and
    // takes 2. Strings that would start past the data are left out, so fewer than count may
    // return.
    const std::size_t n = std::min(width, raw_data.size() - i * width);
    out.push_back(decode_string(std::span(raw_data).subspan(i * width, n), s->padding));
  }
  return out;
}

}  // namespace stratafile::attribute_api

namespace stratafile::reference {

// Reads whole addresses only and ignores a shorter tail: 20 bytes with so 8 give 2 references. The
// check for zero comes first because so is the divisor.
std::vector<std::uint64_t> read_object_references(std::span<const std::uint8_t> bytes, std::uint8_t so) {
  std::vector<std::uint64_t> out;
  if (so == 0) return out;
  io::Cursor cursor(bytes);
  for (std::size_t i = 0; i < bytes.size() / so; ++i) out.push_back(cursor.read_offset(so));
  return out;
}

}  // namespace stratafile::reference
