/*
 * Puts one interface over two back ends, a classic file or an Nc4File, and forwards each query to
 * the one held. Lookups search the full group tree and turn a null result into a not-found error.
 */
#include "varfile/nc_file.hpp"

#include <string>

#include "varfile/error.hpp"

namespace varfile {

// The format must be read before the move, so format_ has to be declared ahead of file_.
NcFile::NcFile(classic::ClassicFile classic) : format_(classic.format()), file_(std::move(classic)) {}

NcFile::NcFile(std::unique_ptr<nc4::Nc4File> nc4, NcFormat format) : format_(format), file_(std::move(nc4)) {}

const nc4::Nc4File* NcFile::nc4() const {
  const auto* held = std::get_if<std::unique_ptr<nc4::Nc4File>>(&file_);
  return held ? held->get() : nullptr;
}

const types::NcGroup& NcFile::root_group() const {
  if (const auto* c = classic()) return c->root_group();
  // The temporary shared pointer dies here, but the tree lives on in the Nc4File's cache, so the
  // reference lasts as long as that object.
  return *nc4()->metadata();
}

const types::NcGroup& NcFile::root_metadata() const {
  if (const auto* c = classic()) return c->root_group();
  return *nc4()->root_metadata();
}

const types::NcVariable& NcFile::variable(std::string_view path) const {
  const auto* found = root_group().variable(path);
  if (found == nullptr) throw error::Error::variable_not_found(std::string(path));
  return *found;
}

const types::NcAttribute& NcFile::global_attribute(std::string_view name) const {
  const auto* found = root_group().attribute(name);
  if (found == nullptr) throw error::Error::attribute_not_found(std::string(name));
  return *found;
}

NdArray<double> NcFile::read_variable_as_f64(std::string_view name) const {
  if (const auto* c = classic()) return c->read_variable_as_f64(name);
  return nc4()->read_variable_as_f64(name);
}

}  // namespace varfile
