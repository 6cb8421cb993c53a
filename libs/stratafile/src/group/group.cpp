/*
 * Lists the links of a group, resolves them to object header addresses and opens the groups,
 * datasets and attributes found there. Links come either from symbol tables or from link messages
 * plus an optional dense heap, and list_links hides the difference. Resolving a soft link walks
 * its path with the same lookup methods, so lookup and resolution call each other; the depth
 * handed along bounds that recursion. Groups created on the way share the file context and keep
 * the same root address, which is where absolute paths start.
 */
#include "stratafile/group.hpp"

#include <cstring>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/btree_v1.hpp"
#include "stratafile/btree_v2.hpp"
#include "stratafile/file.hpp"
#include "stratafile/fractal_heap.hpp"
#include "stratafile/local_heap.hpp"
#include "stratafile/symbol_table.hpp"

namespace stratafile::group {
namespace {

// The cache type of a symbol-table entry that is a soft link.
constexpr std::uint32_t kSoftLinkCache = 2;

// An entry with an address is a hard link, and one without is a soft link whose path still has to
// be resolved. Group::resolve relies on this split.
void add_link(const messages::LinkMessage& link, std::vector<LinkEntry>& out) {
  namespace lk = messages::link;
  if (const auto* hard = std::get_if<lk::Hard>(&link.target)) {
    out.push_back({link.name, hard->address, {}});
  } else if (const auto* soft = std::get_if<lk::Soft>(&link.target)) {
    out.push_back({link.name, std::nullopt, soft->path});
  }
  // external links are never followed
}

// Compares the target as well as the name, so two links of one name with different targets do not
// count as the same.
bool same_link(const LinkEntry& a, const LinkEntry& b) {
  return a.name == b.name && a.address == b.address && a.soft_path == b.soft_path;
}

}  // namespace

// Empty components are dropped: "/a//b/" gives a and b, while "" and "/" give an empty list.
// Whether the path was absolute is lost here, so callers must look at the first character
// themselves.
std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // After a trailing slash start equals the size; the search then finds nothing and the loop ends
  // without adding a component.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Walks the B-tree to its leaves, each of which gives the address of a symbol-table node, and
// takes the link names from the local heap that belongs to the same table.
std::vector<LinkEntry> Group::symbol_table_children(const messages::SymbolTable& table) const {
  const auto& storage = *file_context->storage;
  const std::uint8_t so = file_context->superblock.size_of_offsets, sl = file_context->superblock.size_of_lengths;
  const auto heap = local_heap::LocalHeap::parse_at_storage(storage, table.local_heap_address, so, sl);
  const auto leaves = btree_v1::collect_btree_v1_leaves_storage(storage, table.btree_address, so, sl, std::nullopt, {},
                                                                std::nullopt);
  std::vector<LinkEntry> out;
  for (const auto& [key, node_address] : leaves) {
    const std::uint64_t head_size = 8 + 2 * std::uint64_t{so};
    const std::uint64_t len = storage.len();
    const auto head = storage.read_range(node_address, node_address <= len ? std::min(head_size, len - node_address) : head_size);
    if (head.size() < 4) throw Error::unexpected_eof(0, 4, head.size());
    // Signature and version are checked on the short head before its entry count is used to size
    // the full read below.
    if (std::memcmp(head.data(), "SNOD", 4) != 0) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kExpectedSnod), node_address));
    }
    if (head.size() < 8) throw Error::unexpected_eof(0, 8, head.size());
    if (head[4] != 1) throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kSnodVersion), head[4]));
    // The count is a little-endian 16-bit value, so bytes 03 01 mean 259 entries.
    const std::uint64_t count = head[6] | head[7] << 8;
    // An entry takes two offsets plus 24 bytes. With 8-byte offsets that is 40, so a node of 3
    // entries needs 3 * 40 + 8 = 128 bytes.
    const auto bytes = storage.read_range(node_address, (2 * std::uint64_t{so} + 24) * count + 8);
    io::Cursor cursor(bytes);
    const auto node = symbol_table::SymbolTableNode::parse(cursor, so);
    for (const auto& entry : node.entries) {
      auto name = heap.get_string_storage(entry.link_name_offset, storage);
      if (entry.cache_type == kSoftLinkCache) {
        // A soft link keeps no object address: its scratch pad holds the offset
        // of the link's path in the same local heap.
        const std::uint32_t path_offset = entry.scratch[0] | entry.scratch[1] << 8 | entry.scratch[2] << 16 |
                                          static_cast<std::uint32_t>(entry.scratch[3]) << 24;
        out.push_back({std::move(name), std::nullopt, heap.get_string_storage(path_offset, storage)});
      } else {
        out.push_back({std::move(name), entry.object_header_address, {}});
      }
    }
  }
  return out;
}

// A hard link answers at once. For a soft link any Error met on its path counts as unresolvable,
// the depth limit included, so links that form a cycle yield no address instead of failing the
// whole listing.
std::optional<std::uint64_t> Group::resolve(const LinkEntry& link, std::uint32_t depth) const {
  if (link.address) return link.address;
  try {
    return resolve_soft_link_depth(link.soft_path, depth);
  } catch (const Error&) {
    return std::nullopt;  // an unresolvable soft link is left out
  }
}

// Reads links kept in a fractal heap. The B-tree records hold only heap ids, and each id is looked
// up in the heap to get the encoded link message.
std::vector<LinkEntry> Group::dense_children(const messages::LinkInfoMessage& info) const {
  const auto& storage = *file_context->storage;
  const std::uint8_t so = file_context->superblock.size_of_offsets, sl = file_context->superblock.size_of_lengths;
  const auto heap = fractal_heap::FractalHeap::parse_at_storage(storage, info.fractal_heap_address, so, sl);
  const auto header = btree_v2::BTreeV2Header::parse_at_storage(storage, info.name_index_address, so, sl);
  std::vector<LinkEntry> out;
  for (const auto& record : btree_v2::collect_btree_v2_records_storage(storage, header, so, sl, {}, std::nullopt)) {
    // Both the name index and the creation-order index carry a heap id; records of other kinds
    // leave this null and are skipped.
    const std::vector<std::uint8_t>* heap_id = nullptr;
    if (const auto* r = std::get_if<btree_v2::LinkNameHash>(&record)) heap_id = &r->heap_id;
    if (const auto* r = std::get_if<btree_v2::LinkCreationOrder>(&record)) heap_id = &r->heap_id;
    if (!heap_id) continue;
    const auto object = heap.get_managed_object_storage(*heap_id, storage, so);
    std::span<const std::uint8_t> body(object);
    // A link message starts with version 1. If the first byte is something else but the fifth is
    // 1, the first four bytes are treated as a prefix and dropped.
    if (!body.empty() && body[0] != 1 && body.size() >= 5 && body[4] == 1) body = body.subspan(4);
    io::Cursor cursor(body);
    add_link(messages::link::parse(cursor, so, body.size()), out);
  }
  return out;
}

// Returns the links unresolved, so soft links cost nothing here. If the header has a symbol table,
// its entries are the result and link messages are not consulted.
std::vector<LinkEntry> Group::list_links() const {
  // The pointers collected below refer into this header's messages, so it must stay alive until
  // the function returns.
  const auto header = file_context->get_or_parse_header(header_address);
  std::vector<const messages::LinkMessage*> links;
  const messages::LinkInfoMessage* info = nullptr;
  std::vector<const messages::SymbolTable*> tables;
  for (const auto& m : header->messages) {
    if (const auto* l = std::get_if<messages::LinkMessage>(&m)) links.push_back(l);
    if (const auto* i = std::get_if<messages::LinkInfoMessage>(&m)) info = i;
    if (const auto* t = std::get_if<messages::SymbolTable>(&m)) tables.push_back(t);
  }
  if (!tables.empty()) {
    std::vector<LinkEntry> children;
    for (const auto* table : tables) children = symbol_table_children(*table);
    return children;
  }
  std::vector<LinkEntry> children;
  for (const auto* link : links) add_link(*link, children);
  // The undefined address, all bits set in the file's offset width, means that the group has no
  // dense storage.
  if (info && info->fractal_heap_address != io::undefined_address(file_context->superblock.size_of_offsets)) {
    // Dense links are compared only with the first `compact` entries, those that came from link
    // messages, and not with each other. The iterators are taken anew in each pass because
    // push_back may reallocate the vector.
    const std::size_t compact = children.size();
    for (auto& dense : dense_children(*info)) {
      const auto first = children.begin(), end = children.begin() + static_cast<std::ptrdiff_t>(compact);
      if (std::none_of(first, end, [&](const LinkEntry& c) { return same_link(c, dense); })) {
        children.push_back(std::move(dense));
      }
    }
  }
  return children;
}

// Links that do not resolve are dropped, so the result can be shorter than list_links. Names are
// not made unique.
std::vector<ChildEntry> Group::resolve_children_with_link_depth(std::uint32_t depth) const {
  std::vector<ChildEntry> out;
  for (const auto& link : list_links()) {
    if (auto address = resolve(link, depth)) out.push_back({link.name, *address});
  }
  return out;
}

// The first child of that name that resolves. Soft links are followed only
// for the name asked for, so a lookup costs one listing per path component
// rather than resolving every soft link met on the way.
std::optional<std::uint64_t> Group::find_child(const std::string& name, std::uint32_t depth) const {
  // A link of the right name that fails to resolve does not end the search, as a later one of the
  // same name may still work.
  for (const auto& link : list_links()) {
    if (link.name != name) continue;
    if (auto address = resolve(link, depth)) return address;
  }
  return std::nullopt;
}

// One step down a path. A missing child and a child that is not a group both raise GroupNotFound;
// the second case carries a text that says why.
Group Group::enter(const std::string& component, std::uint32_t depth) const {
  const auto address = find_child(component, depth);
  if (!address) throw Error::text(ErrorKind::GroupNotFound, component);
  if (!is_group_at(*file_context, *address)) {
    throw Error::text(ErrorKind::GroupNotFound, fmt::format(fmt::runtime(error::text::kIsDataset), component));
  }
  return child_group({component, *address});
}

// Turns a soft link's path into an address. "/a/b" starts at the root, enters a and looks up b
// there; "a/b" does the same from this group.
std::uint64_t Group::resolve_soft_link_depth(const std::string& path, std::uint32_t depth) const {
  // This check is what ends circular links: every lookup below runs with depth + 1, so a chain of
  // links reaches the limit after kMaxSoftLinkDepth steps.
  if (depth >= kMaxSoftLinkDepth) {
    throw Error::other(fmt::format(fmt::runtime(error::text::kSoftLinkDepth), kMaxSoftLinkDepth, path));
  }
  const auto parts = path_components(path);
  // An empty path, or one made only of slashes, means the root group.
  if (parts.empty()) return root_address;
  Group at{"", file_context, !path.empty() && path[0] == '/' ? root_address : header_address, root_address};
  // All components but the last must be groups. The last is only looked up, so a soft link may
  // also lead to a dataset.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) at = at.enter(parts[i], depth + 1);
  const auto address = at.find_child(parts.back(), depth + 1);
  if (!address) throw Error::other(fmt::format(fmt::runtime(error::text::kSoftLinkMissing), path));
  return *address;
}

// Classifies an object by its header messages. The first data layout or group message met decides
// the answer; a header with neither is a group unless it holds a datatype.
bool Group::is_group_at(const FileContext& context, std::uint64_t address) {
  const auto header = context.get_or_parse_header(address);
  bool has_datatype = false;
  for (const auto& m : header->messages) {
    if (std::holds_alternative<messages::DataLayout>(m)) return false;
    if (std::holds_alternative<messages::LinkMessage>(m) || std::holds_alternative<messages::LinkInfoMessage>(m) ||
        std::holds_alternative<messages::GroupInfoMessage>(m) || std::holds_alternative<messages::SymbolTable>(m)) {
      return true;
    }
    has_datatype = has_datatype || std::holds_alternative<messages::DatatypeMessage>(m);
  }
  // A header with a datatype but no layout and no group message is a committed
  // datatype: not a group (and not a dataset either, so listings leave it out).
  return !has_datatype;
}

Group Group::child_group(const ChildEntry& child) const {
  return Group{child.name, file_context, child.address, root_address};
}

// The depth starts at 0 here, as in the other public lookups, so each call gets the full soft-link
// allowance.
Group Group::group(const std::string& child) const { return enter(child, 0); }

// Turns an Error from reading the header or opening the dataset into an empty result, which lets
// callers try something else or raise an error of their own.
std::optional<dataset::Dataset> Group::try_open_child_dataset(const std::shared_ptr<const FileContext>& context,
                                                              const ChildEntry& child) {
  try {
    const auto header = context->get_or_parse_header(child.address);
    return dataset::Dataset::open(context, child.name, child.address, header->messages);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// A name that is absent and a child that cannot be opened as a dataset give the same
// DatasetNotFound error.
dataset::Dataset Group::dataset(const std::string& child) const {
  if (const auto address = find_child(child, 0)) {
    if (auto opened = try_open_child_dataset(file_context, {child, *address})) return std::move(*opened);
  }
  throw Error::text(ErrorKind::DatasetNotFound, child);
}

std::vector<attribute_api::Attribute> Group::attributes() const {
  const auto header = file_context->get_or_parse_header(header_address);
  const auto messages = attribute_api::collect_attribute_messages_storage(
      header->messages, *file_context->storage, file_context->superblock.size_of_offsets,
      file_context->superblock.size_of_lengths);
  std::vector<attribute_api::Attribute> out;
  for (const auto& m : messages) out.push_back(attribute_api::attribute_from_message_storage(m, *file_context));
  return out;
}

// Goes through attributes(), so all attributes of the group are decoded before the names are
// compared. The first match is returned.
attribute_api::Attribute Group::attribute(const std::string& attribute_name) const {
  for (auto& a : attributes()) {
    if (a.name == attribute_name) return a;
  }
  throw Error::text(ErrorKind::AttributeNotFound, attribute_name);
}

// Sorts the resolved children into groups and datasets. A child known not to be a group that also
// does not open as a dataset is left out.
std::pair<std::vector<Group>, std::vector<dataset::Dataset>> Group::resolve_member_objects() const {
  std::pair<std::vector<Group>, std::vector<dataset::Dataset>> out;
  for (const auto& child : resolve_children_with_link_depth(0)) {
    // Has three states: group, not a group, and empty when the header could not be examined.
    std::optional<bool> is_group;
    try {
      is_group = is_group_at(*file_context, child.address);
    } catch (const Error&) {
    }
    if (is_group && *is_group) {
      out.first.push_back(child_group(child));
      continue;
    }
    if (auto opened = try_open_child_dataset(file_context, child)) {
      out.second.push_back(std::move(*opened));
    } else if (!is_group) {
      // The kind is unknown and opening failed too, so the child is listed as a group rather than
      // vanishing from the listing.
      out.first.push_back(child_group(child));
    }
  }
  return out;
}

}  // namespace stratafile::group
