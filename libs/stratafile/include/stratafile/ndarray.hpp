// A dense n-dimensional array of dynamic rank, row-major (last axis fastest).
#pragma once

#include <cstddef>
#include <vector>

namespace stratafile {

template <class T>
struct NdArray {
  std::vector<std::size_t> shape;  // empty: rank 0, one element
  std::vector<T> data;

  std::size_t ndim() const { return shape.size(); }
  std::size_t size() const { return data.size(); }
  const T& operator[](std::size_t i) const { return data[i]; }
};

}  // namespace stratafile
