// Feeds arbitrary grids, values and levels (NaN, infinities, huge and tiny
// numbers, repeated points) through both drivers; they must never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ombrix_contour/engine.hpp"
#include "ombrix_contour/error.hpp"

namespace oc = ombrix_contour;

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  bool take(void* out, std::size_t n) {
    if (size < n) return false;
    std::memcpy(out, data, n);
    data += n;
    size -= n;
    return true;
  }
  double number() {
    double v = 0;
    take(&v, sizeof v);
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::uint8_t shape[3] = {};
  if (!in.take(shape, sizeof shape)) return 0;
  const std::size_t nx = shape[0] % 9;
  const std::size_t ny = shape[1] % 9;
  std::vector<double> levels(shape[2] % 6);
  for (double& level : levels) level = in.number();
  std::vector<oc::Point2> points(nx * ny);
  std::vector<double> values(nx * ny);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {in.number(), in.number()};
  for (double& v : values) v = in.number();

  // The drivers take unchecked fields too; they must cope with either.
  const oc::ScalarField2D raw{{points, nx, ny}, values};
  const oc::ContourEngine engine;
  engine.extract_isolines(raw, levels);
  try {
    engine.extract_filled_bands(raw, oc::LevelBins::with_extend(levels, oc::ExtendMode::Both));
  } catch (const oc::ContourError&) {
  }
  try {
    const auto field = oc::ScalarField2D::create(oc::ProjectedGrid::create(points, nx, ny), values);
    engine.extract_isolines(field, oc::ContourLevels::create(levels).levels);
  } catch (const oc::ContourError&) {
  }
  return 0;
}
