/*
 * Checks how a model run request becomes a list of download URLs, and which requests are refused.
 * Full lists are compared first, then the path of the first source for many product spellings,
 * then the error texts. The helpers build a request, cut a URL down to its path, or turn a thrown
 * ModelError into a string, so each case stays one line of data. Expected hosts are the defaults,
 * so a base address override in the environment would make the full-list cases fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrix_models/error.hpp"
#include "ombrix_models/urls.hpp"

namespace ombrix_models {
namespace {

using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::ModelRunRequest;
using ombrix_core::ResolvedUrl;
using ombrix_core::SourceId;

// The date is passed on unchecked, which the malformed-date cases below depend on.
ModelRunRequest request(ModelId model, std::string date, std::uint8_t hour, std::uint16_t fh, std::string product) {
  return ModelRunRequest{model, CycleSpec{std::move(date), hour}, fh, std::move(product)};
}

// The expected list is compared whole, so source order, a missing or extra source, and the
// presence of an index URL all count.
struct UrlCase {
  ModelRunRequest request;
  std::vector<ResolvedUrl> expected;
};

TEST(ResolveUrls, TemplatesOfEveryModelAndSource) {
  // HRRR file names pad the forecast hour to two digits (3 gives f03), while the GFS names below
  // use three (6 gives f006).
  const std::string hrrr_file = "hrrr.20240601/conus/hrrr.t06z.wrfsfcf03.grib2";
  const std::string gfs_file = "gfs.20240102/18/atmos/gfs.t18z.pgrb2.0p25.f006";
  // GFS ignores the product here: "anything" still gives pgrb2.0p25. ECMWF maps "ens" to enfo and
  // " HRES " to oper. Azure, NCEI, ECMWF and GDEX have no index URL, hence nullopt. The GDEX file
  // is named after the valid time, not the cycle: 2023-12-31 22Z plus 3 hours is 2024-01-01 01Z,
  // which also moves the folder to 202401.
  const UrlCase cases[] = {
      {request(ModelId::Hrrr, "20240601", 6, 3, "sfc"),
       {{SourceId::Nomads, "https://nomads.ncep.noaa.gov/pub/data/nccf/com/hrrr/prod/" + hrrr_file,
         "https://nomads.ncep.noaa.gov/pub/data/nccf/com/hrrr/prod/" + hrrr_file + ".idx"},
        {SourceId::Aws, "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/" + hrrr_file,
         "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/" + hrrr_file + ".idx"},
        {SourceId::Google, "https://storage.googleapis.com/high-resolution-rapid-refresh/" + hrrr_file,
         "https://storage.googleapis.com/high-resolution-rapid-refresh/" + hrrr_file + ".idx"},
        {SourceId::Azure, "https://noaahrrr.blob.core.windows.net/hrrr/" + hrrr_file, std::nullopt}}},
      {request(ModelId::Gfs, "20240102", 18, 6, "anything"),
       {{SourceId::Nomads, "https://nomads.ncep.noaa.gov/pub/data/nccf/com/gfs/prod/" + gfs_file,
         "https://nomads.ncep.noaa.gov/pub/data/nccf/com/gfs/prod/" + gfs_file + ".idx"},
        {SourceId::Aws, "https://noaa-gfs-bdp-pds.s3.amazonaws.com/" + gfs_file,
         "https://noaa-gfs-bdp-pds.s3.amazonaws.com/" + gfs_file + ".idx"},
        {SourceId::Google, "https://storage.googleapis.com/global-forecast-system/" + gfs_file,
         "https://storage.googleapis.com/global-forecast-system/" + gfs_file + ".idx"},
        {SourceId::Ncei,
         "https://www.ncei.noaa.gov/data/global-forecast-system/access/grid-004-0.5-degree/analysis/202401/20240102/"
         "gfs_4_20240102_1800_006.grb2",
         std::nullopt}}},
      {request(ModelId::EcmwfOpenData, "20240601", 12, 150, "ens"),
       {{SourceId::Ecmwf, "https://data.ecmwf.int/forecasts/20240601/12z/ifs/0p25/enfo/20240601120000-150h-enfo-fc.grib2",
         std::nullopt}}},
      {request(ModelId::EcmwfOpenData, "20240601", 0, 3, " HRES "),
       {{SourceId::Ecmwf, "https://data.ecmwf.int/forecasts/20240601/00z/ifs/0p25/oper/20240601000000-3h-oper-fc.grib2",
         std::nullopt}}},
      {request(ModelId::RrfsA, "20240601", 7, 12, "prs-conus"),
       {{SourceId::Aws, "https://noaa-rrfs-pds.s3.amazonaws.com/rrfs_a/rrfs.20240601/07/rrfs.t07z.prslev.3km.f012.conus.grib2",
         "https://noaa-rrfs-pds.s3.amazonaws.com/rrfs_a/rrfs.20240601/07/rrfs.t07z.prslev.3km.f012.conus.grib2.idx"}}},
      {request(ModelId::WrfGdex, "20231231", 22, 3, "d612005-hist2d"),
       {{SourceId::Gdex,
         "https://thredds.rda.ucar.edu/thredds/fileServer/files/g/d612005/hist2D/202401/wrf2d_d01_2024-01-01_01:00:00.nc",
         std::nullopt}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_urls(c.request), c.expected) << c.request.model.slug();
  }
}

std::string grib_url_tail(ModelId model, std::string date, std::uint8_t hour, std::uint16_t fh, std::string product) {
  const auto urls = resolve_urls(request(model, std::move(date), hour, fh, std::move(product)));
  const std::string& url = urls.front().grib_url;
  return url.substr(url.find('/', 8));
}

// Product text picks the file name parts. An unknown HRRR product falls back to the surface file,
// and forecast hour 120 shows that two digits are a minimum width. For RRFS the ending names the
// region, where hi and pr use the 2p5km grid and the others here 3km; a bare "ak" means pressure
// levels.
TEST(ResolveUrls, ProductRules) {
  struct Case {
    ModelId model;
    std::string date;
    std::uint8_t hour;
    std::uint16_t fh;
    std::string product;
    std::string path;
  };
  // In the GDEX rows a bare "d612005" means hist2D, while another dataset id gives wrfout files
  // with domain d01 unless a suffix such as "-D02" names one. In the rollover rows, 2024-02-28
  // plus 24 hours lands on leap day, 2023-12-31 12Z plus 36 hours on 2024-01-02 00Z, and
  // 2023-02-28 23Z plus 1 hour on March 1.
  const Case cases[] = {
      {ModelId::Hrrr, "20240601", 0, 48, "PRESSURE", "/pub/data/nccf/com/hrrr/prod/hrrr.20240601/conus/hrrr.t00z.wrfprsf48.grib2"},
      {ModelId::Hrrr, "20240601", 0, 1, "native", "/pub/data/nccf/com/hrrr/prod/hrrr.20240601/conus/hrrr.t00z.wrfnatf01.grib2"},
      {ModelId::Hrrr, "20240601", 0, 1, "subhourly", "/pub/data/nccf/com/hrrr/prod/hrrr.20240601/conus/hrrr.t00z.wrfsubhf01.grib2"},
      {ModelId::Hrrr, "20240601", 0, 1, "whatever", "/pub/data/nccf/com/hrrr/prod/hrrr.20240601/conus/hrrr.t00z.wrfsfcf01.grib2"},
      {ModelId::Hrrr, "20240601", 0, 120, "sfc", "/pub/data/nccf/com/hrrr/prod/hrrr.20240601/conus/hrrr.t00z.wrfsfcf120.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "PRS-NA", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.3km.f001.na.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "ak", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.3km.f001.ak.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "prslev-hi", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.2p5km.f001.hi.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "prs_pr", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.2p5km.f001.pr.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "nat-na", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.natlev.3km.f001.na.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "subh.hi", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.2p5km.subh.f001.hi.grib2"},
      {ModelId::RrfsA, "20240601", 0, 1, "prslev_subh_pr", "/rrfs_a/rrfs.20240601/00/rrfs.t00z.prslev.2p5km.subh.f001.pr.grib2"},
      {ModelId::WrfGdex, "20240601", 0, 3, "d612005_hist3d", "/thredds/fileServer/files/g/d612005/hist3D/202406/wrf3d_d01_2024-06-01_03:00:00.nc"},
      {ModelId::WrfGdex, "20240601", 5, 0, "d612005", "/thredds/fileServer/files/g/d612005/hist2D/202406/wrf2d_d01_2024-06-01_05:00:00.nc"},
      {ModelId::WrfGdex, "20240601", 5, 0, "d123456", "/thredds/fileServer/files/d123456/202406/wrfout_d01_2024-06-01_05:00:00.nc"},
      {ModelId::WrfGdex, "20240601", 5, 0, "D123456-D02", "/thredds/fileServer/files/d123456/202406/wrfout_d02_2024-06-01_05:00:00.nc"},
      {ModelId::WrfGdex, "20240601", 0, 6, "d612005-future3d", "/thredds/fileServer/files/g/d612005/future3D/202406/wrf3d_d01_2024-06-01_06:00:00.nc"},
      {ModelId::WrfGdex, "20240601", 0, 1, "d612005-future2d", "/thredds/fileServer/files/g/d612005/future2D/202406/wrf2d_d01_2024-06-01_01:00:00.nc"},
      // Calendar rollovers of the valid time.
      {ModelId::WrfGdex, "20240228", 0, 24, "d612005", "/thredds/fileServer/files/g/d612005/hist2D/202402/wrf2d_d01_2024-02-29_00:00:00.nc"},
      {ModelId::WrfGdex, "20231231", 12, 36, "d612005", "/thredds/fileServer/files/g/d612005/hist2D/202401/wrf2d_d01_2024-01-02_00:00:00.nc"},
      {ModelId::WrfGdex, "20230228", 23, 1, "d612005", "/thredds/fileServer/files/g/d612005/hist2D/202303/wrf2d_d01_2023-03-01_00:00:00.nc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grib_url_tail(c.model, c.date, c.hour, c.fh, c.product), c.path) << c.product;
  }
}

// Gives the text of the refusal, or "no error" when the request resolves. Just ModelError is
// caught, so another exception type still fails the test.
std::string refusal(ModelId model, std::string date, std::uint8_t hour, std::uint16_t fh, std::string product) {
  try {
    resolve_urls(request(model, std::move(date), hour, fh, std::move(product)));
  } catch (const ModelError& e) {
    return e.display();
  }
  return "no error";
}

TEST(ResolveUrls, RefusalsOfTheModelRules) {
  // 147 is a multiple of 3 but lies past 144, where steps are 6-hourly. Hour 150 passes for the
  // 12z cycle above, yet is refused for 06z below.
  EXPECT_EQ(refusal(ModelId::EcmwfOpenData, "20240601", 0, 147, "oper"),
            "unsupported forecast hour '147' for model 'ecmwf-open-data' cycle '00z': 00/12z open-data runs expose "
            "3-hourly steps to 144h, then 6-hourly steps to 360h");
  EXPECT_EQ(refusal(ModelId::EcmwfOpenData, "20240601", 6, 150, "oper"),
            "unsupported forecast hour '150' for model 'ecmwf-open-data' cycle '06z': 06/18z open-data runs expose "
            "3-hourly steps to 144h only");
  // The cycle is what gets reported, even with "bogus" as the product.
  EXPECT_EQ(refusal(ModelId::EcmwfOpenData, "20240601", 3, 0, "bogus"),
            "unsupported forecast hour '0' for model 'ecmwf-open-data' cycle '03z': ECMWF open-data runs are "
            "currently expected at 00/06/12/18 UTC");
  EXPECT_EQ(refusal(ModelId::EcmwfOpenData, "20240601", 0, 0, ""),
            "unsupported product '' for model 'ecmwf-open-data'");
  // The RRFS message quotes the normalized product, with underscores for the dashes; the GDEX
  // messages below quote the text as it was given.
  EXPECT_EQ(refusal(ModelId::RrfsA, "20240601", 0, 0, "prs-ak-x"), "unsupported product 'prs_ak_x' for model 'rrfs-a'");
  EXPECT_EQ(refusal(ModelId::WrfGdex, "20240601", 0, 0, "x612005"), "unsupported product 'x612005' for model 'wrf-gdex'");
  // The dataset id has five digits here, where the accepted ids above have six.
  EXPECT_EQ(refusal(ModelId::WrfGdex, "20240601", 0, 0, "D61200-hist2d"),
            "unsupported product 'D61200-hist2d' for model 'wrf-gdex'");
  EXPECT_EQ(refusal(ModelId::WrfGdex, "20240601", 0, 0, "d612005_d1"),
            "unsupported product 'd612005_d1' for model 'wrf-gdex'");
  // The 3-hour cadence applies to the valid hour, not the forecast hour: 22 + 3 wraps to 01Z,
  // which is off cadence although the forecast hour is 3. The last case is the reverse, as 23 + 4
  // wraps to 03Z and passes. The same 01Z valid time resolves for hist2D above.
  EXPECT_EQ(refusal(ModelId::WrfGdex, "20231231", 22, 3, "d612005_hist3d"),
            "unsupported forecast hour '3' for model 'wrf-gdex' cycle '22z': WRF GDEX product 'hist3D' is published "
            "every 3 hours; requested valid time 01Z is off cadence");
  // Moving to the next day needs a yyyymmdd date; the dashed form cannot be advanced and ends in a
  // refusal.
  EXPECT_EQ(refusal(ModelId::WrfGdex, "2024-06-01", 0, 24, "d612005"),
            "unsupported forecast hour '24' for model 'wrf-gdex' cycle '00z': wrfout archive timestamp rollover "
            "exceeded the supported date arithmetic path");
  EXPECT_EQ(refusal(ModelId::WrfGdex, "20231231", 23, 4, "d612005_hist3d"), "no error");  // valid 03Z
}

TEST(ResolveUrls, UnvalidatedShortDatesNeverFault) {
  // Cycles read back from JSON are not validated; the NCEI path must still be built safely.
  const auto urls = resolve_urls(request(ModelId::Gfs, "2024", 0, 0, "x"));
  // NCEI is the last GFS source, hence back(). Only the file name is compared, so the month folder
  // made from a date without a month is left open.
  EXPECT_EQ(urls.back().grib_url.substr(urls.back().grib_url.rfind('/')), "/gfs_4_2024_0000_000.grb2");
}

}  // namespace
}  // namespace ombrix_models
