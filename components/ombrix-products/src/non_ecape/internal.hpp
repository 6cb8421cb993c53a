#pragma once
// Helpers shared by the hour runner's sources.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "ombrix_products/error.hpp"

#include "ombrix_products/derived/batch_request.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_products/non_ecape/hour.hpp"

namespace ombrix_products::non_ecape {

using Clock = std::chrono::steady_clock;

inline Millis ms_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms > 0 ? static_cast<Millis>(ms) : 0;
}

// The folder with every missing parent; the operating system's failure as ProductsError (Io).
inline void create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ProductsError::io(folder.string() + ": " + error.message());
}

// The direct request of one domain, writing into `out_dir`.
direct::DirectBatchRequest direct_request_for(const NonEcapeMultiDomainRequest& request,
                                              const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                              const std::filesystem::path& out_dir);

// The derived request of one domain, writing into `out_dir`.
derived::DerivedBatchRequest derived_request_for(const NonEcapeMultiDomainRequest& request,
                                                const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                                const std::filesystem::path& out_dir);

}  // namespace ombrix_products::non_ecape
