/*
 * Opens a data file by its leading bytes, whatever its name, and looks up variables and global
 * attributes in it. Opening picks the classic or the HDF5 reader, then infers lengths for root
 * dimensions recorded as 0. The reader and those overrides are held by shared pointers, and a
 * Variable takes the reader pointer along, so it can outlive the File. Reader errors during
 * opening come out as varcask::Error, while a failed lookup gives an empty optional.
 */
#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "varcask/varcask.hpp"
#include "stratafile/error.hpp"
#include "stratafile/file.hpp"
#include "stratafile/storage.hpp"
#include "varfile/classic/classic_file.hpp"

namespace varcask {
namespace {

using varfile::NcFormat;
using ReaderError = varfile::error::Error;

constexpr std::array<std::uint8_t, 8> kHdf5Signature = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};

ReaderError os_error(int err) {
  return ReaderError::io(std::system_category().message(err) + fmt::format(" (os error {})", err));
}

// Up to the first 8 bytes of the file, read through the HDF5 reader's file storage, which opens
// regular files only: every road into a file starts here, so a FIFO or a device node named like
// a data file is refused before any reader opens it.
std::vector<std::uint8_t> read_magic(const std::string& path) {
  try {
    const auto storage = stratafile::storage::FileStorage::open(path);
    // A file shorter than 8 bytes is asked only for what it has; the caller judges the length.
    const auto head = storage->read_range(0, std::min<std::uint64_t>(storage->len(), 8));
    return {head.begin(), head.end()};
  } catch (const stratafile::error::Error& e) {
    using stratafile::error::ErrorKind;
    using stratafile::error::IoErrorKind;
    // Only an operating system error carries a code to format.
    if (e.kind() == ErrorKind::Io && e.io_kind() == IoErrorKind::Os) throw os_error(e.io_code().value());
    throw ReaderError::io(e.kind() == ErrorKind::Io ? e.text() : e.display());
  }
}

std::shared_ptr<const varfile::NcFile> open_reader(const std::string& path, const OpenOptions& options) {
  const auto head = read_magic(path);
  // The version byte at index 3 is read below, so shorter files stop here.
  if (head.size() < 4) throw ReaderError::invalid_magic();
  if (head[0] == 'C' && head[1] == 'D' && head[2] == 'F') {
    NcFormat format;
    // The version is a binary number, not a digit character: 'C' 'D' 'F' 1 is classic.
    switch (head[3]) {
      case 1: format = NcFormat::Classic; break;
      case 2: format = NcFormat::Offset64; break;
      case 5: format = NcFormat::Cdf5; break;
      default: throw ReaderError::unsupported_version(head[3]);
    }
    auto mapping = varfile::classic::Mapping::map_file(path);
    return std::make_shared<const varfile::NcFile>(varfile::classic::ClassicFile::from_mmap(std::move(mapping), format));
  }
  // Without the length test, a 4-byte file holding just the start of the signature would match.
  if (head.size() == 8 && std::equal(head.begin(), head.end(), kHdf5Signature.begin())) {
    stratafile::OpenOptions hdf5_options;
    hdf5_options.chunk_cache_bytes = options.chunk_cache_bytes;
    hdf5_options.chunk_cache_slots = options.chunk_cache_slots;
    hdf5_options.filter_registry = options.filter_registry;
    try {
      auto file = std::make_unique<varfile::nc4::Nc4File>(stratafile::Hdf5File::open_with_options(path, hdf5_options),
                                                          options.lossy);
      // The format has to be asked for before file is moved into the NcFile.
      const auto format = file->is_classic_model() ? NcFormat::Nc4Classic : NcFormat::Nc4;
      return std::make_shared<const varfile::NcFile>(std::move(file), format);
    } catch (const stratafile::error::Error& e) {
      // Converted because open_with_options catches only the reader's error type.
      throw ReaderError::hdf5(e.display());
    }
  }
  throw ReaderError::invalid_magic();
}

}  // namespace

File::File(std::string path, std::shared_ptr<const varfile::NcFile> file, std::shared_ptr<const OverrideMap> overrides)
    : path_(std::move(path)), file_(std::move(file)), overrides_(std::move(overrides)) {}

File File::open_with_options(const std::string& path, OpenOptions options) {
  try {
    auto file = open_reader(path, options);
    // This reads data through the reader, so it comes before file is moved away.
    auto overrides = std::make_shared<const OverrideMap>(infer_dimension_overrides(*file));
    return File(path, std::move(file), std::move(overrides));
  } catch (const varfile::error::Error& e) {
    throw varcask::Error::netcdf(e);
  }
}

std::optional<Variable> File::variable(std::string_view name) const {
  try {
    const auto& found = file_->variable(name);
    // The variable's path without empty parts, from which its values are read.
    std::string path;
    // The last part ends at name.size(), which sets start one past it and ends the loop.
    // "/grp//v/" becomes "grp/v".
    for (std::size_t start = 0; start <= name.size();) {
      const auto slash = std::min(name.find('/', start), name.size());
      const auto part = name.substr(start, slash - start);
      start = slash + 1;
      if (part.empty()) continue;
      if (!path.empty()) path += '/';
      path += part;
    }
    // Any failure, also metadata that cannot be built in strict mode, looks like a missing
    // variable to the caller.
    return Variable::try_from_reader(file_, *overrides_, found, path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Attribute> File::attribute(std::string_view name) const {
  try {
    const auto& attr = file_->global_attribute(name);
    return Attribute{attr.name, AttributeValue{attr.value}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace varcask
