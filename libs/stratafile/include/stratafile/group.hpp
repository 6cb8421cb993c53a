// Groups: listing links (old-style symbol tables, compact and dense links),
// following hard and soft links, opening children.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stratafile/attribute_api.hpp"
#include "stratafile/dataset.hpp"

namespace stratafile {
class FileContext;
}

namespace stratafile::group {

struct ChildEntry {
  std::string name;
  std::uint64_t address = 0;
};

// A link as listed, before soft links are followed.
struct LinkEntry {
  std::string name;
  std::optional<std::uint64_t> address;  // hard links
  std::string soft_path;                  // soft links
};

// The non-empty pieces of a slash-separated path.
std::vector<std::string> path_components(const std::string& path);

// Soft-link resolution refuses to start at this depth or deeper.
inline constexpr std::uint32_t kMaxSoftLinkDepth = 16;

class Group {
 public:
  std::string name;
  std::shared_ptr<const FileContext> file_context;
  std::uint64_t header_address = 0;
  std::uint64_t root_address = 0;

  Group group(const std::string& child) const;
  dataset::Dataset dataset(const std::string& child) const;
  std::vector<attribute_api::Attribute> attributes() const;
  attribute_api::Attribute attribute(const std::string& attribute_name) const;
  std::pair<std::vector<Group>, std::vector<dataset::Dataset>> resolve_member_objects() const;

  static bool is_group_at(const FileContext& file_context, std::uint64_t address);
  std::vector<ChildEntry> resolve_children_with_link_depth(std::uint32_t depth) const;
  std::uint64_t resolve_soft_link_depth(const std::string& path, std::uint32_t depth) const;
  static std::optional<dataset::Dataset> try_open_child_dataset(const std::shared_ptr<const FileContext>& file_context,
                                                                const ChildEntry& child);

 private:
  Group child_group(const ChildEntry& child) const;
  std::vector<LinkEntry> list_links() const;
  std::vector<LinkEntry> symbol_table_children(const messages::SymbolTable& table) const;
  std::vector<LinkEntry> dense_children(const messages::LinkInfoMessage& info) const;
  std::optional<std::uint64_t> resolve(const LinkEntry& link, std::uint32_t depth) const;
  std::optional<std::uint64_t> find_child(const std::string& name, std::uint32_t depth) const;
  Group enter(const std::string& component, std::uint32_t depth) const;
};

}  // namespace stratafile::group
