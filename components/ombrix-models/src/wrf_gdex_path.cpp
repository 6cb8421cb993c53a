/*
 * Builds the server path of a WRF output file from a product name and a run. The product is parsed
 * into a file form, cycle hour and forecast hour are added up to a valid time, and the path is
 * formatted from both, since the files are named by valid time and not by cycle. An unknown
 * product, a date that cannot be advanced or an hour off the product's cadence ends in a
 * ModelError.
 */
#include <fmt/format.h>

#include <array>
#include <string>

#include "archive_paths.hpp"
#include "ombrix_core/calendar.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/registry.hpp"

namespace ombrix_models::detail {

using ombrix_core::ModelRunRequest;

namespace {

constexpr std::string_view kRolloverReason = "wrfout archive timestamp rollover exceeded the supported date arithmetic path";

// Which wrfout file a product names: a dated archive file of one domain, or a
// file in one of the dataset's sub-folders.
struct WrfFileForm {
  bool folder_form = false;
  std::string dataset;
  std::string domain;       // archive form
  std::string folder;       // folder form
  std::string file_prefix;  // folder form
  int cadence_hours = 1;
};

struct FolderSuffix {
  std::string_view suffix;
  std::string_view folder;
  std::string_view file_prefix;
  int cadence_hours;
};

// Matched in full against what follows the seven-character dataset name in the normalised product,
// hence the leading underscore.
constexpr std::array<FolderSuffix, 4> kFolders = {{
    {"_hist2d", "hist2D", "wrf2d_d01", 1},
    {"_hist3d", "hist3D", "wrf3d_d01", 3},
    {"_future2d", "future2D", "wrf2d_d01", 1},
    {"_future3d", "future3D", "wrf3d_d01", 3},
}};

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The letter d followed by six digits.
bool is_dataset_name(std::string_view text) { return text.size() == 7 && text[0] == 'd' && is_digits(text.substr(1)); }

std::optional<WrfFileForm> parse_wrf_product(std::string_view product) {
  const std::string p = normalize_token(product);
  if (p.size() < 7 || !is_dataset_name(std::string_view(p).substr(0, 7))) return std::nullopt;
  const std::string dataset = p.substr(0, 7);
  const std::string_view suffix = std::string_view(p).substr(7);
  // The bare name of this dataset means its hourly 2D folder. This test has to come before the
  // empty-suffix one, which would turn the name into a d01 wrfout file.
  if (p == "d612005") return WrfFileForm{true, dataset, "", "hist2D", "wrf2d_d01", 1};
  if (suffix.empty()) return WrfFileForm{false, dataset, "d01", "", "", 1};
  // Exactly two digits are accepted: _d02 gives domain d02, while _d2 falls through and is
  // rejected.
  if (suffix.size() == 4 && suffix[0] == '_' && suffix[1] == 'd' && is_digits(suffix.substr(2))) {
    return WrfFileForm{false, dataset, std::string(suffix.substr(1)), "", "", 1};
  }
  for (const FolderSuffix& f : kFolders) {
    if (suffix == f.suffix) {
      return WrfFileForm{true, dataset, "", std::string(f.folder), std::string(f.file_prefix), f.cadence_hours};
    }
  }
  return std::nullopt;
}

struct ValidTime {
  std::string date;
  int hour;
};

// Cycle time plus forecast hour, one calendar day at a time.
ValidTime valid_time(const ModelRunRequest& r) {
  // For 20240229 at 18z plus 30 hours the total is 48, so the date moves two days to 20240302 and
  // the hour becomes 0.
  const int total = r.cycle.hour_utc + r.forecast_hour;
  std::string date = r.cycle.date_yyyymmdd;
  for (int day = 0; day < total / 24; ++day) {
    const auto parts = ombrix_core::split_date_digits(date);
    if (!parts) {
      throw ModelError::unsupported_forecast_hour(r.model, r.cycle.hour_utc, r.forecast_hour,
                                                  std::string(kRolloverReason));
    }
    date = ombrix_core::format_date_digits(ombrix_core::next_day(*parts));
  }
  return {date, total % 24};
}

}  // namespace

std::string wrf_gdex_path(const ModelRunRequest& r) {
  const auto form = parse_wrf_product(r.product);
  if (!form) throw ModelError::unsupported_product(r.model, r.product);
  const ValidTime valid = valid_time(r);
  // The valid hour is tested, not the forecast hour: for a 3-hourly product 22z plus 2 lands on
  // 00z and passes, while 00z plus 4 gives 04z and throws.
  if (valid.hour % form->cadence_hours != 0) {
    throw ModelError::unsupported_forecast_hour(
        r.model, r.cycle.hour_utc, r.forecast_hour,
        fmt::format("WRF GDEX product '{}' is published every {} hours; requested valid time {:02}Z is off cadence",
                    form->folder, form->cadence_hours, valid.hour));
  }
  // Cut from the valid date, so a run that crosses a month end looks in the next month's
  // directory.
  const auto vy = date_part(valid.date, 0, 4), vm = date_part(valid.date, 4, 2), vd = date_part(valid.date, 6, 2);
  if (form->folder_form) {
    return fmt::format("/thredds/fileServer/files/g/{}/{}/{}{}/{}_{}-{}-{}_{:02}:00:00.nc", form->dataset,
                       form->folder, vy, vm, form->file_prefix, vy, vm, vd, valid.hour);
  }
  return fmt::format("/thredds/fileServer/files/{}/{}{}/wrfout_{}_{}-{}-{}_{:02}:00:00.nc", form->dataset, vy, vm,
                     form->domain, vy, vm, vd, valid.hour);
}

}  // namespace ombrix_models::detail
