#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ombrix_products::publication_provenance {

// Runs the program (found on PATH) with the arguments and returns the first
// `max_kept` bytes of its standard output; nothing when it cannot be started or
// exits unsuccessfully. The child reads /dev/null, its standard error is
// discarded, and git is told not to take optional locks: a provenance capture
// only reads, and concurrent captures must not collide on the index lock.
std::optional<std::string> run_capturing_stdout(const std::vector<std::string>& argv, std::size_t max_kept);

}  // namespace ombrix_products::publication_provenance
