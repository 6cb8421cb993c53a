// The debug rendering of a datatype that error texts show.
#include <fmt/format.h>

#include "stratafile/messages/datatype.hpp"

namespace stratafile::messages::datatype {
namespace {

// Declared early because render and Renderer call each other: nested datatypes go back through
// render for their base or field types.
std::string render(const Datatype& t);

// A two-way choice: each value other than the one tested gets the second name.
const char* name_of(ByteOrder o) { return o == ByteOrder::BigEndian ? "BigEndian" : "LittleEndian"; }
const char* name_of(StringEncoding e) { return e == StringEncoding::Utf8 ? "Utf8" : "Ascii"; }
const char* name_of(StringPadding p) {
  return p == StringPadding::NullPad ? "NullPad" : p == StringPadding::SpacePad ? "SpacePad" : "NullTerminate";
}
const char* name_of(ReferenceType r) { return r == ReferenceType::DatasetRegion ? "DatasetRegion" : "Object"; }
// The variable flag is tested first, so fixed is ignored when it is set. A fixed size of 16 gives
// Fixed(16).
std::string name_of(const StringSize& s) { return s.variable ? "Variable" : fmt::format("Fixed({})", s.fixed); }

// Wraps the text in double quotes and puts a backslash before each quote or backslash in it, so
// a"b becomes "a\"b". Other bytes, control characters included, are copied unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Joins the results of each with a comma and a space inside square brackets. Items 2 and 3 give
// [2, 3], and an empty vector gives [].
template <class T, class F>
std::string list(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += each(items[i]);
  }
  return out + "]";
}

// Visitor for the datatype variant, with one overload per kind. A new alternative needs its own
// overload here, or std::visit in render does not compile. Doubled braces in the format strings
// print as single ones.
struct Renderer {
  std::string operator()(const FixedPoint& t) const {
    return fmt::format("FixedPoint {{ size: {}, signed: {}, byte_order: {} }}", t.size, t.is_signed,
                       name_of(t.byte_order));
  }
  std::string operator()(const FloatingPoint& t) const {
    return fmt::format("FloatingPoint {{ size: {}, byte_order: {} }}", t.size, name_of(t.byte_order));
  }
  std::string operator()(const String& t) const {
    return fmt::format("String {{ size: {}, encoding: {}, padding: {} }}", name_of(t.size), name_of(t.encoding),
                       name_of(t.padding));
  }
  // Fields appear in stored order, and each field's datatype is rendered recursively, so a
  // compound within a compound nests in the text.
  std::string operator()(const Compound& t) const {
    return fmt::format("Compound {{ size: {}, fields: {} }}", t.size, list(t.fields, [](const CompoundField& f) {
                         return fmt::format("CompoundField {{ name: {}, byte_offset: {}, datatype: {} }}",
                                            quoted(f.name), f.byte_offset, render(f.datatype));
                       }));
  }
  // The base is dereferenced without a test, so it must be set before an array is rendered. The
  // same holds for Enum and VarLen.
  std::string operator()(const Array& t) const {
    return fmt::format("Array {{ base: {}, dims: {} }}", render(*t.base),
                       list(t.dims, [](std::uint64_t d) { return fmt::format("{}", d); }));
  }
  // A member's value is shown as its raw bytes in decimal, without applying the base type's byte
  // order: the bytes 1 and 0 print as [1, 0].
  std::string operator()(const Enum& t) const {
    return fmt::format("Enum {{ base: {}, members: {} }}", render(*t.base), list(t.members, [](const EnumMember& m) {
                         return fmt::format("EnumMember {{ name: {}, value: {} }}", quoted(m.name),
                                            list(m.value, [](std::uint8_t b) { return fmt::format("{}", b); }));
                       }));
  }
  std::string operator()(const VarLen& t) const { return fmt::format("VarLen {{ base: {} }}", render(*t.base)); }
  std::string operator()(const Opaque& t) const {
    return fmt::format("Opaque {{ size: {}, tag: {} }}", t.size, quoted(t.tag));
  }
  std::string operator()(const Reference& t) const {
    return fmt::format("Reference {{ ref_type: {}, size: {} }}", name_of(t.ref_type), t.size);
  }
  std::string operator()(const Bitfield& t) const {
    return fmt::format("Bitfield {{ size: {}, byte_order: {} }}", t.size, name_of(t.byte_order));
  }
};

std::string render(const Datatype& t) { return std::visit(Renderer{}, t.value); }

}  // namespace

std::string to_debug_string(const Datatype& datatype) { return render(datatype); }

}  // namespace stratafile::messages::datatype
