// The zero-filled output of a decoder whose size comes from the file.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters {

// A size the machine cannot provide fails as a filter error, not as an abort.
inline Bytes allocate_output(std::size_t size) {
  try {
    return Bytes(size, 0);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  throw Error::text(ErrorKind::FilterError, fmt::format(fmt::runtime(error::text::kOutputAllocation), size));
}

}  // namespace stratafile::filters
