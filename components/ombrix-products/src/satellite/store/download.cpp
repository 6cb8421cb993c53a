#include <array>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "ombrix_core/atomic_file.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/store.hpp"
#include "satellite/store/requests.hpp"
#include "satellite/store/texts.hpp"

namespace ombrix_products::satellite::batch {

namespace fs = std::filesystem;
namespace client = aero_core::download::client;

namespace {

constexpr std::uint64_t kSlackBytes = 16'777'216;
constexpr std::uint64_t kSmallestCeiling = 33'554'432;

ProductsError io_error(const fs::path& path, const std::error_code& ec) {
  return ProductsError::io(fmt::format(fmt::runtime(text::kStoreFailed), path.string(), ec.message()));
}

// The larger of the listed size plus 16 MiB (saturating) and 32 MiB: room for an object that grew
// since it was listed, never an unbounded body.
std::uint64_t body_ceiling(std::uint64_t listed) {
  const std::uint64_t grown =
      listed > std::numeric_limits<std::uint64_t>::max() - kSlackBytes ? std::numeric_limits<std::uint64_t>::max()
                                                                       : listed + kSlackBytes;
  return std::max(grown, kSmallestCeiling);
}

// NetCDF classic (CDF-1, -2, -5) or HDF5, which every GOES-R file is.
bool has_netcdf_signature(std::span<const char> head) {
  constexpr std::string_view kHdf5 = "\x89HDF\r\n\x1a\n";
  const std::string_view text(head.data(), head.size());
  return text.starts_with(kHdf5) || text.starts_with(std::string_view("CDF\x01", 4)) ||
         text.starts_with(std::string_view("CDF\x02", 4)) || text.starts_with(std::string_view("CDF\x05", 4));
}

// A cached file is worth reusing only when it can be opened and read and, for a NetCDF object,
// starts like one; anything else would fail the reader later with no way back.
bool cached_file_readable(const fs::path& path, std::string_view key, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<char, 8> head{};
  const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(length, head.size()));
  if (!in.read(head.data(), wanted)) return false;
  if (key.ends_with(".nc") && length >= head.size()) return has_netcdf_signature(head);
  return true;
}

void check_key(std::string_view key) {
  if (!is_safe_object_key(key)) throw ProductsError::other(fmt::format(fmt::runtime(text::kUnsafeKey), printable_key(key)));
}

// Hands the body to the temporary file, refusing once the file cannot be written.
class FileSink final : public client::BodySink {
 public:
  explicit FileSink(ombrix_core::files::AtomicFileWriter& writer) : writer_(writer) {}
  bool write(std::span<const std::uint8_t> bytes) override { return !writer_.write(bytes); }

 private:
  ombrix_core::files::AtomicFileWriter& writer_;
};

// Streams the object into the writer's temporary file, from the start again whenever the
// transfer breaks off after its headers.
void stream_object(const ArchiveAgent& agent, const std::string& url, std::uint64_t ceiling,
                   ombrix_core::files::AtomicFileWriter& writer) {
  FileSink sink(writer);
  client::RequestOptions request;
  request.body_limit = ceiling;
  request.body_sink = &sink;
  get_whole_body(
      agent, url, request,
      [&] {
        if (const auto ec = writer.restart()) throw io_error(url, ec);
      },
      [&] {
        if (const auto ec = writer.error()) throw io_error(url, ec);
      });
}

}  // namespace

bool is_safe_object_key(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  for (const char c : key) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == '/';
    if (!allowed) return false;
  }
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t slash = std::min(key.find('/', start), key.size());
    const std::string_view component = key.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = slash + 1;
  }
  return true;
}

fs::path cached_object_path(const fs::path& cache_dir, std::string_view bucket, std::string_view key) {
  check_key(key);
  // The bucket is configuration, but it is a folder name all the same.
  if (!is_safe_object_key(bucket) || bucket.find('/') != std::string_view::npos) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kUnsafeKey), printable_key(bucket)));
  }
  return cache_dir / "satellite" / fs::path(bucket) / fs::path(key);
}

DownloadedObject download_object_to_path(const ArchiveAgent& agent, std::string_view bucket, const fs::path& path,
                                         const S3Object& object, bool use_cache) {
  check_key(object.key);
  DownloadedObject result{object.key, object.size_bytes, object.last_modified, path, false};
  std::error_code ec;
  if (use_cache && fs::exists(path, ec)) {
    const std::uint64_t length = fs::file_size(path, ec);
    if (ec) throw io_error(path, ec);
    if (length == object.size_bytes) {
      if (cached_file_readable(path, object.key, length)) {
        result.cache_hit = true;
        return result;
      }
      ombrix_io::cache::quarantine_cache_paths({path}, "satellite_signature_mismatch");
    }
  }
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw io_error(path.parent_path(), ec);
  }
  ombrix_core::files::AtomicFileWriter writer(path, ombrix_core::files::FolderCreation::RequireExisting);
  if (writer.error()) throw io_error(path, writer.error());
  const std::string url = fmt::format("{}/{}", bucket_endpoint(agent, bucket), percent_encode(object.key));
  stream_object(agent, url, body_ceiling(object.size_bytes), writer);
  // Dropping the writer removes the temporary file: a short or long body never reaches the path.
  if (object.size_bytes != 0 && writer.size() != object.size_bytes) {
    throw ProductsError::other(
        fmt::format(fmt::runtime(text::kByteCountMismatch), object.key, object.size_bytes, writer.size()));
  }
  if (const auto commit_error = writer.commit()) throw io_error(path, commit_error);
  return result;
}

DownloadedObject download_again(const ArchiveAgent& agent, std::string_view bucket, const DownloadedObject& unreadable) {
  ombrix_io::cache::quarantine_cache_paths({unreadable.local_path}, "satellite_read_error");
  const S3Object object{unreadable.key, unreadable.size_bytes, unreadable.last_modified};
  return download_object_to_path(agent, bucket, unreadable.local_path, object, false);
}

std::map<std::uint8_t, DownloadedObject> download_abi_channels(const ArchiveAgent& agent, std::string_view bucket,
                                                               const fs::path& cache_dir,
                                                               const std::map<std::uint8_t, S3Object>& objects,
                                                               std::span<const std::uint8_t> channels, bool use_cache) {
  std::map<std::uint8_t, DownloadedObject> out;
  for (const std::uint8_t channel : channels) {
    const auto found = objects.find(channel);
    if (found == objects.end()) throw ProductsError::other(fmt::format(fmt::runtime(text::kMissingChannel), channel));
    const fs::path path = cached_object_path(cache_dir, bucket, found->second.key);
    out.insert_or_assign(channel, download_object_to_path(agent, bucket, path, found->second, use_cache));
  }
  return out;
}

}  // namespace ombrix_products::satellite::batch
