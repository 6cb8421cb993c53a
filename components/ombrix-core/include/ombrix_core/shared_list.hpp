#pragma once
// A list of numbers that copies share. The fields of one grid each carry the
// grid's coordinates (and each map of it its projected coordinates): an hour of
// a 1799 x 1059 model holds dozens of them, and a copy of every list per field
// and per map drawn from it would be most of the memory the hour needs. A copy
// of a SharedList shares the list; a change made through one copy leaves the
// others as they were (it copies first when the list is shared). Reads are
// const only, so reading never copies.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace ombrix_core {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;

  SharedList() = default;
  SharedList(std::vector<T> values)  // NOLINT: a list is a list of numbers, as a vector was
      : list_(values.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(values))) {}
  SharedList(std::initializer_list<T> values) : SharedList(std::vector<T>(values)) {}
  template <class It>
  SharedList(It first, It last) : SharedList(std::vector<T>(first, last)) {}

  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return list_ ? list_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return (*list_)[i]; }
  const T& front() const { return list_->front(); }
  const T& back() const { return list_->back(); }
  std::span<const T> span() const { return {data(), size()}; }
  // The list as a vector, for what takes one; shares nothing.
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  // Whether both hold the very same list (so equal without comparing).
  bool shares(const SharedList& other) const { return list_ != nullptr && list_ == other.list_; }

  // How many SharedLists hold this very list (0 for an empty one).
  long holders() const { return list_.use_count(); }

  // The list to change in place: copied first when another SharedList holds it too.
  std::vector<T>& edit() {
    if (!list_) {
      list_ = std::make_shared<std::vector<T>>();
    } else if (list_.use_count() > 1) {
      list_ = std::make_shared<std::vector<T>>(*list_);
    }
    return *list_;
  }
  void push_back(T v) { edit().push_back(v); }
  void resize(std::size_t n, T v = T{}) { edit().resize(n, v); }
  void assign(std::size_t n, T v) { edit().assign(n, v); }
  void reserve(std::size_t n) { edit().reserve(n); }
  void clear() { list_.reset(); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.list_ == b.list_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<std::vector<T>> list_;
};

using SharedFloats = SharedList<float>;
using SharedDoubles = SharedList<double>;

}  // namespace ombrix_core
