#pragma once
// What the maps of one scan share. A batch draws many maps of one domain from the same channel
// files: every channel is decoded once (over the union of the windows its maps read), every grid's
// map view, latitude/longitude mesh and projected coordinates are made once, and both are dropped
// as soon as no later map of the batch needs them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_products/lightning.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_products/satellite/rgb.hpp"

namespace ombrix_products::satellite::render {

// The two map frames: a single channel's map carries a colour bar, a composite's does not.
enum class MapFrame : std::uint8_t { Band, Composite };

// One channel read onto the map view of a reference channel's grid.
struct ChannelRead {
  std::filesystem::path reference;
  MapFrame frame = MapFrame::Band;
  std::filesystem::path channel;
  std::string variable = "CMI";
};

// The reads of one map.
std::vector<ChannelRead> band_reads(const std::filesystem::path& path, const std::string& variable = "CMI");
std::vector<ChannelRead> composite_reads(rgb::GoesAbiRgbCompositeStyle style,
                                         const std::map<std::uint8_t, std::filesystem::path>& channel_paths);

class SceneReuse {
 public:
  // The domain and canvas every map drawn through this object shares.
  SceneReuse(const MapBounds& bounds, std::uint32_t width, std::uint32_t height);
  ~SceneReuse();
  SceneReuse(const SceneReuse&) = delete;
  SceneReuse& operator=(const SceneReuse&) = delete;

  // Announces the reads of one later map, so that a channel is decoded once over every window it
  // will be read in, and kept until its last read is finished. Throws what reading the scenes
  // or choosing the views throws; nothing is recorded then.
  void expect(const std::vector<ChannelRead>& reads);
  // The map of these reads is drawn: what no announced map still needs is dropped.
  void finish(const std::vector<ChannelRead>& reads);

  struct Grid {
    const abi::GoesAbiScene* scene = nullptr;
    GoesAbiMapView view;
    double aspect = 1.0;
    double centre_lon = 0.0;
  };
  struct Mesh {
    std::vector<float> lat, lon;  // at the view's kept points
    ombrix_render::projected_map::ProjectedMap map;
  };

  // Throws ProductsError when a map of other bounds or size is drawn through this object.
  void check_frame(const MapBounds& bounds, std::uint32_t width, std::uint32_t height) const;

  const abi::GoesAbiScene& scene(const std::filesystem::path& path);
  // The view of the reference channel's grid in this frame. Throws the view's errors.
  const Grid& grid(const std::filesystem::path& reference, MapFrame frame);
  // The grid's mesh and projected coordinates.
  const Mesh& mesh(const std::filesystem::path& reference, MapFrame frame);
  // A channel's values at the kept points of the view (bilinear on another grid, NaN where the
  // channel's scan does not reach), and the variable's units.
  std::vector<float> values(const ChannelRead& read, std::optional<std::string>* units = nullptr);

  // Channel windows decoded so far (for tests and benchmarks).
  std::size_t decodes() const { return decodes_; }

  // The flashes of the GLM files drawn over a map (lightning::collect_glm_files), a file that
  // fails to read noted as a channel file is.
  lightning::CollectedGlmFlashes glm_flashes(const std::vector<std::filesystem::path>& files,
                                             const std::filesystem::path& origin);

  // The channel or GLM file whose reading failed last, forgotten once taken: a call that threw may
  // have met a damaged file rather than a fault of the map.
  std::optional<std::filesystem::path> take_unreadable();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t decodes_ = 0;
};

// The builders drawing through a batch's shared reads.
MapRenderRequest build_goes_abi_band_render_request(const GoesAbiBandMapRequest& request, SceneReuse& reuse);

}  // namespace ombrix_products::satellite::render

namespace ombrix_products::satellite::rgb {

MapRenderRequest build_goes_abi_rgb_composite_render_request(const GoesAbiRgbCompositeRequest& request,
                                                             render::SceneReuse& reuse);

}  // namespace ombrix_products::satellite::rgb
