#pragma once

#include <cstddef>
#include <vector>

namespace varfile {

// A dense n-dimensional array: axis lengths slowest first and the values in
// row-major order (last axis fastest). A scalar has an empty shape and one value.
template <typename T>
struct NdArray {
  std::vector<std::size_t> shape;
  std::vector<T> values;
};

}  // namespace varfile
