/*
 * Checks how atomic writes and input opens treat names that are not regular files, with real
 * FIFOs, links, folders and, where the system lets the test make one, a character device. A
 * refused write must leave the entry's kind and the folder's listing as they were; a refused open
 * must give the expected message and no descriptor. Each test works in its own TempFolder, whose
 * tree goes when it leaves scope. A device that could not be made turns the test into a skip only
 * after the other cases have run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrix_core/atomic_file.hpp"
#include "ombrix_core/regular_file.hpp"
#include "special_files.hpp"

namespace ombrix_core::files {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> serial{0};
    // The process id separates test processes running at once, the serial the folders within one
    // process.
    path_ = fs::temp_directory_path() / fmt::format("ombrix_core_test_{}_{}", ::getpid(), serial.fetch_add(1));
    // An earlier process with the same id may have died without its destructor, and its leftovers
    // would upset the listings compared below.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because directory iteration has no set order. Dot files are listed too, so a leftover
// ".map.png.tmp-..." would show up.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G'};

// Something at an output path that is not a regular file: the write fails, the
// entry keeps its kind (a device stays the device, a link stays the link) and no
// temporary file is left beside it.
TEST(AtomicWrite, RefusesToReplaceWhatIsNotARegularFile) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::error_code error;
  };
  // Holds what the links point to, apart from the output folders, so that each of those should
  // list exactly one entry.
  const TempFolder dir;
  std::ofstream(dir / "kept.txt") << "kept";
  std::optional<std::string> no_device;
  const Case cases[] = {
      {"character device", [&](const fs::path& p) { no_device = ombrix_test::make_char_device(p); },
       not_replaceable_error()},
      {"FIFO", ombrix_test::make_fifo, not_replaceable_error()},
      {"link to a regular file", [&](const fs::path& p) { fs::create_symlink(dir / "kept.txt", p); },
       not_replaceable_error()},
      {"link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "absent", p); }, not_replaceable_error()},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::make_error_code(std::errc::is_a_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder for each case, so the same target name can be a different kind of entry each
    // time.
    const TempFolder out;
    const fs::path target = out / "map.png";
    c.make(target);
    const mode_t kind = ombrix_test::entry_kind(target);
    if (kind == 0) continue;  // a device this system does not let the test make
    // The refusal comes from commit: by then the temporary has been created and filled, and
    // discarding it is what leaves the listing below with map.png alone.
    EXPECT_EQ(write_file_atomically(target, kPng), c.error);
    EXPECT_EQ(ombrix_test::entry_kind(target), kind);
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{"map.png"});
  }
  // Writing through the link instead of refusing it would have changed this file.
  EXPECT_EQ(read_text(dir / "kept.txt"), "kept");
  EXPECT_EQ(not_replaceable_error().message(), "not a regular file, so it is not replaced");
  // GTEST_SKIP returns from the test, so it stands after the checks of the cases that did run.
  if (no_device) GTEST_SKIP() << "the device case did not run: " << *no_device;
}

TEST(AtomicWrite, WritesANewNameAndReplacesARegularFile) {
  const TempFolder out;
  // A std::error_code converts to false when there is no error, so EXPECT_FALSE means the write
  // succeeded.
  EXPECT_FALSE(write_file_atomically(out / "new.png", kPng));
  // The unnamed stream is closed at the end of the statement, so the text is on file before the
  // write. Its 16 bytes outlast the 4 of kPng: overwriting in place without truncating would leave
  // a tail.
  std::ofstream(out / "old.png") << "older and longer";
  EXPECT_FALSE(write_file_atomically(out / "old.png", kPng));
  EXPECT_EQ(read_text(out / "old.png"), "\x89PNG");
  EXPECT_EQ(read_text(out / "new.png"), "\x89PNG");
  EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"new.png", "old.png"}));
}

// An input is opened only when it is a regular file, and a FIFO with no writer
// is refused at once rather than waited on.
TEST(OpenRegularFile, OpensRegularFilesAndRefusesTheRestWithoutWaiting) {
  const TempFolder dir;
  std::ofstream(dir / "request.json") << "{}";
  // open_regular_file looks with stat, which follows links, while check_replaceable uses lstat; so
  // a link is accepted as input but refused as an output.
  fs::create_symlink(dir / "request.json", dir / "link.json");
  fs::create_directory(dir / "folder");
  ombrix_test::make_fifo(dir / "fifo.json");
  const auto no_device = ombrix_test::make_char_device(dir / "device.json");
  const ombrix_test::FifoWriterStandIn writer(dir / "fifo.json");
  struct Case {
    std::string name;
    std::string error;  // empty when the file opens
  };
  std::vector<Case> cases = {
      {"request.json", ""},
      {"link.json", ""},  // a link to a regular file is read through
      {"fifo.json", "not a regular file"},
      {"folder", "Is a directory"},
      {"absent.json", "No such file or directory"},
  };
  if (!no_device) cases.push_back({"device.json", "not a regular file"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out as a failure, so a successful open has to clear it.
    std::error_code error = std::make_error_code(std::errc::io_error);
    const int fd = open_regular_file(dir / c.name, error);
    EXPECT_EQ(error ? error.message() : "", c.error);
    EXPECT_EQ(fd >= 0, c.error.empty());
    if (fd < 0) continue;
    // Zero-filled and larger than the two bytes read, so the text stays terminated for the
    // std::string below.
    char text[8] = {};
    EXPECT_EQ(::read(fd, text, sizeof text), 2);
    EXPECT_EQ(std::string(text), "{}");
    ::close(fd);
  }
  EXPECT_FALSE(writer.reader_met()) << "the open waited on the FIFO";
  if (no_device) GTEST_SKIP() << "the device case did not run: " << *no_device;
}

}  // namespace
}  // namespace ombrix_core::files
