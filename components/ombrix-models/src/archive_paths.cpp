/*
 * Builds the path of a model-run file below a source's base address. archive_path picks the
 * builder by model, and a builder answers nothing for a source whose layout it does not know. That
 * source check comes first, so an ECMWF or RRFS request throws ModelError only when asked of a
 * source that has a row. Product names are compared after normalize_token, so case, blanks,
 * hyphens and dots in a request do not matter.
 */
#include "archive_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ombrix_models/error.hpp"
#include "ombrix_models/registry.hpp"

namespace ombrix_models::detail {

using ombrix_core::ModelId;
using ombrix_core::ModelRunRequest;
using ombrix_core::SourceId;

namespace {

// An unrecognised product falls through to the surface file instead of throwing, which is why HRRR
// requests are never refused: "Pressure" gives wrfprs, while "xyz" gives wrfsfc.
std::string hrrr_file_kind(std::string_view product) {
  const std::string p = normalize_token(product);
  if (p == "prs" || p == "pressure") return "wrfprs";
  if (p == "nat" || p == "native") return "wrfnat";
  if (p == "subh" || p == "subhourly") return "wrfsubh";
  return "wrfsfc";
}

std::optional<std::string> hrrr_path(const ModelRunRequest& r, SourceId source) {
  std::string_view prefix;
  switch (source) {
    case SourceId::Aws: prefix = ""; break;
    case SourceId::Nomads: prefix = "/pub/data/nccf/com/hrrr/prod"; break;
    case SourceId::Google: prefix = "/high-resolution-rapid-refresh"; break;
    case SourceId::Azure: prefix = "/hrrr"; break;
    default: return std::nullopt;
  }
  // The widths are minimums: cycle 6, hour 3 and a surface product end in
  // "hrrr.t06z.wrfsfcf03.grib2".
  return fmt::format("{}/hrrr.{}/conus/hrrr.t{:02}z.{}f{:02}.grib2", prefix, r.cycle.date_yyyymmdd, r.cycle.hour_utc,
                     hrrr_file_kind(r.product), r.forecast_hour);
}

// Every GFS URL names the 0.25-degree pgrb2 file whatever the product; NCEI
// keeps its own 0.5-degree analysis files.
std::optional<std::string> gfs_path(const ModelRunRequest& r, SourceId source) {
  const std::string& date = r.cycle.date_yyyymmdd;
  std::string_view prefix;
  switch (source) {
    case SourceId::Aws: prefix = ""; break;
    case SourceId::Nomads: prefix = "/pub/data/nccf/com/gfs/prod"; break;
    case SourceId::Google: prefix = "/global-forecast-system"; break;
    case SourceId::Ncei: {
      // The date is cut with date_part because a short text must give empty pieces here rather
      // than an exception from substr.
      const auto yyyy = date_part(date, 0, 4), mm = date_part(date, 4, 2), dd = date_part(date, 6, 2);
      return fmt::format(
          "/data/global-forecast-system/access/grid-004-0.5-degree/analysis/{}{}/{}{}{}/gfs_4_{}{}{}_{:02}00_{:03}.grb2",
          yyyy, mm, yyyy, mm, dd, yyyy, mm, dd, r.cycle.hour_utc, r.forecast_hour);
    }
    default: return std::nullopt;
  }
  // The cycle hour goes in twice, as directory and in the file name, and the forecast hour has
  // three digits: hour 6 ends in "f006".
  return fmt::format("{}/gfs.{}/{:02}/atmos/gfs.t{:02}z.pgrb2.0p25.f{:03}", prefix, date, r.cycle.hour_utc,
                     r.cycle.hour_utc, r.forecast_hour);
}

// Only words the refusal; the decision itself is made in ecmwf_stream from
// supported_forecast_hours, so a change to the published steps has to be made in both places.
std::string ecmwf_hour_reason(std::uint8_t cycle_hour) {
  if (cycle_hour == 0 || cycle_hour == 12) {
    return "00/12z open-data runs expose 3-hourly steps to 144h, then 6-hourly steps to 360h";
  }
  if (cycle_hour == 6 || cycle_hour == 18) return "06/18z open-data runs expose 3-hourly steps to 144h only";
  return "ECMWF open-data runs are currently expected at 00/06/12/18 UTC";
}

std::string ecmwf_stream(const ModelRunRequest& r) {
  // The binary search relies on the hours being ascending. This check runs before the product
  // check, so a request wrong in both is reported for its hour.
  const auto hours = supported_forecast_hours(ModelId::EcmwfOpenData, r.cycle.hour_utc);
  if (!std::binary_search(hours.begin(), hours.end(), r.forecast_hour)) {
    throw ModelError::unsupported_forecast_hour(r.model, r.cycle.hour_utc, r.forecast_hour,
                                                ecmwf_hour_reason(r.cycle.hour_utc));
  }
  std::string p = normalize_token(r.product);
  if (p == "oper" || p == "hres") return "oper";
  if (p == "enfo" || p == "ens" || p == "ensemble") return "enfo";
  throw ModelError::unsupported_product(r.model, std::move(p));
}

std::optional<std::string> ecmwf_path(const ModelRunRequest& r, SourceId source) {
  if (source != SourceId::Ecmwf) return std::nullopt;
  const std::string stream = ecmwf_stream(r);
  // The step is not padded: stream oper at cycle 12 and step 6 ends in "120000-6h-oper-fc.grib2".
  return fmt::format("/forecasts/{}/{:02}z/ifs/0p25/{}/{}{:02}0000-{}h-{}-fc.grib2", r.cycle.date_yyyymmdd,
                     r.cycle.hour_utc, stream, r.cycle.date_yyyymmdd, r.cycle.hour_utc, r.forecast_hour, stream);
}

// Accepted product names, already in normalize_token form, and the file name ending they share.
// The tail is a format string with one slot for the forecast hour.
struct RrfsTail {
  std::array<std::string_view, 3> products;
  std::string_view tail;
};

constexpr std::array<RrfsTail, 8> kRrfsTails = {{
    {{"conus", "prs_conus", "prslev_conus"}, "prslev.3km.f{:03}.conus.grib2"},
    {{"na", "prs_na", "prslev_na"}, "prslev.3km.f{:03}.na.grib2"},
    {{"ak", "prs_ak", "prslev_ak"}, "prslev.3km.f{:03}.ak.grib2"},
    {{"hi", "prs_hi", "prslev_hi"}, "prslev.2p5km.f{:03}.hi.grib2"},
    {{"pr", "prs_pr", "prslev_pr"}, "prslev.2p5km.f{:03}.pr.grib2"},
    {{"nat_na", "natlev_na", ""}, "natlev.3km.f{:03}.na.grib2"},
    {{"subh_hi", "prs_subh_hi", "prslev_subh_hi"}, "prslev.2p5km.subh.f{:03}.hi.grib2"},
    {{"subh_pr", "prs_subh_pr", "prslev_subh_pr"}, "prslev.2p5km.subh.f{:03}.pr.grib2"},
}};

std::string rrfs_file_tail(const ModelRunRequest& r) {
  std::string p = normalize_token(r.product);
  for (const RrfsTail& row : kRrfsTails) {
    for (std::string_view name : row.products) {
      // A row with fewer than three names is padded with "", so empty names are skipped; otherwise
      // an empty product would match the nat_na row. "PRS-HI" at hour 6 becomes "prs_hi" and gives
      // "prslev.2p5km.f006.hi.grib2".
      if (!name.empty() && name == p) return fmt::format(fmt::runtime(row.tail), r.forecast_hour);
    }
  }
  throw ModelError::unsupported_product(r.model, std::move(p));
}

std::optional<std::string> rrfs_path(const ModelRunRequest& r, SourceId source) {
  if (source != SourceId::Aws) return std::nullopt;
  const std::string tail = rrfs_file_tail(r);
  return fmt::format("/rrfs_a/rrfs.{}/{:02}/rrfs.t{:02}z.{}", r.cycle.date_yyyymmdd, r.cycle.hour_utc,
                     r.cycle.hour_utc, tail);
}

}  // namespace

// The start is tested first because substr throws when it lies past the end; a count that runs
// over is simply cut short.
std::string_view date_part(std::string_view date, std::size_t from, std::size_t count) {
  if (from >= date.size()) return {};
  return date.substr(from, count);
}

std::optional<std::string> archive_path(const ModelRunRequest& request, SourceId source) {
  switch (request.model) {
    case ModelId::Hrrr: return hrrr_path(request, source);
    case ModelId::Gfs: return gfs_path(request, source);
    case ModelId::EcmwfOpenData: return ecmwf_path(request, source);
    case ModelId::RrfsA: return rrfs_path(request, source);
    case ModelId::WrfGdex:
      // wrf_gdex_path is not given the source, so the source is checked here.
      if (source != SourceId::Gdex) return std::nullopt;
      return wrf_gdex_path(request);
  }
  return std::nullopt;
}

}  // namespace ombrix_models::detail
