#pragma once
// A value or an error, returned by the library's fallible operations: the
// same small type the entraining-CAPE library uses.
#include "plumera/result.hpp"

namespace sondrix {

template <class T, class E>
using Result = plumera::Result<T, E>;

}  // namespace sondrix
