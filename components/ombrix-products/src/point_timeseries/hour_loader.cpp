// One forecast hour of a point series: downloaded or read from the caches, then decoded.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "elapsed.hpp"

#include "fieldcodec/error.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/decodable_fetch.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using ombrix_core::FieldSelector;

bool is_total_precipitation(const fieldcodec::grib2::parser::Grib2Message& m) {
  return m.discipline == 0 && m.product.parameter_category == 1 && m.product.parameter_number == 8;
}

// Model files carry several precipitation totals (HRRR: since the run's start and over the last
// hour, in no promised order). The accumulated series needs the one that starts at the run's
// reference time, whose statistical window begins at forecast time 0; the others are dropped
// before the first-match rule of the extraction sees them.
ombrix_io::PartialExtraction extract(ombrix_core::ModelId model, std::span<const std::uint8_t> bytes,
                                     std::span<const FieldSelector> selectors) {
  if (model == ombrix_core::ModelId::WrfGdex) return ombrix_io::extract_fields_partial_from_model_bytes(model, bytes, selectors);
  fieldcodec::grib2::parser::Grib2File file;
  try {
    file = fieldcodec::grib2::parser::Grib2File::view_bytes(bytes);
  } catch (const fieldcodec::GribError& e) {
    throw ombrix_io::IoError::grib(e.what());
  }
  std::erase_if(file.messages, [](const auto& m) { return is_total_precipitation(m) && m.product.forecast_time != 0; });
  return ombrix_io::extract_fields_from_grib2_partial(file, selectors, model);
}

// A field-cache hit whose grid comes from the call's memo when an earlier field had the same one.
std::optional<PointField> load_cached_field(const std::filesystem::path& root, const ombrix_io::FetchRequest& request,
                                            const FieldSelector& selector, std::string_view bytes_sha256,
                                            GridMemo& grids) {
  auto values = ombrix_io::cache::load_cached_field_values(root, request, selector, bytes_sha256);
  if (!values) return std::nullopt;
  auto grid = grids.find_or_load(values->grid_key, [&]() -> std::shared_ptr<const ombrix_core::LatLonGrid> {
    auto loaded = ombrix_io::cache::load_cached_field_grid(root, request, *values);
    if (!loaded) return nullptr;
    return std::make_shared<const ombrix_core::LatLonGrid>(std::move(loaded->grid));
  });
  // A record whose values do not fit its grid is no hit: the field is decoded again.
  if (!grid || grid->len() != values->values.size()) return std::nullopt;
  return PointField{selector, std::move(grid), std::move(values->values)};
}

// A field-cache hit read for one place: the grid from the memo, the one value from the record.
// Nothing when the record or its grid is missing or damaged, or the picker wants the whole field.
std::optional<PointField> load_cached_point(const std::filesystem::path& root, const ombrix_io::FetchRequest& request,
                                            const FieldSelector& selector, std::string_view bytes_sha256,
                                            GridMemo& grids, const PointPicker& pick) {
  std::shared_ptr<const ombrix_core::LatLonGrid> grid;
  const auto read = ombrix_io::cache::load_cached_field_value_at(
      root, request, selector, bytes_sha256,
      [&](const ombrix_io::cache::CachedFieldHead& head) -> std::optional<std::size_t> {
        grid = grids.find_or_load(head.grid_key, [&]() -> std::shared_ptr<const ombrix_core::LatLonGrid> {
          auto loaded = ombrix_io::cache::load_cached_field_grid(root, request, head);
          if (!loaded) return nullptr;
          return std::make_shared<const ombrix_core::LatLonGrid>(std::move(loaded->grid));
        });
        if (!grid || grid->len() != head.count) return std::nullopt;
        return pick(grid);
      });
  if (!read) return std::nullopt;
  return PointField{selector, std::move(grid), {read->value}, read->index};
}

// Extracted fields each carry their own copy of the file's grid; equal copies are shared.
PointField shared_grid_field(ombrix_core::SelectedField2D&& field, const std::vector<PointField>& earlier) {
  for (const PointField& e : earlier) {
    const auto& g = *e.grid;
    if (g.nx == field.grid.nx && g.ny == field.grid.ny && g.lat_deg == field.grid.lat_deg &&
        g.lon_deg == field.grid.lon_deg) {
      return PointField{field.selector, e.grid, std::move(field.values)};
    }
  }
  return PointField{field.selector, std::make_shared<const ombrix_core::LatLonGrid>(std::move(field.grid)),
                    std::move(field.values)};
}

// The selectors the field cache holds as extracted from the download bytes `bytes_sha256`, and
// the rest.
struct KeptFields {
  std::vector<PointField> found;
  std::vector<FieldSelector> missing;
};

KeptFields kept_fields(const std::filesystem::path& root, const ombrix_io::FetchRequest& request,
                       std::span<const FieldSelector> selectors, std::string_view bytes_sha256, GridMemo& grids,
                       const PointPicker& pick) {
  KeptFields kept;
  for (const FieldSelector& selector : selectors) {
    auto cached = pick ? load_cached_point(root, request, selector, bytes_sha256, grids, pick) : std::nullopt;
    if (!cached) cached = load_cached_field(root, request, selector, bytes_sha256, grids);
    if (cached) {
      kept.found.push_back(std::move(*cached));
    } else {
      kept.missing.push_back(selector);
    }
  }
  return kept;
}

}  // namespace

LoadedPointHour load_hour_fields(const PointTimeseriesRun& run, std::uint16_t forecast_hour, const std::string& product,
                                 std::span<const FieldSelector> selectors, const std::filesystem::path& cache_root,
                                 bool use_cache, const ombrix_io::DownloadClient& client, GridMemo& grids,
                                 const PointPicker& pick) {
  if (forecast_hour > 999) throw ombrix_core::OmbrixError::invalid_forecast_hour(forecast_hour);
  ombrix_io::FetchRequest request;
  request.request.model = run.model;
  request.request.cycle = ombrix_core::CycleSpec{run.date_yyyymmdd, run.cycle_utc};
  request.request.forecast_hour = forecast_hour;
  request.request.product = product;
  request.source_override = run.source;
  request.variable_patterns = fetch_patterns(run.model, product);

  // The field cache is looked up first, for the bytes the download cache holds as its metadata
  // names them: when it holds every selector as extracted from those bytes, the bytes themselves
  // are not needed, and only the download's facts are read from its cache entry (a warm series
  // then reads a few kilobytes of metadata instead of every hour's file and its digest).
  const auto lookup_start = Clock::now();
  std::optional<ombrix_io::cache::CachedFetchFacts> facts;
  if (use_cache) facts = ombrix_io::cache::peek_cached_fetch(cache_root, request);
  KeptFields kept;
  if (facts) {
    kept = kept_fields(cache_root, request, selectors, facts->bytes_sha256, grids, pick);
  } else {
    kept.missing.assign(selectors.begin(), selectors.end());
  }
  Millis lookup_ms = millis_since(lookup_start);

  const auto fetch_start = Clock::now();
  std::optional<ombrix_io::cache::CachedFetchResult> fetched;
  if (!facts || !kept.missing.empty())
    fetched = ombrix_io::fetch_decodable_bytes_with_cache(request, cache_root, use_cache, client);
  const Millis fetch_ms = millis_since(fetch_start);

  // The bytes in hand are not always those the metadata named: an entry found damaged or missing
  // was downloaded again, and the archive may have re-issued the file since. The fields are then
  // those kept from the bytes in hand, if any.
  if (use_cache && fetched && (!facts || fetched->bytes_sha256 != facts->bytes_sha256)) {
    const auto again_start = Clock::now();
    kept = kept_fields(cache_root, request, selectors, fetched->bytes_sha256, grids, pick);
    lookup_ms += millis_since(again_start);
  }
  LoadedPointHour hour;
  hour.fields = std::move(kept.found);
  const std::uint64_t hits = hour.fields.size();
  const std::vector<FieldSelector>& to_extract = kept.missing;

  const auto extract_start = Clock::now();
  if (!to_extract.empty()) {
    auto extraction = extract(run.model, fetched->result.bytes, to_extract);
    for (auto& field : extraction.fields) {
      if (use_cache) ombrix_io::cache::store_cached_selected_field(cache_root, request, field, fetched->bytes_sha256);
      hour.fields.push_back(shared_grid_field(std::move(field), hour.fields));
    }
    for (const FieldSelector& missing : extraction.missing) {
      hour.blockers.push_back(
          {forecast_hour, std::nullopt, fmt::format("missing GRIB message for selector {}", missing.key())});
    }
  }

  hour.fetch.forecast_hour = forecast_hour;
  hour.fetch.product = product;
  if (fetched) {
    hour.fetch.resolved_source = fetched->result.resolved_source;
    hour.fetch.resolved_url = fetched->result.resolved_url;
    hour.fetch.fetch_cache_hit = fetched->cache_hit;
    hour.fetch.bytes_len = fetched->result.bytes.size();
  } else {
    hour.fetch.resolved_source = facts->resolved_source;
    hour.fetch.resolved_url = facts->resolved_url;
    hour.fetch.fetch_cache_hit = true;
    hour.fetch.bytes_len = facts->bytes_len;
  }
  hour.fetch.fetch_ms = fetch_ms;
  hour.fetch.extract_ms = lookup_ms + millis_since(extract_start);
  hour.fetch.selected_field_cache_hits = hits;
  hour.fetch.selected_field_cache_misses = to_extract.size();
  return hour;
}

}  // namespace ombrix_products::point_timeseries
