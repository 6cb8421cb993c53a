/*
 * Checks the storage layer that the parsers read through: files on disk, memory blocks, and a view
 * that starts at an offset into another storage. A read returns a buffer for exactly the range
 * asked for, or throws an error carrying the offset, the length needed and the length available.
 * The test files hold bytes equal to their own position modulo 256, so an expected value can be
 * computed from the address alone. The remaining tests cover which paths may be opened and how
 * long a buffer stays valid.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "special_files.hpp"
#include "test_support.hpp"
#include "stratafile/error.hpp"
#include "stratafile/storage.hpp"

namespace {

using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::storage::FileStorage;
using stratafile::storage::MemoryStorage;
using stratafile::storage::OffsetStorage;

// The stream is closed when the function returns, so the data is flushed before the caller opens
// the path. A file left by an earlier run is overwritten.
std::filesystem::path write_file(const std::string& name, std::size_t n) {
  const auto path = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / name;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < n; ++i) out.put(static_cast<char>(i));
  return path;
}

using stratafile::testing::error_of;

TEST(FileStorage, ReadsExactRangesAndChecksBoundsFirst) {
  const auto storage = FileStorage::open(write_file("storage_100.bin", 100));
  EXPECT_EQ(storage->len(), 100u);
  EXPECT_FALSE(storage->is_empty());
  const auto bytes = storage->read_range(10, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{10, 11, 12, 13, 14}));
  // An empty range exactly at the end is valid. One byte further, the offset itself is refused
  // even though nothing would be read.
  EXPECT_TRUE(storage->read_range(100, 0).empty());

  const Error past = error_of([&] { storage->read_range(101, 0); });
  EXPECT_EQ(past.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(past.offset(), 101u);
  EXPECT_EQ(past.needed(), 0u);
  EXPECT_EQ(past.available(), 0u);

  // 96 + 8 = 104 passes the end at 100, and the error reports the 4 bytes that remain.
  const Error tail = error_of([&] { storage->read_range(96, 8); });
  EXPECT_EQ(tail.offset(), 96u);
  EXPECT_EQ(tail.needed(), 8u);
  EXPECT_EQ(tail.available(), 4u);

  // Offset plus length wraps around to 1, which a plain comparison with the file length would
  // accept. The overflow therefore has its own error kind.
  const Error overflow = error_of([&] { storage->read_range(0xffffffffffffffffull, 2); });
  EXPECT_EQ(overflow.kind(), ErrorKind::OffsetOutOfBounds);
  EXPECT_STREQ(overflow.what(), "offset 0xffffffffffffffff is out of bounds");
  // A huge length is refused against the file length, before any allocation.
  EXPECT_EQ(error_of([&] { storage->read_range(0, 1ull << 60); }).kind(), ErrorKind::UnexpectedEof);
}

TEST(FileStorage, ConcurrentReadsDoNotDisturbEachOther) {
  const auto storage = FileStorage::open(write_file("storage_4096.bin", 4096));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Offsets stay below 4000, so a 64-byte read ends at 4063 at the latest, inside the
        // 4096-byte file. The threads jump between different places, so a file position shared by
        // the reads would show up as wrong bytes.
        const std::uint64_t at = (t * 397 + i * 13) % 4000;
        const auto b = storage->read_range(at, 64);
        for (std::size_t k = 0; k < b.size(); ++k) wrong += b[k] != static_cast<std::uint8_t>(at + k);
      }
    });
  }
  // The threads use the storage and the counter by reference, so they must finish before the count
  // is read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FileStorage, MissingFileIsAnIoError) {
  const Error e = error_of([] { FileStorage::open("/nonexistent/dir/file.h5"); });
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_TRUE(e.io_code() == std::errc::no_such_file_or_directory);
  // The explicit length 3 keeps the zero byte inside the name. Passed on as a C string the path
  // would end after "a" and could name another file.
  EXPECT_EQ(error_of([] { FileStorage::open(std::string("a\0b", 3)); }).kind(), ErrorKind::Io);
}

// A FIFO or a device node named like a data file is refused at the open, which
// never waits for the FIFO's writer; a folder is refused as one.
TEST(FileStorage, OpensRegularFilesOnly) {
  const auto folder = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / "storage_kinds";
  // Removes what an interrupted earlier run may have left, so the nodes can be created afresh.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "folder.h5");
  ombrix_test::make_fifo(folder / "fifo.h5");
  const auto no_device = ombrix_test::make_char_device(folder / "device.h5");
  const ombrix_test::FifoWriterStandIn writer(folder / "fifo.h5");
  std::vector<std::string> refused = {"fifo.h5"};
  // Creating a device node can fail on the machine running the test; a returned reason means there
  // is no node to try.
  if (!no_device) refused.push_back("device.h5");
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    const Error e = error_of([&] { FileStorage::open(folder / name); });
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_STREQ(e.what(), "I/O error: not a regular file");
  }
  EXPECT_FALSE(writer.reader_met()) << "the open waited on the FIFO";
  const Error in_folder = error_of([&] { FileStorage::open(folder / "folder.h5"); });
  // A folder is told apart by its system error code, while the other kinds are matched by message
  // text.
  EXPECT_TRUE(in_folder.io_code() == std::errc::is_a_directory) << in_folder.what();
  std::filesystem::remove_all(folder);
  // The skip leaves the test function, so it comes after the cleanup and after the cases that did
  // run.
  if (no_device) GTEST_SKIP() << "the device case did not run: " << *no_device;
}

TEST(StorageBuffer, SlicesShareTheBlockAndOutliveTheStorage) {
  stratafile::storage::StorageBuffer kept;
  {
    auto storage = std::make_shared<MemoryStorage>(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    // The storage is destroyed at the end of this block, so the buffer has to keep the bytes alive
    // by itself.
    kept = storage->read_range(1, 4);
  }
  // Slice offsets count from the buffer, not the storage: kept holds 2, 3, 4, 5, so the slice
  // starts at 3. The pointer comparison below proves that nothing was copied.
  const auto slice = kept.slice(1, 2);
  EXPECT_EQ(slice.size(), 2u);
  EXPECT_EQ(slice[0], 3);
  EXPECT_EQ(slice.data(), kept.data() + 1);
}

TEST(OffsetStorage, CountsFromTheBase) {
  auto inner = std::make_shared<MemoryStorage>(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
  OffsetStorage view(inner, 3);
  EXPECT_EQ(view.len(), 5u);
  EXPECT_EQ(view.read_range(0, 2)[0], 3);
  // View offset 4 is byte 7 of the inner storage, where one byte is left. The error must name 4,
  // the caller's offset, and not 7.
  const Error e = error_of([&] { view.read_range(4, 2); });
  EXPECT_EQ(e.offset(), 4u);
  EXPECT_EQ(e.available(), 1u);
}

}  // namespace
