// The root group and datasets by path, with the per-path template memo.
#include "error/texts.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"
#include "stratafile/group.hpp"

namespace stratafile {

// A miss yields null rather than an error, which lets the caller fall through to a full lookup.
std::shared_ptr<const dataset::DatasetTemplate> FileContext::find_template(const std::string& key) const {
  std::lock_guard held(template_mutex_);
  const auto found = template_cache_.find(key);
  return found == template_cache_.end() ? nullptr : found->second;
}

void FileContext::put_template(const std::string& key, std::shared_ptr<const dataset::DatasetTemplate> entry) const {
  std::lock_guard held(template_mutex_);
  template_cache_[key] = std::move(entry);
}

// Before superblock version 2 the root is reached through its symbol table entry, so a missing
// entry is an error there and not in later versions.
group::Group Hdf5File::root_group() const {
  const auto& sb = context_->superblock;
  if (!sb.root_symbol_table_entry && sb.version < 2) throw Error::invalid_data(error::text::kNoRootGroup);
  const std::uint64_t root = sb.root_address();
  return group::Group{"/", context_, root, root};
}

// The key is rebuilt from the components, so parts "a" and "b" give "/a/b", and spellings that
// split alike share one template.
dataset::Dataset Hdf5File::dataset(const std::string& path) const {
  const auto parts = group::path_components(path);
  if (parts.empty()) throw Error::text(ErrorKind::DatasetNotFound, path).with_context(path);
  std::string key;
  for (const auto& p : parts) key += "/" + p;
  if (auto memo = context_->find_template(key)) return memo->instantiate(context_);
  group::Group at = root_group();
  try {
    // Stops one short of the end: the last component is opened as a dataset, and a single
    // component leaves the root group in place.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) at = at.group(parts[i]);
    auto opened = at.dataset(parts.back());
    // Reached only after a successful open, so a failed path is never memoized.
    context_->put_template(key, std::make_shared<const dataset::DatasetTemplate>(dataset::DatasetTemplate::from(opened)));
    return opened;
  } catch (const Error& e) {
    throw e.with_context(path);
  }
}

}  // namespace stratafile
