/*
 * Checks what is recorded about the code behind a product: the commit and state of its
 * repositories, the workspace lock file and toolchain, the identity of the running program, and
 * the ids of single attempts. The expected answers come from outside the code under test where
 * possible, from git and readelf run through shell(). Repositories are made in temporary folders,
 * either by git through make_repository() or by hand, file by file. The commit and reference are
 * read straight from the .git data, while the dirty flag depends on a working git, so the tests
 * treat the two as separately available.
 */
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ombrix_products/publication.hpp"
#include "ombrix_products/publication_provenance.hpp"
#include "temp_folder.hpp"

namespace {

using namespace ombrix_products::publication_provenance;
using ombrix_products::testing::read_text;
using ombrix_products::testing::TempFolder;
using ombrix_products::testing::write_text;
namespace fs = std::filesystem;

// Two different ids of full length, so a result shows which of several candidate lines or files it
// was read from.
constexpr const char* kSha1 = "1111111111111111111111111111111111111111";
constexpr const char* kSha2 = "2222222222222222222222222222222222222222";

// Standard output of a shell command, trimmed of its final newline.
std::string shell(const std::string& command) {
  std::string out;
  // A command that cannot be started gives an empty string, and the exit status is not looked at.
  // Callers notice a failure by the text they get back.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A real repository with one commit, made by git itself.
fs::path make_repository(const fs::path& dir) {
  const auto repo = dir / "repo";
  fs::create_directories(repo);
  write_text(repo / "tracked.txt", "one\n");
  // Quoted for the shell, so that a temporary path with blanks stays one argument.
  const auto q = "'" + repo.string() + "'";
  // The author is passed on the command line because a commit fails on a machine where git has no
  // identity configured. The steps are chained, so a failed one stops the rest.
  shell("git -C " + q + " init -q && git -C " + q + " add tracked.txt && git -C " + q +
        " -c user.name=t -c user.email=t@example.test commit -q -m first");
  return repo;
}

TEST(GitProvenance, ReadsACommittedRepositoryAndSeesItGetDirty) {
  TempFolder dir;
  const auto repo = make_repository(dir.path());
  const auto q = "'" + repo.string() + "'";
  const auto head = shell("git -C " + q + " rev-parse HEAD");
  // The fixture's own failure shows up here: without a commit, HEAD does not resolve to 40 digits,
  // and the checks below would mean nothing.
  ASSERT_EQ(head.size(), 40u) << "git could not make the fixture repository";

  const auto clean = capture_git_repo_provenance("ombrix", repo);
  EXPECT_EQ(clean.name, "ombrix");
  EXPECT_EQ(clean.path, repo);
  EXPECT_EQ(clean.git_sha, head);
  // Git is asked for the branch because the name of the first one depends on the machine's
  // configuration.
  EXPECT_EQ(clean.git_ref, shell("git -C " + q + " symbolic-ref HEAD"));
  // The flag is optional, so this demands a present false; an absent answer fails as well.
  EXPECT_EQ(clean.dirty, false);

  write_text(repo / "new_file.txt", "untracked\n");
  // A file git does not track yet is enough to make the tree dirty, even though no tracked file
  // changed.
  EXPECT_EQ(capture_git_repo_provenance("ombrix", repo).dirty, true);

  // Packed references only: the commit still comes from .git data, not from git.
  shell("git -C " + q + " pack-refs --all");
  // Packing removes the loose file. Were it still there, the next line would pass without
  // packed-refs being read at all.
  ASSERT_FALSE(fs::exists(repo / ".git" / clean.git_ref.value()));
  EXPECT_EQ(capture_git_repo_provenance("ombrix", repo).git_sha, head);
}

// Concurrent captures must neither collide on the index lock nor write into the
// repository: each one only reads.
TEST(GitProvenance, ConcurrentCapturesAllAnswerAndLeaveTheRepositoryUntouched) {
  TempFolder dir;
  const auto repo = make_repository(dir.path());
  ASSERT_TRUE(fs::exists(repo / ".git" / "index"));
  write_text(repo / "tracked.txt", "one\n");  // same contents, newer time: a stale index entry
  // Gives every capture the same definite answer, true, whatever it makes of the touched file.
  write_text(repo / "untracked.txt", "x\n");
  const auto index_before = read_text(repo / ".git" / "index");

  // Each optional is an object of its own, so the threads can write to different elements without
  // a lock. The vector keeps its size while they run.
  std::vector<std::optional<bool>> dirty(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // thread starts.
    threads.emplace_back([&, i] { dirty[i] = capture_git_repo_provenance("ombrix", repo).dirty; });
  }
  for (auto& t : threads) t.join();
  // A capture that lost a race inside git would come back absent rather than true, and this
  // catches it.
  for (const auto& d : dirty) EXPECT_EQ(d, true);
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
  // An ordinary git status may write refreshed file times back to the index. The touched file
  // above gives it a reason to, so equal bytes show that the capture did not.
  EXPECT_EQ(read_text(repo / ".git" / "index"), index_before) << "a capture refreshed the index";
}

TEST(GitProvenance, LinkedWorkingTreeFindsTheCommitInTheSharedReferences) {
  TempFolder dir;
  const auto repo = make_repository(dir.path());
  const auto linked = dir / "linked";
  // The new tree is on its own branch, side. Its .git is a small file pointing into the main
  // repository, where the branch reference is kept, so the reader has to follow both steps.
  shell("git -C '" + repo.string() + "' worktree add -q -b side '" + linked.string() + "'");
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  const auto p = capture_git_repo_provenance("ombrix", linked);
  EXPECT_EQ(p.git_ref, "refs/heads/side");
  EXPECT_EQ(p.git_sha, shell("git -C '" + linked.string() + "' rev-parse HEAD"));
  EXPECT_EQ(p.dirty, false);
}

// Hand-made .git data for the reading rules; git itself does not accept these
// folders, so `dirty` stays absent.
TEST(GitProvenance, GitDataIsReadDirectly) {
  TempFolder dir;
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the repository
    // Absent and present are both expected results: a known reference with an unknown commit is a
    // valid answer, and so is a detached head with a commit but no reference.
    std::optional<std::string> sha;
    std::optional<std::string> ref;
  };
  // Lies directly in the temporary folder, which is two levels above each case's repository; that
  // is why the case using it writes to ../../abs_git.
  const std::string abs_git = (dir / "abs_git").string();
  // In the packed case the wanted line stands between another branch and a peeled line, both
  // carrying the second id, so taking the wrong line gives the wrong commit. Its lines end in
  // CRLF, which must not end up in the result.
  const Case cases[] = {
      {"loose reference", {{".git/HEAD", "ref: refs/heads/main\n"}, {".git/refs/heads/main", std::string(kSha1) + "\n"}},
       kSha1, "refs/heads/main"},
      {"packed reference after a header, before a peeled line",
       {{".git/HEAD", "ref: refs/heads/main\n"},
        {".git/packed-refs", std::string("# pack-refs with: peeled\r\n") + kSha2 + " refs/heads/other\r\n" + kSha1 +
                                 " refs/heads/main\r\n^" + kSha2 + "\r\n\r\n"}},
       kSha1, "refs/heads/main"},
      {"reference that exists nowhere", {{".git/HEAD", "ref: refs/heads/gone\n"}}, std::nullopt, "refs/heads/gone"},
      {"detached head", {{".git/HEAD", std::string(kSha2) + "\n"}}, kSha2, std::nullopt},
      {"gitdir file, relative folder",
       {{".git", "gitdir: ../elsewhere/gitdir\n"}, {"../elsewhere/gitdir/HEAD", std::string(kSha1)}},
       kSha1, std::nullopt},
      {"gitdir file, absolute folder", {{".git", "gitdir: " + abs_git}, {"../../abs_git/HEAD", std::string(kSha2)}},
       kSha2, std::nullopt},
      {"marker file without gitdir", {{".git", "nonsense"}}, std::nullopt, std::nullopt},
      {"reference escaping the git folder",
       {{".git/HEAD", "ref: ../../secret\n"}, {"secret", std::string(kSha1)}}, std::nullopt, "../../secret"},
      {"no .git at all", {{"README", "x"}}, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A numbered parent folder for each case keeps files written beside the repository, such as
    // ../elsewhere, from reaching the next case.
    const auto repo = dir / ("case" + std::to_string(n++)) / "repo";
    fs::create_directories(repo);
    for (const auto& [name, text] : c.files) write_text(repo / name, text);
    const auto p = capture_git_repo_provenance("lib", repo);
    EXPECT_EQ(p.git_sha, c.sha);
    EXPECT_EQ(p.git_ref, c.ref);
    EXPECT_EQ(p.dirty, std::nullopt);
    // This folder is shared by all cases, so it is removed before the next one runs.
    fs::remove_all(dir / "abs_git");
  }
}

TEST(GitProvenance, WithoutGitDirtyIsAbsent) {
  TempFolder dir;
  const auto repo = make_repository(dir.path());
  // Copied into a string before the variable is changed, since the pointer from getenv may not
  // survive setenv.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "empty_bin").c_str(), 1);
  // The repository had to be made before this, while git could still be found. PATH belongs to the
  // whole process, so it is put back before anything else runs.
  const auto p = capture_git_repo_provenance("ombrix", repo);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(p.dirty, std::nullopt);
  // The commit is still known, because it is read from the .git data without running git.
  EXPECT_TRUE(p.git_sha.has_value());
}

TEST(BuildProvenance, MissingWorkspaceKeepsNameAndPathAndToolchain) {
  const fs::path root = "/nonexistent/ombrix/workspace";
  const auto p = capture_build_provenance(root);
  nlohmann::ordered_json j;
  to_json(j, p);
  // What could not be found is left out of the JSON rather than written as null, and name and path
  // keep their order.
  EXPECT_EQ(j["ombrix"].dump(), R"({"name":"ombrix","path":"/nonexistent/ombrix/workspace"})");
  EXPECT_FALSE(j.contains("siblings"));
  EXPECT_FALSE(j.contains("lockfile_sha256"));
  ASSERT_TRUE(j.contains("toolchain"));
  EXPECT_FALSE(p.toolchain.profile.empty());
  EXPECT_TRUE(std::regex_match(p.toolchain.target_triple, std::regex("[a-z0-9_]+-[a-z0-9_]+")))
      << p.toolchain.target_triple;
  ASSERT_TRUE(p.toolchain.compiler_version.has_value());
  EXPECT_EQ(p.toolchain.compiler_version->find('\n') == 0, false);
}

TEST(BuildProvenance, WorkspaceWithLockFileAndOneSibling) {
  TempFolder dir;
  write_text(dir / "ws" / "workspace.lock", "abc");
  // Just one vendored library exists in this workspace, and the list of siblings must hold that
  // one alone.
  fs::create_directories(dir / "ws" / "vendor" / "fieldcodec");
  fs::create_directories(dir / "ws" / "components" / "ombrix-products" / "src");
  // The search climbs from src through three parents until it meets workspace.lock.
  const auto root = workspace_root_from_manifest_dir(dir / "ws" / "components" / "ombrix-products" / "src");
  EXPECT_EQ(root, dir / "ws");
  const auto p = capture_build_provenance(root);
  // The well-known SHA-256 of the three bytes "abc", so the file must be hashed as it is, without
  // an added newline.
  EXPECT_EQ(p.lockfile_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(p.siblings.size(), 1u);
  EXPECT_EQ(p.siblings[0].name, "fieldcodec");
  EXPECT_EQ(p.siblings[0].path, dir / "ws" / "vendor" / "fieldcodec");

  // No lock file anywhere upward: the start folder itself.
  fs::create_directories(dir / "plain" / "deep");
  EXPECT_EQ(workspace_root_from_manifest_dir(dir / "plain" / "deep"), dir / "plain" / "deep");
}

// The code's identity is the build-id the linker wrote into this test program, which holds the
// library, as readelf reads it from the program's file.
TEST(BuildIdentity, IsTheBuildIdOfTheProgramHoldingTheCode) {
  std::error_code ec;
  // Linux keeps a link to the running program here. Reading it gives the real path to hand to
  // readelf.
  const auto program = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const auto notes = shell("readelf -n '" + program.string() + "'");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(notes, found, std::regex("Build ID: ([0-9a-f]+)"))) << notes;
  EXPECT_EQ(build_identity_of_this_process(), found[1].str());
}

TEST(AttemptId, SixteenHexDigitsNeverRepeated) {
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> threads;
  // Each thread fills a list of its own, so the id generator is the only thing they share.
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; ++i) list.push_back(new_attempt_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
      distinct.insert(id);
    }
  }
  // Four lists of 500 ids make 2000. The set drops repeats, so a single collision would lower the
  // count.
  EXPECT_EQ(distinct.size(), 2000u);
}

}  // namespace
