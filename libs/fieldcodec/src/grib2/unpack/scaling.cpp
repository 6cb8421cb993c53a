// The GRIB2 scaling of packed integers.
#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {

std::vector<double> apply_scaling(std::span<const std::int64_t> integers, const DataRepresentation& dr) {
  const Scaling scale(dr);
  std::vector<double> values(integers.size());
  for (std::size_t i = 0; i < integers.size(); ++i) values[i] = scale(integers[i]);
  return values;
}

}  // namespace fieldcodec::grib2::unpack
