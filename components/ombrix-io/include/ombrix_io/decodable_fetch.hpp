#pragma once

// Downloads that are to be decoded. A cached download is verified against its own digest, so bytes
// the archive served damaged are kept as faithfully as good ones: they are judged here by whether
// they decode, and bytes that do not are never kept as a good entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ombrix_core/ids.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/fetch.hpp"

namespace ombrix_io {

// Why the model's decoders cannot read these downloaded bytes, or nothing when they can. A GRIB2
// download must parse as messages the decoders read (every section of every message whole), hold
// at least one, and hold nothing else but padding shorter than a message's 16-byte indicator: the
// archives' files are messages end to end, and an index range starts and ends on a message's
// bounds, so a longer run of stray bytes is where messages were lost. Files of a format this
// program has no reader for (WRF's NetCDF) are not judged.
std::optional<std::string> model_bytes_decode_failure(ombrix_core::ModelId model, std::span<const std::uint8_t> bytes);

// The request's bytes as fetch_bytes_with_cache gives them, once they pass
// model_bytes_decode_failure. Bytes that fail it, from the cache or the archive, are moved aside
// ("fetch_bytes_decode_error") and the file is fetched from the archive once more in the same call;
// when that copy fails too it is moved aside as well, so nothing kept stops a later call from
// fetching it again, and IoError (Grib) names the file's address, its source and why it cannot be
// decoded. Other failures (downloads, cache writes) are fetch_bytes_with_cache's.
cache::CachedFetchResult fetch_decodable_bytes_with_cache(const FetchRequest& request,
                                                          const std::filesystem::path& cache_root, bool use_cache,
                                                          const DownloadClient& client);

}  // namespace ombrix_io
