// The process-wide map of warmed point time-series grid stores, shared by the warm and
// sample entries of every Python thread. A call that fails while holding the lock leaves the
// map marked broken: every later call then refuses it rather than trusting a half-done change.
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {

class PointStoreRegistry::Guard {
 public:
  explicit Guard(PointStoreRegistry& registry)
      : registry_(registry), lock_(registry.mutex_), exceptions_(std::uncaught_exceptions()) {
    if (registry_.poisoned_) throw PythonError::runtime_error("point store lock poisoned");
  }
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_ && !leaving_by_refusal_) registry_.poisoned_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // A refusal that leaves the map untouched does not break the lock.
  [[noreturn]] void refuse(std::string message) {
    leaving_by_refusal_ = true;
    throw PythonError::runtime_error(std::move(message));
  }

 private:
  PointStoreRegistry& registry_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
  bool leaving_by_refusal_ = false;
};

void PointStoreRegistry::insert(std::string id, Store store) {
  Guard guard(*this);
  Store replaced;  // released after the lock, with the guard's scope
  auto [it, added] = stores_.try_emplace(std::move(id), store);
  if (!added) {
    replaced = std::move(it->second);
    it->second = std::move(store);
  }
}

PointStoreRegistry::Store PointStoreRegistry::get(const std::string& id) {
  Guard guard(*this);
  const auto found = stores_.find(id);
  if (found == stores_.end()) guard.refuse(fmt::format("point timeseries store '{}' is not warmed", id));
  return found->second;
}

PointStoreRegistry::Store PointStoreRegistry::only() {
  Guard guard(*this);
  if (stores_.empty()) guard.refuse("no point timeseries store is warmed");
  if (stores_.size() > 1) {
    std::vector<std::string> ids;
    for (const auto& entry : stores_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    guard.refuse(fmt::format("{} point timeseries stores are warmed; name one with store_id: {}", ids.size(),
                             fmt::join(ids, ", ")));
  }
  return stores_.begin()->second;
}

PointStoreRegistry& POINT_TIMESERIES_GRID_STORES() {
  static PointStoreRegistry registry;
  return registry;
}

}  // namespace ombrix_python
