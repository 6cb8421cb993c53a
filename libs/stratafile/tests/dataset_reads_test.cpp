// Datasets, groups, links and attributes of h5py-written files and of damaged
// copies, read back and compared with what h5py reads from them or refuses
// (tests/fixtures/make_fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "stratafile/stratafile.hpp"
#include "test_support.hpp"
#include "thread_runner.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using stratafile::testing::from_hex;
using stratafile::Hdf5File;

const fs::path kFixtureDir = fs::path(OMBRIX_TEST_BINARY_DIR) / "fixtures";
const char* const kFiles[] = {"datasets_earliest.h5", "datasets_latest.h5"};

// Parsed once, on first use, and kept for the whole run, so references and pointers into it stay
// valid, as the case tables below need. The json is const: operator[] with an absent key does not
// insert a null, so the keys asked for must be in the file.
const json& expected_reads() {
  static const json all = [] {
    // A missing file gives an empty stream, on which json::parse throws, so the test fails instead
    // of comparing with nothing.
    std::ifstream in(kFixtureDir / "expected_reads.json");
    return json::parse(in);
  }();
  return all;
}

// Files at the edges of what h5py writes, and damaged copies that h5py
// refuses (make_edge_files): h5py's values, or its refusal.
const json& edges() {
  static const json all = [] {
    std::ifstream in(kFixtureDir / "expected_edges.json");
    return json::parse(in);
  }();
  return all;
}

// The values as bytes in the stored order, as h5py's tobytes() gives them.
template <class T>
std::vector<std::uint8_t> stored_bytes(const stratafile::NdArray<T>& array, bool big_endian) {
  // The copy takes the host's own byte order, which must be little-endian for the results to
  // match; big-endian data has the bytes of each element turned round. The int16 0x0102 lies in
  // memory as 02 01 and comes out as 01 02.
  std::vector<std::uint8_t> out(array.data.size() * sizeof(T));
  std::memcpy(out.data(), array.data.data(), out.size());
  if (big_endian) {
    for (std::size_t i = 0; i < out.size(); i += sizeof(T)) std::reverse(out.begin() + i, out.begin() + i + sizeof(T));
  }
  return out;
}

// dtype is a NumPy type string: the first character gives the byte order, the rest the kind and
// the size. For '>i2', big is true and kind is 'i2', so the values are read as int16 and each pair
// of bytes is swapped. An unlisted type is a test failure, not a skip.
std::vector<std::uint8_t> read_as_stored(const stratafile::dataset::Dataset& d, const std::string& dtype) {
  const bool big = dtype[0] == '>';
  const std::string kind = dtype.substr(1);
  if (kind == "i2") return stored_bytes(d.read_array<std::int16_t>(), big);
  if (kind == "u2") return stored_bytes(d.read_array<std::uint16_t>(), big);
  if (kind == "i4") return stored_bytes(d.read_array<std::int32_t>(), big);
  if (kind == "u4") return stored_bytes(d.read_array<std::uint32_t>(), big);
  if (kind == "i8") return stored_bytes(d.read_array<std::int64_t>(), big);
  if (kind == "u1") return stored_bytes(d.read_array<std::uint8_t>(), big);
  if (kind == "f4") return stored_bytes(d.read_array<float>(), big);
  if (kind == "f8") return stored_bytes(d.read_array<double>(), big);
  ADD_FAILURE() << "no reader for " << dtype;
  return {};
}

// Compares bytes rather than numbers, so floating values must agree bit for bit, and NaN can match
// NaN. SCOPED_TRACE puts the file and path into a failure's message, since one loop serves many
// datasets.
TEST(DatasetReads, EveryDatasetReadsWhatH5pyReads) {
  for (const char* name : kFiles) {
    const auto file = Hdf5File::open_with_options(kFixtureDir / name, {});
    for (const auto& [path, want] : expected_reads()[name]["datasets"].items()) {
      SCOPED_TRACE(std::string(name) + " " + path);
      const auto d = file.dataset(path);
      EXPECT_EQ(json(d.dataspace.dims), want["shape"]);
      EXPECT_EQ(read_as_stored(d, want["dtype"]), from_hex(want["values"]));
      // A second read of the same path takes the memoised metadata and raw bytes.
      EXPECT_EQ(read_as_stored(file.dataset(path), want["dtype"]), from_hex(want["values"]));
    }
  }
}

TEST(DatasetReads, ChunkListsMatchH5py) {
  for (const char* name : kFiles) {
    const auto file = Hdf5File::open_with_options(kFixtureDir / name, {});
    for (const auto& [path, want] : expected_reads()[name]["datasets"].items()) {
      const auto d = file.dataset(path);
      const auto* chunked = d.layout.get_if<stratafile::messages::layout::Chunked>();
      if (!chunked || chunked->index_address == ~0ull) {  // nothing written: no index to list
        EXPECT_TRUE(want["chunks"].empty()) << path;
        continue;
      }
      SCOPED_TRACE(std::string(name) + " " + path);
      stratafile::chunk_index::ChunkQuery query{d.dataspace.dims, d.dataspace.dims.size(),
                                                stratafile::datatype_api::dtype_element_size(d.datatype), {},
                                                d.dataspace.max_dims.value_or(std::vector<std::uint64_t>{})};
      const auto entries = d.collect_chunk_entries(chunked->index_address, chunked->chunk_dims, chunked->indexing, query);
      // h5py reports the chunk offsets of a swizzled extensible array (unlimited
      // axis not first) in the swizzled order; its values, compared above, show
      // where the chunks belong. Its addresses still match.
      const bool offsets_comparable = path != "ea_swizzled";
      // Sets make the order of listing irrelevant. For ea_swizzled both sides put an empty vector
      // in place of the offsets, so the pairs are compared by address alone.
      std::set<std::pair<std::vector<std::uint64_t>, std::uint64_t>> ours, theirs;
      for (const auto& e : entries) {
        ours.insert({offsets_comparable ? e.offsets : std::vector<std::uint64_t>{}, e.address});
      }
      for (const auto& c : want["chunks"]) {
        theirs.insert({offsets_comparable ? c["offset"].get<std::vector<std::uint64_t>>() : std::vector<std::uint64_t>{},
                       c["address"].get<std::uint64_t>()});
      }
      EXPECT_EQ(ours, theirs);
      for (const auto& e : entries) {
        for (const auto& c : want["chunks"]) {
          // Entries are paired by address, the one key that holds for the swizzled array too. A
          // size of 0 in our entry is not compared.
          if (c["address"] == e.address) {
            EXPECT_EQ(e.filter_mask, c["filter_mask"]);
            if (e.size != 0) EXPECT_EQ(e.size, c["size"]);
          }
        }
      }
    }
  }
}

// Sorts the names because listing order is not under test; the expected lists must therefore be
// sorted as well.
std::vector<std::string> names_of(const stratafile::group::Group& g) {
  std::vector<std::string> out;
  for (const auto& c : g.resolve_children_with_link_depth(0)) out.push_back(c.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Groups, ListingsFollowHardAndSoftLinks) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto file = Hdf5File::open_with_options(kFixtureDir / name, {});
    const auto& groups = expected_reads()[name]["groups"];
    const auto root = file.root_group();
    EXPECT_EQ(names_of(root), groups["/"].get<std::vector<std::string>>());
    EXPECT_EQ(names_of(root.group("dense")), groups["dense"].get<std::vector<std::string>>());
    // Dangling, looping and external links are left out; the soft link to a dataset is listed.
    EXPECT_EQ(names_of(root.group("group")), (std::vector<std::string>{"soft_leaf", "sub"}));
    const auto leaf = root.group("group").dataset("soft_leaf");
    EXPECT_EQ(stored_bytes(leaf.read_array<std::uint32_t>(), false), from_hex(expected_reads()[name]["soft_leaf"]));

    // The two subgroups are 'dense' and 'group', opened above; the rest of the root's listing must
    // be datasets, hence the minus 2.
    const auto [subgroups, datasets] = root.resolve_member_objects();
    EXPECT_EQ(subgroups.size(), 2u);
    EXPECT_EQ(datasets.size(), groups["/"].size() - 2);

    // A dataset's path asked for as a group must be refused by name. FAIL returns from the test
    // and does not throw, so the catch below sees nothing but the library's error.
    try {
      root.group("fixed_array");
      FAIL();
    } catch (const stratafile::Error& e) {
      EXPECT_STREQ(e.what(), "group not found: 'fixed_array' is a dataset, not a group");
    }
  }
}

TEST(Attributes, CompactAndDenseAttributesRead) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto file = Hdf5File::open_with_options(kFixtureDir / name, {});
    const auto dense = file.root_group().group("dense");
    std::vector<std::string> names;
    for (const auto& a : dense.attributes()) names.push_back(a.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected_reads()[name]["dense_attributes"].get<std::vector<std::string>>());
    for (const auto& [attr, value] : expected_reads()[name]["dense_attribute_values"].items()) {
      // Attributes whose expected value is not a number are skipped here; 'title' and 'names' are
      // checked below. The numbers are compared exactly, without a tolerance.
      if (value.is_number()) EXPECT_EQ(dense.attribute(attr).read_as_f64(), value.get<double>()) << attr;
    }
    EXPECT_EQ(dense.attribute("title").read_string(), "dense group");
    EXPECT_EQ(dense.attribute("names").read_strings(), (std::vector<std::string>{"ab", "cde"}));
    const auto fixed = file.dataset("fixed_array");
    ASSERT_TRUE(fixed.fill_value && fixed.fill_value->value);
    EXPECT_EQ(fixed.attributes().size(), 3u);
    try {
      dense.attribute("missing");
      FAIL();
    } catch (const stratafile::Error& e) {
      EXPECT_EQ(e.kind(), stratafile::ErrorKind::AttributeNotFound);
    }
  }
}

TEST(DatasetPaths, NormalisedPathsShareOneMemo) {
  const auto file = Hdf5File::open_with_options(kFixtureDir / "datasets_latest.h5", {});
  const auto a = file.dataset("group/sub/leaf");
  const auto b = file.dataset("/group//sub/leaf/");
  // Leading, trailing and doubled slashes fall away, so both spellings reach the same cached data.
  EXPECT_EQ(a.raw_data_cache, b.raw_data_cache);
  // Nothing is left of these paths once the slashes are gone. The error keeps the path as the
  // caller wrote it and wraps DatasetNotFound as its source.
  for (const char* bad : {"/", "", "///"}) {
    try {
      file.dataset(bad);
      FAIL() << bad;
    } catch (const stratafile::Error& e) {
      EXPECT_EQ(e.kind(), stratafile::ErrorKind::Context);
      EXPECT_EQ(e.path(), bad);
      EXPECT_EQ(e.source()->kind(), stratafile::ErrorKind::DatasetNotFound);
    }
  }
  try {
    file.dataset("nosuch/x");
    FAIL();
  } catch (const stratafile::Error& e) {
    EXPECT_STREQ(e.what(), "nosuch/x: group not found: nosuch");
  }
}

// A storage that counts the reads that start at one address.
class CountingStorage final : public stratafile::storage::Storage {
 public:
  CountingStorage(std::shared_ptr<const stratafile::storage::Storage> inner) : inner_(std::move(inner)) {}
  std::uint64_t len() const override { return inner_->len(); }
  stratafile::storage::StorageBuffer read_range(std::uint64_t offset, std::uint64_t n) const override {
    if (offset == watched) ++reads;
    // The 20 ms pause holds the watched read open long enough for the other threads to ask for the
    // same chunk while it is still loading. Without it a fast first read could finish before they
    // start, and the test would no longer exercise the shared wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(offset == watched ? 20 : 0));
    return inner_->read_range(offset, n);
  }
  // No read is expected to start at this address, so nothing counts until a test sets it. It is a
  // plain field and must be set before threads begin to read.
  std::uint64_t watched = ~0ull;
  // Mutable because read_range is const, atomic because several threads may call it at once.
  mutable std::atomic<int> reads{0};

 private:
  std::shared_ptr<const stratafile::storage::Storage> inner_;
};

// Checks that concurrent requests for one chunk share a single load: one thread reads, and the
// others get its result.
TEST(ChunkLoading, EightThreadsLoadingOneChunkReadItOnce) {
  auto counting = std::make_shared<CountingStorage>(
      stratafile::storage::FileStorage::open(kFixtureDir / "datasets_latest.h5"));
  const auto file = Hdf5File::from_storage_with_options(counting, {});
  const auto d = file.dataset("fixed_array");
  const auto& chunked = *d.layout.get_if<stratafile::messages::layout::Chunked>();
  stratafile::chunk_index::ChunkQuery query{d.dataspace.dims, 2, 2, {}};
  const auto entries = d.collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing, query);
  ASSERT_FALSE(entries.empty());
  counting->watched = entries[3].address;
  const std::vector<std::uint64_t> dims(chunked.chunk_dims.begin(), chunked.chunk_dims.end());
  std::vector<stratafile::cache::ChunkData> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value since the loop variable changes; got has its eight places already, so
    // each thread writes its own one without a lock.
    threads.emplace_back([&, t] { got[t] = d.load_chunk_data(entries[3], chunked.index_address, dims, 2); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counting->reads.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0]->size(), 8u * 8u * 2u);
}

// The typed road chunk by chunk, as a caller spreading chunks over threads
// runs it: shuffled, deflated chunks (edge chunks clipped) decoded into their
// places give what h5py reads, and so do Fletcher-32 pipelines.
TEST(TypedRoad, ChunksDecodedIntoPlaceOnSeveralThreads) {
  struct Case {
    const char* file;
    const char* dataset;
    const json* want;
  };
  const Case cases[] = {
      {"datasets_latest.h5", "fixed_array", &expected_reads()["datasets_latest.h5"]["datasets"]["fixed_array"]},
      {"datasets_earliest.h5", "fixed_array", &expected_reads()["datasets_earliest.h5"]["datasets"]["fixed_array"]},
      {"fletcher_deflate.h5", "noise", &edges()["fletcher_deflate.h5"]["noise"]},
      {"fletcher_deflate.h5", "smooth", &edges()["fletcher_deflate.h5"]["smooth"]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.dataset);
    const auto file = Hdf5File::open_with_options(kFixtureDir / c.file, {});
    const auto d = file.dataset(c.dataset);
    const auto& chunked = *d.layout.get_if<stratafile::messages::layout::Chunked>();
    const auto entries = d.collect_chunk_entries(chunked.index_address, chunked.chunk_dims, chunked.indexing,
                                                 {d.dataspace.dims, d.dataspace.dims.size(),
                                                  stratafile::datatype_api::dtype_element_size(d.datatype), {}, {}});
    // The argument carries nothing but the element type: decltype turns it into T, for which the
    // whole dataset is then read on four threads.
    const auto fill = [&](auto zero) {
      using T = decltype(zero);
      EXPECT_TRUE(d.stored_as<T>());
      // Filled with 99 rather than 0, so that a place no chunk has written shows as a mismatch and
      // is not taken for a real zero.
      stratafile::NdArray<T> out{{}, std::vector<T>(d.element_count(), T{99})};
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
          // The atomic counter hands each index to one thread, and a thread stops once its index
          // reaches entries.size(). The threads write to out.data without a lock, which needs
          // chunks that cover separate elements.
          for (std::size_t i = next++; i < entries.size(); i = next++) d.read_chunk_into<T>(entries[i], out.data);
        });
      }
      for (auto& t : threads) t.join();
      return stored_bytes(out, false);
    };
    if ((*c.want)["dtype"] == "<i2") {
      EXPECT_EQ(fill(std::int16_t{}), from_hex((*c.want)["values"]));
      // The file holds two-byte values, so int32 must be refused. The buffer has the right number
      // of elements, which leaves the type as the reason for the throw.
      EXPECT_FALSE(d.stored_as<std::int32_t>());
      std::vector<std::int32_t> wrong(d.element_count());
      EXPECT_THROW(d.read_chunk_into<std::int32_t>(entries[0], wrong), stratafile::Error);
    } else {
      EXPECT_EQ(fill(std::uint32_t{}), from_hex((*c.want)["values"]));
    }
  }
}

TEST(TypedRoad, WholeReadsWithChunksOnARunner) {
  const auto runner = stratafile::testing::thread_runner(3);
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const auto file = Hdf5File::open_with_options(kFixtureDir / name, {});
    for (const char* path : {"fixed_array", "btree_v2_deep", "partial"}) {
      SCOPED_TRACE(path);
      const auto& want = expected_reads()[name]["datasets"][path];
      const auto d = file.dataset(path);
      // Dtypes other than '<i2' and '<u2' are read as int64, so a new path in the list must have
      // one of these three types.
      const auto bytes = want["dtype"] == "<i2"   ? stored_bytes(d.read_array_on<std::int16_t>(runner), false)
                         : want["dtype"] == "<u2" ? stored_bytes(d.read_array_on<std::uint16_t>(runner), false)
                                                  : stored_bytes(d.read_array_on<std::int64_t>(runner), false);
      EXPECT_EQ(bytes, from_hex(want["values"]));
    }
  }
  // A chunk that fails on a runner's thread fails the read, named as on one thread.
  const auto damaged = Hdf5File::open_with_options(kFixtureDir / "truncated_chunk.h5", {});
  try {
    damaged.dataset("values").read_array_on<std::int32_t>(runner);
    FAIL() << "read succeeded";
  } catch (const stratafile::Error& e) {
    // rfind with position 0 can match at the start alone, so this tests that the message begins
    // with the dataset's name.
    EXPECT_EQ(std::string(e.what()).rfind("values: ", 0), 0u) << e.what();
  }
}

// A decoder registered over a built-in one is the one that runs: the fused
// road takes only the built-ins.
TEST(TypedRoad, RegisteredDecodersAreHonoured) {
  stratafile::filters::FilterRegistry registry;
  // Held by shared_ptr because the lambda is copied into the registry, which is then moved away;
  // the test still reads the same counter.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Takes the place of the built-in deflate decoder and does the same work, so the values must not
  // change while the counter shows which decoder ran.
  registry.register_filter(1, [calls](const auto&, std::span<const std::uint8_t> in, std::size_t, std::size_t limit) {
    ++*calls;
    return stratafile::filters::deflate::decompress(in, limit);
  });
  stratafile::OpenOptions options;
  options.filter_registry = std::move(registry);
  const auto file = Hdf5File::open_with_options(kFixtureDir / "datasets_latest.h5", std::move(options));
  const auto& want = expected_reads()["datasets_latest.h5"]["datasets"]["fixed_array"];
  EXPECT_EQ(stored_bytes(file.dataset("fixed_array").read_array<std::int16_t>(), false), from_hex(want["values"]));
  // One call for each chunk: none took another road and none was decoded twice.
  EXPECT_EQ(*calls, static_cast<int>(want["chunks"].size()));

  // A pipeline that gives less than the whole chunk fails the read instead of
  // leaving zeros in its place.
  stratafile::filters::FilterRegistry short_registry;
  short_registry.register_filter(1, [](const auto&, std::span<const std::uint8_t> in, std::size_t, std::size_t limit) {
    auto out = stratafile::filters::deflate::decompress(in, limit);
    // One byte short: the chunk holds 8 * 8 * 2 = 128 bytes and 127 come out, the two numbers in
    // the message below.
    out.pop_back();
    return out;
  });
  stratafile::OpenOptions short_options;
  short_options.filter_registry = std::move(short_registry);
  const auto short_file = Hdf5File::open_with_options(kFixtureDir / "datasets_latest.h5", std::move(short_options));
  try {
    short_file.dataset("fixed_array").read_array<std::int16_t>();
    FAIL() << "read succeeded";
  } catch (const stratafile::Error& e) {
    EXPECT_STREQ(e.what(), "fixed_array: filter pipeline error: filters decoded 127 bytes, the chunk holds 128");
  }
}

TEST(EdgeFiles, SoftLinksInOldStyleGroupsAreFollowed) {
  const auto& want = edges()["old_style_links.h5"];
  const auto file = Hdf5File::open_with_options(kFixtureDir / "old_style_links.h5", {});
  const auto root = file.root_group();
  EXPECT_EQ(names_of(root), want["listing"]["/"].get<std::vector<std::string>>());
  // The dangling link is left out, as for new-style groups.
  EXPECT_EQ(names_of(root.group("g")), want["listing"]["g"].get<std::vector<std::string>>());
  // to_group is a link in the middle of a path, so it must be followed before d can be looked up.
  for (const char* path : {"g/d", "g/abs", "g/rel", "to_group/d"}) {
    SCOPED_TRACE(path);
    const auto d = file.dataset(path);
    EXPECT_EQ(json(d.dataspace.dims), want[path]["shape"]);
    EXPECT_EQ(stored_bytes(d.read_array<std::int16_t>(), false), from_hex(want[path]["values"]));
  }
  // A soft link to a group enters the group.
  const auto [groups, datasets] = root.resolve_member_objects();
  ASSERT_EQ(groups.size(), 2u);
  // One group is g and the other the link to it; equal header addresses show that both lead to the
  // same object.
  EXPECT_EQ(groups[0].header_address, groups[1].header_address);
}

TEST(EdgeFiles, Fletcher32OverDeflateReadsWhatH5pyReads) {
  const auto& want = edges()["fletcher_deflate.h5"];
  const auto file = Hdf5File::open_with_options(kFixtureDir / "fletcher_deflate.h5", {});
  for (const char* name : {"noise", "smooth"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stored_bytes(file.dataset(name).read_array<std::uint32_t>(), false), from_hex(want[name]["values"]));
  }
}

// Each damaged copy: h5py refuses it, and so must the reader, with an error
// naming the dataset, promptly and without claiming the dataspace's memory.
TEST(EdgeFiles, DamagedCopiesAreRefusedLikeH5pyRefusesThem) {
  struct Case {
    const char* file;
    const char* needle;  // part of the reader's message
  };
  const Case cases[] = {
      {"short_storage.h5", "storage holds"},
      {"huge_dataspace.h5", "storage holds"},
      {"truncated_chunk.h5", "DEFLATE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Confirms the fixture first: the expected file records an error where h5py refused to read,
    // and without one a refusal here would prove nothing.
    ASSERT_TRUE(edges()[c.file]["values"].contains("error")) << "h5py read the damaged copy";
    const auto file = Hdf5File::open_with_options(kFixtureDir / c.file, {});
    try {
      file.dataset("values").read_array<std::int32_t>();
      FAIL() << "read succeeded";
    } catch (const stratafile::Error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("values: ", 0), 0u) << text;
      // The needle tells the intended refusal from an unrelated failure that also names the
      // dataset.
      EXPECT_NE(text.find(c.needle), std::string::npos) << text;
    }
  }
}

}  // namespace
