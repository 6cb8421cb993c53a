#include <algorithm>

#include "varcask/varcask.hpp"

namespace varcask {
namespace {

using varfile::types::NcGroup;
using varfile::types::NcType;

struct Candidate {
  std::uint64_t cost;
  std::size_t axis;
  std::string name;
};

// Variables on the dimension, cheapest first: cost is the product of the other
// axes (sizes 0 and 1 count as 1), so the fewest values per step are read first.
std::vector<Candidate> candidates_for(const NcGroup& root, const std::string& dim_name) {
  std::vector<Candidate> out;
  for (const auto& var : root.variables) {
    if (var.name == dim_name || var.dtype.kind == NcType::Kind::Char || var.dtype.kind == NcType::Kind::String) continue;
    const auto axis_it = std::find_if(var.dimensions.begin(), var.dimensions.end(),
                                      [&](const auto& d) { return d.name == dim_name; });
    if (axis_it == var.dimensions.end()) continue;
    const auto axis = static_cast<std::size_t>(axis_it - var.dimensions.begin());
    std::uint64_t cost = 1;
    for (std::size_t i = 0; i < var.dimensions.size(); ++i) {
      if (i == axis) continue;
      const std::uint64_t size = std::max<std::uint64_t>(var.dimensions[i].size, 1);
      if (__builtin_mul_overflow(cost, size, &cost)) cost = ~std::uint64_t{0};
    }
    out.push_back({cost, axis, var.name});
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
  return out;
}

}  // namespace

OverrideMap infer_dimension_overrides(const varfile::NcFile& file) {
  OverrideMap overrides;
  const NcGroup* root_ptr = nullptr;
  try {
    root_ptr = &file.root_metadata();
  } catch (const std::exception&) {
    return overrides;  // unbuildable NetCDF-4 metadata: later lookups fail on their own
  }
  const NcGroup& root = *root_ptr;
  for (const auto& dim : root.dimensions) {
    if (dim.size != 0) continue;
    for (const auto& candidate : candidates_for(root, dim.name)) {
      try {
        const auto array = file.read_variable_as_f64(candidate.name);
        if (array.shape.size() > candidate.axis && array.shape[candidate.axis] != 0) {
          overrides.emplace(dim.name, array.shape[candidate.axis]);
          break;
        }
      } catch (const std::exception&) {
        // A variable that cannot be read gives no answer; try the next one.
      }
    }
  }
  return overrides;
}

}  // namespace varcask
