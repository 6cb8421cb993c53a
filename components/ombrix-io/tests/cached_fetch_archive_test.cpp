// The cached fetch against a loopback archive: a verified entry saves the
// download, a damaged one is moved aside and fetched again.
#include <gtest/gtest.h>

#include <fstream>

#include "cache_test_support.hpp"
#include "local_archive.hpp"
#include "ombrix_io/cache.hpp"

namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_io::FetchRequest;
using ombrix_io::fetch_bytes_with_cache;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::names_in;
using ombrix_test::LocalArchive;
using ombrix_test::run;

class CachedFetchArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() {
    delete archive_;
    archive_ = nullptr;
  }
  void SetUp() override { archive_->server().reset(); }

  static LocalArchive* archive_;
  TempDir cache;
};

LocalArchive* CachedFetchArchive::archive_ = nullptr;

TEST_F(CachedFetchArchive, HitThenDamageThenRefetch) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 3, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest fetch{request, SourceId::Aws, {"TMP:2 m above ground"}};
  const auto client = archive_->client();

  const auto first = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_FALSE(first.cache_hit);
  EXPECT_EQ(first.result.resolved_source, SourceId::Aws);
  EXPECT_EQ(archive_->server().log().size(), 2u);  // the inventory, then the one message

  const auto second = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_TRUE(second.cache_hit);
  EXPECT_EQ(second.result.bytes, first.result.bytes);
  EXPECT_EQ(second.result.resolved_url, first.result.resolved_url);
  EXPECT_EQ(archive_->server().log().size(), 2u);  // nothing downloaded

  {
    std::fstream f(first.bytes_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put('\x7f');
  }
  const auto third = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_FALSE(third.cache_hit);
  EXPECT_EQ(third.result.bytes, first.result.bytes);
  EXPECT_EQ(archive_->server().log().size(), 4u);
  const auto names = names_in(first.bytes_path.parent_path());
  const auto quarantined = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.find(".corrupt-fetch_metadata_mismatch-") != std::string::npos;
  });
  EXPECT_EQ(quarantined, 2);
  EXPECT_TRUE(fetch_bytes_with_cache(fetch, cache.path(), true, client).cache_hit);
}

TEST_F(CachedFetchArchive, WithoutTheCacheNothingIsWritten) {
  const auto request = run(ModelId::Hrrr, "20240601", 7, 1, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest fetch{request, std::nullopt, {}};
  const auto result = fetch_bytes_with_cache(fetch, cache.path(), false, archive_->client());
  EXPECT_FALSE(result.cache_hit);
  EXPECT_EQ(result.result.bytes, archive_->file_bytes(request, SourceId::Aws));
  EXPECT_EQ(result.bytes_path, ombrix_io::cache::fetch_cache_paths(cache.path(), fetch).first);
  EXPECT_TRUE(names_in(cache.path()).empty());
}

}  // namespace
