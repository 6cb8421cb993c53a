#pragma once
// A list of floats that copies share. The fields of one grid each carry the
// grid's coordinates: an hour of a 1799 x 1059 model holds dozens of them, and
// a copy of every list per field (and per map drawn from it) would be most of
// the memory the hour needs. A copy of a SharedFloats shares the list; a change
// made through one copy leaves the others as they were (it copies first when
// the list is shared). Reads are const only, so reading never copies.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace ombrix_core {

class SharedFloats {
 public:
  using value_type = float;
  using size_type = std::size_t;
  using const_iterator = const float*;
  using iterator = const float*;

  SharedFloats() = default;
  SharedFloats(std::vector<float> values)  // NOLINT: a list is a list of floats, as a vector was
      : list_(values.empty() ? nullptr : std::make_shared<std::vector<float>>(std::move(values))) {}
  SharedFloats(std::initializer_list<float> values) : SharedFloats(std::vector<float>(values)) {}
  template <class It>
  SharedFloats(It first, It last) : SharedFloats(std::vector<float>(first, last)) {}

  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const float* data() const { return list_ ? list_->data() : nullptr; }
  const float* begin() const { return data(); }
  const float* end() const { return data() + size(); }
  const float& operator[](std::size_t i) const { return (*list_)[i]; }
  const float& front() const { return list_->front(); }
  const float& back() const { return list_->back(); }
  std::span<const float> span() const { return {data(), size()}; }
  // The list as a vector, for what takes one; shares nothing.
  std::vector<float> to_vector() const { return std::vector<float>(begin(), end()); }

  // Whether both hold the very same list (so equal without comparing).
  bool shares(const SharedFloats& other) const { return list_ != nullptr && list_ == other.list_; }

  // The list to change in place: copied first when another SharedFloats holds it too.
  std::vector<float>& edit() {
    if (!list_) {
      list_ = std::make_shared<std::vector<float>>();
    } else if (list_.use_count() > 1) {
      list_ = std::make_shared<std::vector<float>>(*list_);
    }
    return *list_;
  }
  void push_back(float v) { edit().push_back(v); }
  void resize(std::size_t n, float v = 0.0f) { edit().resize(n, v); }
  void assign(std::size_t n, float v) { edit().assign(n, v); }
  void reserve(std::size_t n) { edit().reserve(n); }
  void clear() { list_.reset(); }

  friend bool operator==(const SharedFloats& a, const SharedFloats& b) {
    return a.list_ == b.list_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<std::vector<float>> list_;
};

}  // namespace ombrix_core
