// Opening a dataset record, its per-path template, the fill-value buffer and attributes.
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"

namespace stratafile::dataset {
namespace {

// Builds a Dataset from the messages of an object header, and rebuilds one from a stored template
// without parsing again. Dataset::open takes the last message of each kind, settles the chunk
// dimensions and the fill value, and creates empty memos. DatasetTemplate::from keeps the parsed
// parts together with pointers to those memos, so datasets made by instantiate share what an
// earlier one has collected. The chunk cache and filter registry are not in the template; they
// come from the FileContext handed in. ChunkEntryCache, which keeps recently used chunk lists, is
// implemented here too.
template <class T>
const T* last_of(const std::vector<messages::HdfMessage>& all) {
  const T* found = nullptr;
  for (const auto& m : all) {
    if (const auto* p = std::get_if<T>(&m)) found = p;
  }
  return found;
}

// Versions 4 and 5 keep the element size as a last chunk dimension.
void drop_element_size_dimension(messages::DataLayout& layout, std::size_t rank) {
  auto* chunked = std::get_if<messages::layout::Chunked>(&layout.value);
  // The extra dimension is recognised by count alone: for rank 2, {64, 64, 4} becomes {64, 64},
  // and 4 becomes the element size unless one is already set. Dimensions that match the rank stay
  // untouched.
  if (!chunked || chunked->chunk_dims.size() != rank + 1) return;
  const std::uint32_t last = chunked->chunk_dims.back();
  chunked->chunk_dims.pop_back();
  if (chunked->element_size == 0) chunked->element_size = last;
}

bool holds_one_element(const messages::DataspaceMessage& space) {
  // Without dimensions only a scalar space has an element; other kinds have none.
  if (space.dims.empty()) return space.kind == messages::DataspaceKind::Scalar;
  std::uint64_t n = 1;
  for (auto d : space.dims) n *= d;
  return n == 1;
}

// The fill-value message with bytes, else a one-element "_FillValue" attribute.
std::optional<messages::FillValueMessage> choose_fill(const messages::FillValueMessage* message,
                                                      const std::vector<messages::AttributeMessage>& attributes) {
  // A message without bytes does not end the search; the attribute can still supply the value.
  if (message && message->value) return *message;
  for (const auto& a : attributes) {
    // The first matching attribute decides, even with no raw data: the result is then marked as
    // not defined and has no value.
    if (a.name != "_FillValue" || !holds_one_element(a.dataspace)) continue;
    messages::FillValueMessage fill;
    fill.defined = !a.raw_data.empty();
    if (!a.raw_data.empty()) fill.value = a.raw_data;
    return fill;
  }
  return std::nullopt;
}

}  // namespace

Dataset Dataset::open(std::shared_ptr<const FileContext> context, std::string name, std::uint64_t header_address,
                      const std::vector<messages::HdfMessage>& all) {
  const auto* space = last_of<messages::DataspaceMessage>(all);
  const auto* type = last_of<messages::DatatypeMessage>(all);
  const auto* layout = last_of<messages::DataLayout>(all);
  // These three are required; a missing filter pipeline or fill value just leaves its field empty.
  if (!space || !type || !layout) throw Error::text(ErrorKind::DatasetNotFound, name);
  Dataset d;
  d.attribute_messages = attribute_api::collect_attribute_messages_storage(
      all, *context->storage, context->superblock.size_of_offsets, context->superblock.size_of_lengths);
  d.name = std::move(name);
  d.dataspace = *space;
  d.datatype = type->datatype;
  d.layout = *layout;
  // Needs the dataspace set above, since the rank decides whether a dimension is dropped. Implicit
  // chunk sizes and strides rely on this having run.
  drop_element_size_dimension(d.layout, d.dataspace.dims.size());
  d.fill_value = choose_fill(last_of<messages::FillValueMessage>(all), d.attribute_messages);
  if (const auto* pipeline = last_of<messages::FilterPipelineMessage>(all)) d.filter_pipeline = *pipeline;
  d.chunk_cache = context->chunk_cache;
  d.filter_registry = context->filter_registry;
  d.chunk_entry_cache = std::make_shared<ChunkEntryCache>();
  d.all_chunk_entries = std::make_shared<OnceCell<EntryList>>();
  d.raw_data_cache = std::make_shared<OnceCell<std::vector<std::uint8_t>>>();
  d.header_address = header_address;
  // Moved last, because the lines above still read from context.
  d.file_context = std::move(context);
  return d;
}

// Copies the memo pointers, not their contents, so lists and raw bytes gathered later through one
// dataset are seen by its siblings.
DatasetTemplate DatasetTemplate::from(const Dataset& d) {
  return {d.name,           d.dataspace,         d.datatype,          d.layout,
          d.fill_value,     d.filter_pipeline,   d.attribute_messages, d.header_address,
          d.chunk_entry_cache, d.all_chunk_entries, d.raw_data_cache};
}

Dataset DatasetTemplate::instantiate(std::shared_ptr<const FileContext> context) const {
  Dataset d;
  d.name = name;
  d.dataspace = dataspace;
  d.datatype = datatype;
  d.layout = layout;
  d.fill_value = fill_value;
  d.filter_pipeline = filter_pipeline;
  d.attribute_messages = attribute_messages;
  d.chunk_cache = context->chunk_cache;
  d.filter_registry = context->filter_registry;
  d.chunk_entry_cache = chunk_entry_cache;
  d.all_chunk_entries = all_chunk_entries;
  d.raw_data_cache = raw_data_cache;
  d.header_address = header_address;
  d.file_context = std::move(context);
  return d;
}

std::vector<std::uint8_t> Dataset::make_output_buffer(std::size_t size_bytes) const {
  std::vector<std::uint8_t> out(size_bytes, 0);
  // An empty fill value has to leave here: the loop below advances by its size and would not end.
  if (!fill_value || !fill_value->value || fill_value->value->empty()) return out;
  const auto& fill = *fill_value->value;
  // Writes whole copies only. A 4-byte fill in a 10-byte buffer lands at 0 and 4, and bytes 8 and
  // 9 stay zero.
  for (std::size_t at = 0; at + fill.size() <= size_bytes; at += fill.size()) {
    std::copy(fill.begin(), fill.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

std::vector<attribute_api::Attribute> Dataset::attributes() const {
  std::vector<attribute_api::Attribute> out;
  for (const auto& m : attribute_messages) out.push_back(attribute_from_message_storage(m, *file_context));
  return out;
}

std::uint64_t Dataset::element_count() const {
  if (dataspace.dims.empty()) return dataspace.kind == messages::DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t n = 1;
  for (auto d : dataspace.dims) n *= d;
  return n;
}

std::shared_ptr<const EntryList> ChunkEntryCache::lookup(const ChunkEntryCacheKey& key) {
  std::lock_guard held(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Moves the hit to the front without copying it, which keeps the list ordered from most to
      // least recently used. A hit therefore changes the list and needs the mutex as much as put
      // does.
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
  }
  return nullptr;
}

void ChunkEntryCache::put(const ChunkEntryCacheKey& key, std::shared_ptr<const EntryList> list) {
  std::lock_guard held(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      it->second = std::move(list);
      entries_.splice(entries_.begin(), entries_, it);
      return;
    }
  }
  // Only a new key can evict, and the back holds the entry unused for longest.
  if (entries_.size() >= kCapacity) entries_.pop_back();
  entries_.emplace_front(key, std::move(list));
}

std::uint64_t linear_element_offset(std::span<const std::uint64_t> coordinates, std::span<const std::size_t> strides) {
  std::uint64_t sum = 0;
  // Coordinates {2, 3} with strides {10, 1} give 2 * 10 + 3 = 23; surplus entries in the longer
  // span are ignored.
  for (std::size_t i = 0; i < coordinates.size() && i < strides.size(); ++i) sum += coordinates[i] * strides[i];
  return sum;
}

}  // namespace stratafile::dataset
