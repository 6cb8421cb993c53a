#pragma once

// Everything one derived batch needs: one model run, one forecast hour, one map domain.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombrix_core/ids.hpp"
#include "ombrix_io/archive_access.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/derived/routes.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::derived {

// Read, never changed, by every step of the batch.
struct DerivedBatchRequest {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;  // absent: the newest run that has the forecast hour
  std::uint16_t forecast_hour = 0;
  std::optional<ombrix_core::SourceId> source;  // absent: any source in registry order
  shared_context::DomainSpec domain;
  std::vector<std::string> recipe_slugs;  // as the user wrote them
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  bool use_cache = true;
  ProductSourceMode source_mode = ProductSourceMode::Canonical;
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  ombrix_render::render::PngCompressionMode png_compression = ombrix_render::render::PngCompressionMode::Default;
  bool allow_large_heavy_domain = false;  // lifts the cell limit of the heavy-domain guard
  std::uint8_t contour_mode = 0;          // 3: filled bands drawn as projected polygons
  std::uint64_t contour_densify_factor = 1;
  std::optional<places::PlaceLabelOverlay> place_label_overlay;
  std::optional<custom_poi::CustomPoiOverlay> custom_pois;
  // Render threads of the batch; absent: OMBRIX_RENDER_THREADS, else half the processors.
  std::optional<std::size_t> render_threads;
  // The frames of the domain, shared with the other lanes drawing it; absent: the batch fits its own.
  std::shared_ptr<ombrix_render::projected_map::FrameStore> frames;
  // The clients and limits of the call's downloads and probes, with its record of the archive
  // hosts that stalled; copies of the request share them.
  ombrix_io::ArchiveAccess archive;
};

}  // namespace ombrix_products::derived
