/*
 * Checks that atomic_write_bytes replaces a file as a whole or leaves it alone, and that
 * atomic_write_json turns its value into text before it touches the disk. The tests work in a
 * temporary folder and compare its full listing afterwards, so a leftover temporary file fails
 * them as surely as wrong contents. Refused targets, a read-only folder, a concurrent reader and
 * two competing writers are covered as well as plain writes.
 */
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ombrix_products/publication.hpp"
#include "special_files.hpp"
#include "temp_folder.hpp"

namespace {

using namespace ombrix_products::publication;
using ombrix_products::ProductsError;
using ombrix_products::testing::folder_entries;
using ombrix_products::testing::read_text;
using ombrix_products::testing::TempFolder;
using ombrix_products::testing::write_text;

// Changes the working folder for one scope.
class InFolder {
 public:
  // The old folder is saved in the initialiser, before the body changes it. The working folder
  // belongs to the whole process, so no other thread should be using relative paths meanwhile.
  explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(AtomicWrite, WritesWhereverTheTargetNamesAndLeavesNoTemporary) {
  TempFolder dir;
  struct Case {
    std::string label;
    std::filesystem::path target;  // relative to the temporary folder
    std::string text;
  };
  const Case cases[] = {
      {"empty file", "empty.bin", ""},
      {"missing folder chain", "a/b/c/deep.json", "{}"},
      {"bare name in the working folder", "bare.txt", "bare"},
      {"name that is not UTF-8", "caf\xE9\xFF.png", "png bytes"},
  };
  // Declared after dir and so destroyed before it: the process has left the folder by the time
  // dir's destructor runs.
  InFolder here(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    atomic_write_bytes(c.target, c.text);
    // The write used a relative path and the read goes through dir, which shows that the bytes
    // landed in the working folder.
    EXPECT_EQ(read_text(dir / c.target), c.text);
  }
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a", "bare.txt", "caf\xE9\xFF.png", "empty.bin"}));
  EXPECT_EQ(folder_entries(dir / "a/b/c"), std::vector<std::string>{"deep.json"});
}

TEST(AtomicWrite, ReplacesTheOldFileAndRepeatsGiveTheSameIdentity) {
  TempFolder dir;
  const auto target = dir / "map.png";
  // The old text is longer on purpose: a write over it without truncation would leave its tail
  // behind "new".
  write_text(target, "old contents that are longer than the new ones");
  atomic_write_bytes(target, "new");
  EXPECT_EQ(read_text(target), "new");
  const auto first = artifact_identity_from_path(target);
  atomic_write_bytes(target, "new");
  EXPECT_EQ(artifact_identity_from_path(target), first);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"map.png"});
}

TEST(AtomicWrite, TargetsThatCannotBeWrittenGiveClearErrorsAndKeepWhatWasThere) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "folder_target" / "inside");
  write_text(dir / "plain_file", "keep me");
  ombrix_test::make_fifo(dir / "fifo_target");
  // Holds a reason when the device could not be made, and is empty on success. The device case and
  // its checks run only in the second situation.
  const auto no_device = ombrix_test::make_char_device(dir / "device_target");
  struct Case {
    std::string label;
    std::filesystem::path target;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"target is a folder", dir / "folder_target", "Is a directory"},
      {"parent is a file", dir / "plain_file" / "child.json", "Not a directory"},
      {"target is a FIFO", dir / "fifo_target", "fifo_target: not a regular file, so it is not replaced"},
  };
  if (!no_device) {
    cases.push_back({"target is a device", dir / "device_target", "device_target: not a regular file, so it is not replaced"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      atomic_write_bytes(c.target, "x");
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "write succeeded";
    } catch (const ProductsError& e) {
      EXPECT_EQ(e.kind(), ProductsError::Kind::Io);
      EXPECT_NE(e.display().find(c.reason), std::string::npos) << e.display();
      EXPECT_NE(e.display().find(c.target.parent_path().string()), std::string::npos) << e.display();
    }
  }
  std::vector<std::string> kept = {"fifo_target", "folder_target", "plain_file"};
  // Put at the front because the expected names are in sorted order.
  if (!no_device) kept.insert(kept.begin(), "device_target");
  EXPECT_EQ(folder_entries(dir.path()), kept);
  // The kind is checked besides the name, since a rename over the FIFO would leave a regular file
  // under the same name.
  EXPECT_EQ(ombrix_test::entry_kind(dir / "fifo_target"), S_IFIFO);
  if (!no_device) EXPECT_EQ(ombrix_test::entry_kind(dir / "device_target"), S_IFCHR);
  EXPECT_EQ(folder_entries(dir / "folder_target"), std::vector<std::string>{"inside"});
  EXPECT_EQ(read_text(dir / "plain_file"), "keep me");
  // GTEST_SKIP returns from the test, so it comes last, after the checks that need no device.
  if (no_device) GTEST_SKIP() << "the device case did not run: " << *no_device;
}

TEST(AtomicWrite, ReadOnlyFolderIsRefusedWithoutTouchingTheTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempFolder dir;
  const auto folder = dir / "ro";
  write_text(folder / "report.json", "old");
  // The folder can be listed and entered but takes no new entries. The file's own mode is
  // unchanged, so a writer that opened it in place could still alter it, and the "old" check below
  // would catch that.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_THROW(atomic_write_bytes(folder / "report.json", "new"), ProductsError);
  // Write permission is given back before the checks so that the folder can be cleaned up even if
  // one fails.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(read_text(folder / "report.json"), "old");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"report.json"});
}

// A reader opening the target in a loop while it is rewritten 1,000 times must
// always find it, and always whole: either of the two contents, never a mix,
// never a prefix, never missing.
TEST(AtomicWrite, ReaderNeverFindsTheTargetMissingOrPartial) {
  TempFolder dir;
  const auto target = dir / "manifest.json";
  // The contents differ in both letter and length, so a prefix of one can never equal the other,
  // and a mix equals neither.
  const std::string a(4096, 'a');
  const std::string b(12288, 'b');
  // Written before the reader starts; otherwise an early open could count the target as missing
  // without any fault in the replacement.
  atomic_write_bytes(target, a);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, missing{0}, partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(target, std::ios::binary);
      if (!in) {
        ++missing;
        continue;
      }
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (text != a && text != b) ++partial;
      ++reads;
    }
  });
  // Even rounds write b and odd ones a. The last round is 999, so the file ends as a, which is
  // checked below.
  for (int i = 0; i < 1000; ++i) atomic_write_bytes(target, i % 2 == 0 ? b : a);
  // Must precede the join, as the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);
  // Guards against an empty pass: had the reader never read, the two zero counts would prove
  // nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(read_text(target), a);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"manifest.json"});
}

TEST(AtomicWrite, TwoThreadsWritingOneTargetBothSucceed) {
  TempFolder dir;
  const auto target = dir / "shared.bin";
  const std::string texts[2] = {std::string(1000, '1'), std::string(2000, '2')};
  std::atomic<int> failures{0};
  auto writer = [&](int which) {
    for (int i = 0; i < 300; ++i) {
      try {
        // Errors are counted inside the thread because an exception leaving a thread function ends
        // the process.
        atomic_write_bytes(target, texts[which]);
      } catch (const ProductsError&) {
        ++failures;
      }
    }
  };
  std::thread first(writer, 0), second(writer, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  const auto text = read_text(target);
  // Either thread may write last, so both texts are accepted, but only whole.
  EXPECT_TRUE(text == texts[0] || text == texts[1]);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"shared.bin"});
}

struct Sample {
  std::string name;
  std::filesystem::path where;
  std::vector<int> empty_list;
  std::vector<int> values;
};

// Found by the JSON library through argument-dependent lookup, so it must stay in the namespace of
// Sample. path_json_text throws for a path that is not UTF-8, which the failure test below relies
// on.
void to_json(nlohmann::ordered_json& j, const Sample& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.name;
  j["where"] = path_json_text(s.where);
  j["empty_list"] = s.empty_list;
  j["empty_object"] = nlohmann::ordered_json::object();
  j["values"] = s.values;
}

TEST(AtomicWriteJson, PrettyTextInDeclarationOrderWithoutFinalNewline) {
  TempFolder dir;
  // The expected text has "where" before "empty_list", so sorted keys would fail, and it ends at
  // the brace with no newline.
  atomic_write_json(dir / "sample.json", Sample{"zeta", "out/a.png", {}, {3, 1}});
  EXPECT_EQ(read_text(dir / "sample.json"),
            "{\n"
            "  \"name\": \"zeta\",\n"
            "  \"where\": \"out/a.png\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"values\": [\n"
            "    3,\n"
            "    1\n"
            "  ]\n"
            "}");
}

TEST(AtomicWriteJson, ValueWithoutJsonFormFailsBeforeAnyFileIsTouched) {
  TempFolder dir;
  write_text(dir / "sample.json", "previous");
  try {
    atomic_write_json(dir / "sample.json", Sample{"x", "out/\xFF.png", {}, {}});
    ADD_FAILURE() << "serialised a path that is not UTF-8";
  } catch (const ProductsError& e) {
    EXPECT_EQ(e.kind(), ProductsError::Kind::Json);
    EXPECT_EQ(e.display(), "path contains invalid UTF-8 characters");
  }
  // Here the path is fine but the name ends in a lone UTF-8 lead byte, which to_json accepts and
  // printing rejects. The final listing also shows that the folder "new" was not created.
  EXPECT_THROW(atomic_write_json(dir / "new" / "sample.json", Sample{"bad \xC3", "", {}, {}}), ProductsError);
  EXPECT_EQ(read_text(dir / "sample.json"), "previous");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"sample.json"});
}

}  // namespace
