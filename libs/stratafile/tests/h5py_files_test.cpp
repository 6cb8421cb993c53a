// Files written by h5py and the HDF5 tools (tests/fixtures/make_fixtures.py),
// read back and compared with what h5py reports about them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "stratafile/stratafile.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace msg = stratafile::messages;
namespace dt = stratafile::messages::datatype;
using nlohmann::json;
using stratafile::testing::from_hex;

// Holds both the HDF5 files and expected.json, below a directory that the build passes in as a
// macro.
const fs::path kFixtures = fs::path(OMBRIX_TEST_BINARY_DIR) / "fixtures";

// The file is parsed on the first call and then kept for the whole run, so references into it may
// be held by the tests. The result is const, so operator[] cannot add a missing key; callers must
// ask for keys that exist.
const json& expected() {
  static const json all = [] {
    std::ifstream in(kFixtures / "expected.json");
    return json::parse(in);
  }();
  return all;
}

// Opened in binary mode so that no line-end translation changes the bytes. A file that cannot be
// opened gives an empty vector and no error.
std::vector<std::uint8_t> file_bytes(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Collects the messages of one type in header order. The pointers lead into header.messages, so
// the header must outlive them and must not be changed meanwhile.
template <class T>
std::vector<const T*> all_of(const stratafile::object_header::ObjectHeader& header) {
  std::vector<const T*> out;
  for (const auto& m : header.messages) {
    if (const auto* p = std::get_if<T>(&m)) out.push_back(p);
  }
  return out;
}

// For message types that must occur exactly once. It throws because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns a reference; gtest reports the
// exception as a failure of the running test. The reference is borrowed from the header.
template <class T>
const T& only(const stratafile::object_header::ObjectHeader& header) {
  const auto found = all_of<T>(header);
  if (found.size() != 1) {
    throw std::runtime_error(std::string("expected one ") + typeid(T).name() + ", found " +
                             std::to_string(found.size()));
  }
  return *found.front();
}

const char* order_name(dt::ByteOrder o) { return o == dt::ByteOrder::BigEndian ? "BigEndian" : "LittleEndian"; }

// Compares a decoded datatype with h5py's description, field by field.
void expect_datatype(const dt::Datatype& type, const json& want, const std::string& where) {
  // Nested types are checked by recursion, and each level extends where: an array inside field x
  // is reported as "datatype.x[]". The traces of the outer levels stay active, so a failure shows
  // the whole path. A failed ASSERT leaves only the current level, and its caller goes on with the
  // next field.
  SCOPED_TRACE(where + " " + dt::to_debug_string(type));
  const std::string cls = want["class"];
  if (cls == "FixedPoint") {
    const auto* t = type.get_if<dt::FixedPoint>();
    // The null check has to be an ASSERT, here and in the other branches, because the lines after
    // it dereference the pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    EXPECT_EQ(t->is_signed, want["signed"]);
    EXPECT_EQ(order_name(t->byte_order), want["byte_order"]);
  } else if (cls == "FloatingPoint") {
    const auto* t = type.get_if<dt::FloatingPoint>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    EXPECT_EQ(order_name(t->byte_order), want["byte_order"]);
  } else if (cls == "Bitfield") {
    const auto* t = type.get_if<dt::Bitfield>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    EXPECT_EQ(order_name(t->byte_order), want["byte_order"]);
  } else if (cls == "String" && want["variable"].get<bool>()) {
    // A variable-length string is stored as a sequence of 1-byte characters.
    const auto* t = type.get_if<dt::VarLen>();
    ASSERT_NE(t, nullptr);
    const auto* base = t->base->get_if<dt::FixedPoint>();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->size, 1);
  } else if (cls == "String") {
    const auto* t = type.get_if<dt::String>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size.variable, want["variable"]);
    if (!t->size.variable) {
      // The fixed size has a meaning only when the string is not variable.
      EXPECT_EQ(t->size.fixed, want["size"]);
    }
    EXPECT_EQ(t->encoding == dt::StringEncoding::Utf8 ? "Utf8" : "Ascii", want["encoding"]);
    const char* padding = t->padding == dt::StringPadding::NullPad    ? "NullPad"
                          : t->padding == dt::StringPadding::SpacePad ? "SpacePad"
                                                                      : "NullTerminate";
    EXPECT_EQ(padding, want["padding"]);
  } else if (cls == "VarLen") {
    const auto* t = type.get_if<dt::VarLen>();
    ASSERT_NE(t, nullptr);
    expect_datatype(*t->base, want["base"], where + ".base");
  } else if (cls == "Compound") {
    const auto* t = type.get_if<dt::Compound>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    // Equal counts are asserted first because the loop indexes both lists with the same i. Fields
    // are matched by position, so their order counts too.
    ASSERT_EQ(t->fields.size(), want["fields"].size());
    for (std::size_t i = 0; i < t->fields.size(); ++i) {
      EXPECT_EQ(t->fields[i].name, want["fields"][i]["name"]);
      EXPECT_EQ(t->fields[i].byte_offset, want["fields"][i]["byte_offset"]);
      expect_datatype(t->fields[i].datatype, want["fields"][i]["datatype"], where + "." + t->fields[i].name);
    }
  } else if (cls == "Array") {
    const auto* t = type.get_if<dt::Array>();
    ASSERT_NE(t, nullptr);
    // Wrapping the vector in json lets it be compared with the expected array in one step,
    // including length and order.
    EXPECT_EQ(json(t->dims), want["dims"]);
    expect_datatype(*t->base, want["base"], where + "[]");
  } else if (cls == "Enum") {
    const auto* t = type.get_if<dt::Enum>();
    ASSERT_NE(t, nullptr);
    expect_datatype(*t->base, want["base"], where + ".base");
    ASSERT_EQ(t->members.size(), want["members"].size());
    for (std::size_t i = 0; i < t->members.size(); ++i) {
      EXPECT_EQ(t->members[i].name, want["members"][i]["name"]);
      // Member values are compared as stored bytes, so they depend on the byte order of the base
      // type.
      EXPECT_EQ(t->members[i].value, from_hex(want["members"][i]["value"]));
    }
  } else if (cls == "Opaque") {
    const auto* t = type.get_if<dt::Opaque>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    EXPECT_EQ(t->tag, want["tag"]);
  } else if (cls == "Reference") {
    const auto* t = type.get_if<dt::Reference>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, want["size"]);
    EXPECT_EQ(t->ref_type == dt::ReferenceType::DatasetRegion ? "DatasetRegion" : "Object", want["ref_type"]);
  } else {
    // An unknown class name fails the test, so a new kind of fixture cannot pass without being
    // checked.
    FAIL() << "unknown class " << cls;
  }
}

void expect_dataspace(const msg::DataspaceMessage& space, const json& want) {
  const char* kind = space.kind == msg::DataspaceKind::Null     ? "Null"
                     : space.kind == msg::DataspaceKind::Scalar ? "Scalar"
                                                                : "Simple";
  EXPECT_EQ(kind, want["kind"]);
  EXPECT_EQ(json(space.dims), want["dims"]);
  // A null in the expected data leaves max_dims unchecked; it does not demand that the value be
  // absent.
  if (!want["max_dims"].is_null()) {
    ASSERT_TRUE(space.max_dims.has_value());
    EXPECT_EQ(json(*space.max_dims), want["max_dims"]);
  }
}

void expect_attributes(const stratafile::object_header::ObjectHeader& header, const json& want) {
  // Attributes are looked up by name, so their order in the header does not matter. Two messages
  // with the same name would fall into one entry and show up as a wrong count.
  std::map<std::string, const msg::AttributeMessage*> found;
  for (const auto* a : all_of<msg::AttributeMessage>(header)) found[a->name] = a;
  ASSERT_EQ(found.size(), want.size());
  for (const auto& w : want) {
    const std::string name = w["name"];
    // This must stop the function before found[name], which would insert a null pointer for a
    // missing name and then be dereferenced.
    ASSERT_TRUE(found.count(name)) << name;
    const auto& a = *found[name];
    expect_datatype(a.datatype, w["datatype"], "attribute " + name);
    expect_dataspace(a.dataspace, w["dataspace"]);
    // Where the expected data has no raw bytes, only the type and the dataspace are compared.
    if (!w["raw"].is_null()) {
      EXPECT_EQ(a.raw_data, from_hex(w["raw"])) << name;
    }
  }
}

// h5py reports data addresses from the start of the file, the file's own
// addresses count from the superblock (after any user block).
void expect_layout(const msg::DataLayout& layout, const json& want, std::uint32_t element_size,
                   std::uint64_t base) {
  const std::string cls = want["class"];
  if (cls == "Contiguous") {
    const auto* c = layout.get_if<msg::layout::Contiguous>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, want["size"]);
    if (!want["address"].is_null()) {
      // With a user block of 512 bytes, a stored address of 1536 has to match an expected 2048. A
      // null address in the expected data skips the comparison.
      EXPECT_EQ(c->address + base, want["address"]);
    }
  } else if (cls == "Compact") {
    EXPECT_NE(layout.get_if<msg::layout::Compact>(), nullptr);
  } else {
    const auto* c = layout.get_if<msg::layout::Chunked>();
    ASSERT_NE(c, nullptr);
    // A copy, because the element size may be removed from the end below and the layout itself is
    // const.
    std::vector<std::uint32_t> dims = c->chunk_dims;
    // For chunks of 10 by 20 elements of 4 bytes, chunk_dims is {10, 20, 4} when indexing is set,
    // and the 4 must go before the comparison. Otherwise the list is {10, 20} already and the
    // element size has a field of its own.
    if (c->indexing) {  // versions 4 and 5 keep the element size as the last dimension
      ASSERT_FALSE(dims.empty());
      EXPECT_EQ(dims.back(), element_size);
      dims.pop_back();
    } else {
      EXPECT_EQ(c->element_size, element_size);
    }
    EXPECT_EQ(json(dims), want["chunk"]);
  }
}

void expect_filters(const msg::FilterPipelineMessage* pipeline, const json& want) {
  // A dataset without filters must have no pipeline message at all; an empty message would fail
  // here.
  if (want.empty()) {
    EXPECT_EQ(pipeline, nullptr);
    return;
  }
  ASSERT_NE(pipeline, nullptr);
  ASSERT_EQ(pipeline->filters.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pipeline->filters[i].id, want[i]["id"]);
    EXPECT_EQ(json(pipeline->filters[i].client_data), want[i]["client_data"]);
    // The name is optional in the message, so it is compared only where the file stores one. The
    // id is compared in either case.
    if (pipeline->filters[i].name) {
      EXPECT_EQ(*pipeline->filters[i].name, want[i]["name"]);
    }
  }
}

// Old files may carry the old fill message (type 4, no write time) beside the new one.
void expect_fill(const std::vector<const msg::FillValueMessage*>& fills, const json& want) {
  ASSERT_FALSE(fills.empty());
  // One message with the expected write time is enough, since an old message beside it may decode
  // to another. The check on whether a value is present applies to each message.
  bool time_found = false;
  for (const auto* fill : fills) {
    const char* time = fill->write_time == msg::FillTime::Never   ? "Never"
                       : fill->write_time == msg::FillTime::IfSet ? "IfSet"
                                                                  : "OnAllocation";
    // Converting the expected value to std::string makes this a comparison of characters and not
    // of pointers.
    time_found |= time == want["write_time"].get<std::string>();
    // A fill value the writer chose is stored; the library's default is not.
    EXPECT_EQ(fill->value.has_value(), want["user_defined"].get<bool>());
    if (fill->value && !want["value"].is_null()) {
      EXPECT_EQ(*fill->value, from_hex(want["value"]));
    }
  }
  EXPECT_TRUE(time_found) << want["write_time"];
}

// An empty list gives 1, the element count of a scalar.
std::size_t product(const json& dims) {
  std::size_t n = 1;
  for (const auto& d : dims) n *= d.get<std::size_t>();
  return n;
}

void expect_chunks(const stratafile::FileContext& context, const stratafile::object_header::ObjectHeader& header,
                   const json& want) {
  if (want["chunks"].empty()) return;
  // The returned vector is a temporary kept alive by this reference, and its pointers lead into
  // header, which the caller holds.
  const auto& pipeline = all_of<msg::FilterPipelineMessage>(header);
  const std::vector<msg::FilterDescription> filters = pipeline.empty() ? std::vector<msg::FilterDescription>{}
                                                                       : pipeline.front()->filters;
  const std::uint32_t element_size = only<msg::DatatypeMessage>(header).element_size;
  // The decoded size of a full chunk in bytes, used as the output limit below. A chunk of 10 by 20
  // elements of 4 bytes may decode to 800 bytes at most.
  const std::size_t nominal = product(want["layout"]["chunk"]) * element_size;
  for (const auto& chunk : want["chunks"]) {
    // Chunk offsets in the expected data count from the start of the file, while the storage is
    // read relative to the superblock, so the user block is subtracted. For files without one, the
    // position is 0 and nothing changes.
    const std::uint64_t address = chunk["byte_offset"].get<std::uint64_t>() - context.superblock.position;
    const auto stored = context.storage->read_range(address, chunk["size"]);
    // The mask belongs to the single chunk, so chunks of one dataset can skip different filters.
    const auto decoded = stratafile::filters::apply_pipeline(stored, filters, chunk["filter_mask"], element_size,
                                                             context.filter_registry.get(), nominal);
    EXPECT_EQ(decoded, from_hex(chunk["decoded"])) << "chunk at " << chunk["offset"].dump();
  }
}

void expect_object(const stratafile::FileContext& context, const json& want) {
  SCOPED_TRACE(want["path"].get<std::string>());
  // The header is kept in a local for the whole function because type and the message pointers
  // below refer into it.
  const auto header = context.get_or_parse_header(want["address"]);
  EXPECT_EQ(header->version, want["header_version"]);
  expect_attributes(*header, want["attributes"]);
  const std::string kind = want["kind"];
  // The checks go from what all objects have to what only datasets have. A group leaves here,
  // since only<> would throw on its missing datatype message.
  if (kind == "group") return;
  const auto& type = only<msg::DatatypeMessage>(*header);
  expect_datatype(type.datatype, want["datatype"], "datatype");
  // h5py reports variable-length types with their in-memory size; the file
  // stores a length and a global-heap ID per element.
  const bool variable_length = type.datatype.get_if<dt::VarLen>() != nullptr;
  // The size inside the datatype is not compared for these types, but expect_datatype above has
  // already checked their base type.
  if (!variable_length) {
    EXPECT_EQ(type.element_size, want["datatype"]["size"]);
  }
  // A committed datatype has no dataspace, layout or fill value, so the remaining checks would
  // fail on it.
  if (kind == "datatype") return;
  expect_dataspace(only<msg::DataspaceMessage>(*header), want["dataspace"]);
  if (!variable_length) expect_layout(only<msg::DataLayout>(*header), want["layout"], type.element_size,
                                      context.superblock.position);
  const auto pipelines = all_of<msg::FilterPipelineMessage>(*header);
  // A missing pipeline is passed as a null pointer, which expect_filters accepts only if no
  // filters are expected.
  expect_filters(pipelines.empty() ? nullptr : pipelines.front(), want["filters"]);
  expect_fill(all_of<msg::FillValueMessage>(*header), want["fill"]);
  expect_chunks(context, *header, want);
}

stratafile::Hdf5File open_fixture(const std::string& name) {
  return stratafile::Hdf5File::open_with_options(kFixtures / name, {});
}

TEST(H5pyFiles, EveryFileOpensWithTheSuperblockH5pyReports) {
  // The keys of the expected data are the file names, so a fixture is tested as soon as it has an
  // entry there.
  for (const auto& [name, want] : expected().items()) {
    SCOPED_TRACE(name);
    const auto file = open_fixture(name);
    const auto& sb = file.superblock();
    EXPECT_EQ(sb.version, want["superblock"]["version"]);
    EXPECT_EQ(sb.size_of_offsets, want["superblock"]["size_of_offsets"]);
    EXPECT_EQ(sb.size_of_lengths, want["superblock"]["size_of_lengths"]);
    // The superblock stands directly after the user block, so its position equals that block's
    // size.
    EXPECT_EQ(sb.position, want["superblock"]["userblock"]);
    EXPECT_EQ(sb.root_address(), want["root"]["address"]);
    // Superblock versions 0 and 1 reach the root group through a symbol table entry; from version
    // 2 on the address is stored directly.
    EXPECT_EQ(sb.root_symbol_table_entry.has_value(), sb.version < 2);
  }
}

TEST(H5pyFiles, HeaderMessagesDecodeToWhatH5pyReports) {
  for (const auto& [name, want] : expected().items()) {
    SCOPED_TRACE(name);
    const auto file = open_fixture(name);
    // The root has its own entry beside the list of objects, so it is checked separately. All
    // objects of a file share one context and with it the header cache.
    expect_object(*file.context(), want["root"]);
    for (const auto& object : want["objects"]) expect_object(*file.context(), object);
  }
}

TEST(H5pyFiles, ContinuationChunksHoldEveryAttribute) {
  // 60 attributes added one by one, with objects created in between, spread
  // each header over the chunks h5py counts.
  for (const char* name : {"many_attributes.h5", "many_attributes_v2.h5"}) {
    SCOPED_TRACE(name);
    const auto& want = expected()[name]["objects"][0];
    const auto file = open_fixture(name);
    const auto header = file.context()->get_or_parse_header(want["address"]);
    // Each ContinuationHandled message stands for one further chunk. The first chunk has none,
    // hence the added 1.
    EXPECT_EQ(all_of<msg::ContinuationHandled>(*header).size() + 1, want["nchunks"]);
    EXPECT_EQ(all_of<msg::AttributeMessage>(*header).size(), 60u);
  }
}

TEST(H5pyFiles, CommittedDatatypesResolveToTheSharedType) {
  const auto& want = expected()["committed.h5"]["objects"];
  const auto file = open_fixture("committed.h5");
  const auto committed = file.context()->get_or_parse_header(want[0]["address"]);
  // Object 0 is the committed type, and objects 1 and 2 are the datasets that use it. The
  // reference points into committed, which therefore has to live until the end of the loop.
  const auto& shared_type = only<msg::DatatypeMessage>(*committed);
  for (int i : {1, 2}) {
    ASSERT_TRUE(want[i]["committed_type"].get<bool>());
    // Without resolution the dataset's datatype message is a reference.
    const auto raw = stratafile::object_header::ObjectHeader::parse_at_storage(
        *file.context()->storage, want[i]["address"], 8, 8);
    EXPECT_EQ(all_of<msg::Shared>(raw).size(), 1u);
    EXPECT_TRUE(all_of<msg::DatatypeMessage>(raw).empty());
    const auto header = file.context()->get_or_parse_header(want[i]["address"]);
    // Compares the decoded types by value: the dataset has a datatype message of its own, equal to
    // the committed one.
    EXPECT_EQ(only<msg::DatatypeMessage>(*header), shared_type);
  }
}

TEST(H5pyFiles, CommittedDatatypesAreNeitherGroupsNorDatasets) {
  const auto file = open_fixture("committed.h5");
  const auto [groups, datasets] = file.root_group().resolve_member_objects();
  EXPECT_TRUE(groups.empty());
  std::vector<std::string> names;
  for (const auto& d : datasets) names.push_back(d.name);
  // Sorted so that the comparison does not depend on the order in which the members are returned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"more_points", "points"}));
  const auto address = expected()["committed.h5"]["objects"][0]["address"].get<std::uint64_t>();
  // The committed type is missing from both lists above, and a direct query on its address must
  // agree that it is not a group.
  EXPECT_FALSE(stratafile::group::Group::is_group_at(*file.context(), address));
}

TEST(H5pyFiles, HeadersAreParsedOncePerFile) {
  const auto file = open_fixture("sb_latest.h5");
  const auto address = file.superblock().root_address();
  // This compares the returned pointers, not the contents of the headers, so it holds only if the
  // second call gives back the object parsed by the first.
  EXPECT_EQ(file.context()->get_or_parse_header(address), file.context()->get_or_parse_header(address));
}

// One flipped byte anywhere in a checksummed structure gives the checksum error,
// naming the checksum stored in the file.
void expect_flip_fails(const std::string& name, std::size_t at, std::uint64_t header_address) {
  // The change is made to a copy in memory, so the fixture on disk stays intact for the other
  // tests.
  auto bytes = file_bytes(name);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x01;
  try {
    // Opening and header parsing share one try block because the place of the flipped byte decides
    // which of them throws: the superblock is checked on opening, an object header when it is
    // parsed.
    const auto file = stratafile::Hdf5File::from_storage_with_options(
        std::make_shared<stratafile::storage::MemoryStorage>(bytes), {});
    file.context()->get_or_parse_header(header_address);
    // FAIL records the failure and returns; by default it does not throw, so the handler below
    // cannot hide it.
    FAIL() << "no error for the byte at " << at;
  } catch (const stratafile::Error& e) {
    EXPECT_EQ(e.kind(), stratafile::ErrorKind::ChecksumMismatch) << e.what();
  }
}

TEST(H5pyFiles, FlippedSuperblockByteGivesChecksumMismatch) {
  for (const char* name : {"sb_v108.h5", "sb_latest.h5"}) {
    const std::uint64_t root = expected()[name]["root"]["address"];
    // With 8-byte offsets this superblock takes 48 bytes and ends with its checksum. Bytes 44 and
    // 47 therefore damage the stored checksum and the others the data it covers. Byte 9 holds the
    // size of offsets, where a flip turns 8 into 9: the checksum must be verified before that
    // field is judged, or another error would come first.
    for (std::size_t at : {9u, 11u, 20u, 40u, 44u, 47u}) {
      SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at));
      expect_flip_fails(name, at, root);
    }
  }
}

TEST(H5pyFiles, FlippedObjectHeaderByteGivesChecksumMismatch) {
  const std::uint64_t root = expected()["sb_latest.h5"]["root"]["address"];
  // Past the signature and version byte, which say what kind of header it is.
  for (std::size_t delta : {5u, 6u, 12u, 30u}) expect_flip_fails("sb_latest.h5", root + delta, root);

  // A byte of an "OCHK" continuation chunk of the many-attribute header.
  const auto bytes = file_bytes("many_attributes_v2.h5");
  const std::string ochk = "OCHK";
  // Finds the first continuation chunk in the file. It must belong to the header at d, since no
  // other header is parsed and a flip elsewhere would go unnoticed.
  const auto found = std::search(bytes.begin(), bytes.end(), ochk.begin(), ochk.end());
  ASSERT_NE(found, bytes.end());
  const std::uint64_t d = expected()["many_attributes_v2.h5"]["objects"][0]["address"];
  // Six bytes on lies past the four-letter signature, so the chunk is still recognised and the
  // damage is left for the checksum to find.
  expect_flip_fails("many_attributes_v2.h5", static_cast<std::size_t>(found - bytes.begin()) + 6, d);
}

}  // namespace
