/*
 * Checks the file helpers: whole-file and header reads with their size caps and their refusal of
 * anything but regular files, atomic replacing writes, writes that only create, owner-only
 * folders, renaming a file aside, and the retry loop and error classes behind writes that another
 * program blocks. Most tests work inside a fresh ScratchDir and count its entries afterwards, so a
 * temporary left behind by a write shows up as an extra entry. POSIX-only checks compare
 * permission bits and use FIFOs, /proc and /dev/zero; Windows-only checks use system error codes
 * and a file held open through HeldOpen.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "held_file.h"
#include "scratch.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vm {
namespace {

namespace fs = std::filesystem;

// POSIX permission bits. Windows has none: a file there takes its rights from its folder
// (under %APPDATA%, the user's own), so these checks are for POSIX systems only.
#ifndef _WIN32
unsigned mode_of(const fs::path& p) {
  // Masking with 0777 keeps only the read, write and execute bits, so neither the file type nor
  // setuid, setgid or sticky bits take part in the comparison.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}
#endif

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

size_t entries_in(const fs::path& dir) {
  size_t n = 0;
  // Counts every entry, files and folders alike, without descending into subfolders.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class FilesTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
};

TEST_F(FilesTest, ReadFileGivesBytesOrTheSystemError) {
  // The content holds a NUL and a 0xff byte, so a read that stopped at NUL or treated the bytes as
  // text would not compare equal.
  put(dir.path() / "a", std::string("x\0y\xff", 4));
  auto got = read_file(dir.path() / "a");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::string("x\0y\xff", 4));

  auto missing = read_file(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto folder = read_file(dir.path());
  EXPECT_FALSE(folder.ok());

  // Larger than one read.
  std::string big(300000, 'b');
  // Every seventh byte follows the alphabet, so bytes read out of order, or a chunk read twice,
  // would break the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  put(dir.path() / "big", big);
  auto whole = read_file(dir.path() / "big");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, big);
#ifndef _WIN32
  // A file whose size says 0 but that has bytes (the kernel's own) is read to its end.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->find("Name:"), std::string::npos);
  // A cap of 8 bytes is below the length of the status text, so the read that grows past the
  // reported size stops with file_too_large.
  EXPECT_EQ(read_file("/proc/self/status", 8).error(), std::errc::file_too_large);
#endif
}

// The bytes alone, as read_file gives them, with its errors.
TEST_F(FilesTest, FileBytesAreReadFilesBytes) {
  // One byte more than the 300000 cap used below, so that capped read fails by exactly one byte.
  std::string big(300001, 'b');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  put(dir.path() / "big", big);
  put(dir.path() / "empty", "");
  for (const char* name : {"big", "empty"}) {
    auto bytes = read_file_bytes(dir.path() / name);
    ASSERT_TRUE(bytes.ok()) << name;
    // The bytes must match read_file's string for the same file, and file_size_of must report the
    // same count.
    EXPECT_EQ(bytes->view(), *read_file(dir.path() / name)) << name;
    EXPECT_EQ(file_size_of(dir.path() / name), bytes->size()) << name;
  }
  EXPECT_EQ(read_file_bytes(dir.path() / "none").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file_bytes(dir.path() / "big", 300000).error(), std::errc::file_too_large);
  EXPECT_FALSE(file_size_of(dir.path() / "none"));
#ifndef _WIN32
  // Read past the size the file gave (0 here): the bytes grow as they come.
  auto status = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->view().find("Name:"), std::string_view::npos);
#endif
}

// A header read: the first bytes only, all of a shorter file, nothing but regular files.
TEST_F(FilesTest, HeadReadGivesTheFirstBytesOfARegularFile) {
  std::string big(300000, 'b');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  put(dir.path() / "big", big);
  put(dir.path() / "ten", "0123456789");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string name;
    size_t max;
    std::string bytes;
  };
  // max is an upper bound: a shorter file gives all of its bytes, and 0 gives an empty read that
  // still succeeds.
  const Case cases[] = {
      {"big", 33, big.substr(0, 33)},
      {"big", 70000, big.substr(0, 70000)},
      {"ten", 64, "0123456789"},
      {"ten", 0, ""},
  };
  for (const Case& c : cases) {
    auto got = read_file_head(dir.path() / c.name, c.max);
    ASSERT_TRUE(got.ok()) << c.name << " " << c.max;
    EXPECT_EQ(*got, c.bytes) << c.name << " " << c.max;
  }
  EXPECT_EQ(read_file_head(dir.path() / "none", 8).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file_head(dir.path() / "folder", 8).error(), std::errc::invalid_argument);
#ifndef _WIN32
  // No writer ever opens this FIFO, so opening it to read would block; the head read is expected
  // to refuse it with invalid_argument instead.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file_head(dir.path() / "pipe", 8).error(), std::errc::invalid_argument);  // never waits
#endif
}

// Only regular files are read, up to the cap: a pipe would block, a device never end.
TEST_F(FilesTest, ReadFileTakesOnlyARegularFileUpToTheCap) {
  put(dir.path() / "ten", "0123456789");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string name;
    uint64_t cap;
    std::optional<std::errc> error;
  };
  // The cap is inclusive: the 10-byte file is read whole with a cap of 10 and fails with
  // file_too_large at 9.
  std::vector<Case> cases = {
      {"folder", UINT64_MAX, std::errc::invalid_argument},
      {"ten", 9, std::errc::file_too_large},
      {"ten", 10, std::nullopt},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // Holding the FIFO open read-write gives it a writer, so a reader would never see end-of-file
  // and could wait forever; the read must still refuse it.
  int held = ::open((dir.path() / "pipe").c_str(), O_RDWR | O_NONBLOCK);  // a silent writer
  ASSERT_GE(held, 0);
  // Symlinks are followed: one that leads to /dev/zero is refused as not regular, and one that
  // leads to a regular file reads like that file.
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_symlink(dir.path() / "ten", dir.path() / "link");
  cases.push_back({"pipe", UINT64_MAX, std::errc::invalid_argument});
  cases.push_back({"zero", UINT64_MAX, std::errc::invalid_argument});
  cases.push_back({"link", 10, std::nullopt});
#endif
  for (const auto& c : cases) {
    auto got = read_file(dir.path() / c.name, c.cap);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, "0123456789") << c.name;
    }
  }
#ifndef _WIN32
  ::close(held);
#endif
}

TEST_F(FilesTest, StaleTemporariesOfOneFileAreRemoved) {
  const fs::path p = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(p, "x").ok());
  // Only a regular file named config.json.tmp- followed by sixteen hex digits is removed. The
  // shorter suffix, another file's temporary and the folder with a matching name are all kept,
  // which leaves four entries.
  put(dir.path() / "config.json.tmp-00000000000000aa", "left by a crash");
  put(dir.path() / "config.json.tmp-short", "kept");
  put(dir.path() / "other.tmp-00000000000000aa", "kept");
  fs::create_directory(dir.path() / "config.json.tmp-00000000000000bb");
  EXPECT_EQ(remove_stale_temporaries(p), 1u);
  EXPECT_EQ(entries_in(dir.path()), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp-00000000000000aa"));
}

TEST_F(FilesTest, AtomicWriteCreatesOwnerOnlyFileAndLeavesNoTemporary) {
  fs::path p = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  EXPECT_EQ(*read_file(p), "first");
#ifndef _WIN32
  // A newly created file is readable and writable by its owner alone.
  EXPECT_EQ(mode_of(p), 0600u);
#endif
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST_F(FilesTest, AtomicWriteReplacesContentAndTightensAnOpenFile) {
  fs::path p = dir.path() / "config.json";
  put(p, std::string(10000, 'x'));
#ifndef _WIN32
  ::chmod(p.c_str(), 0644);
#endif
  // The old file is larger and readable by everyone; the replace must leave only the new bytes,
  // with no tail of the old ones, and tighten the mode to 0600.
  ASSERT_TRUE(write_file_atomic(p, "short").ok());
  EXPECT_EQ(*read_file(p), "short");
#ifndef _WIN32
  EXPECT_EQ(mode_of(p), 0600u);
#endif
  EXPECT_EQ(entries_in(dir.path()), 1u);
  // Empty content is a valid write and gives an empty file.
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(*read_file(p), "");
}

TEST_F(FilesTest, FailedReplaceKeepsTheOldEntryAndRemovesTheTemporary) {
  // A non-empty folder in the file's place makes the final rename fail, even for root.
  fs::path p = dir.path() / "config.json";
  // The folder stays in place; an entry count of 1 afterwards shows that the temporary written
  // beside it was removed.
  fs::create_directory(p);
  put(p / "keep", "old");
  auto st = write_file_atomic(p, "new");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(*read_file(p / "keep"), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(RetryWaitsTest, DoublingWaitsAddUpToTheTotal) {
  using ms = std::chrono::milliseconds;
  // 50+100+200+400+800 is 1550, so the last wait is cut to 450 to make the sum exactly 2000. A
  // first wait equal to the total gives a single wait, and a total of zero gives none.
  EXPECT_EQ(doubling_waits(ms(50), ms(2000)).between, (std::vector<ms>{ms(50), ms(100), ms(200), ms(400), ms(800), ms(450)}));
  EXPECT_EQ(doubling_waits(ms(100), ms(100)).between, (std::vector<ms>{ms(100)}));
  EXPECT_TRUE(doubling_waits(ms(100), ms(0)).between.empty());
}

TEST(RetryWaitsTest, OnlyAFailureThatMayPassIsTriedAgain) {
  using ms = std::chrono::milliseconds;
  const std::error_code busy = std::make_error_code(std::errc::permission_denied);
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    const char* name;
    std::vector<std::error_code> results;  // one per try; the last repeats
    size_t tries;
    std::error_code last;
  } cases[] = {
      {"works at once", {{}}, 1, {}},
      {"works on the third try", {busy, busy, {}}, 3, {}},
      {"blocked throughout", {busy}, 4, busy},
      {"another failure is final", {missing}, 1, missing},
      {"blocked, then another failure", {busy, missing}, 2, missing},
  };
  for (const auto& c : cases) {
    RetryWaits waits;
    // Three waits allow at most four tries, so a failure that stays blocked is returned after the
    // fourth try, and every try after the first follows exactly one wait.
    waits.between = {ms(10), ms(20), ms(40)};
    std::vector<ms> waited;
    waits.wait = [&](ms d) { waited.push_back(d); };
    size_t tries = 0;
    // Only a failure that is_blocked_by_another_program accepts leads to another try; any other
    // result, success included, ends the loop at once.
    const std::error_code got = retry_while(waits, is_blocked_by_another_program, [&] {
      // Clamping the index makes the last listed result repeat for every later try.
      return c.results[std::min(tries++, c.results.size() - 1)];
    });
    EXPECT_EQ(got, c.last) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    EXPECT_EQ(waited.size(), c.tries - 1) << c.name;
  }
}

TEST(RetryWaitsTest, BlockedMeansAnotherProgramHoldsTheFile) {
  for (std::errc e : {std::errc::permission_denied, std::errc::operation_not_permitted,
                      std::errc::device_or_resource_busy, std::errc::text_file_busy})
    EXPECT_TRUE(is_blocked_by_another_program(std::make_error_code(e))) << int(e);
  for (std::errc e : {std::errc::no_such_file_or_directory, std::errc::is_a_directory, std::errc::invalid_argument,
                      std::errc::no_space_on_device})
    EXPECT_FALSE(is_blocked_by_another_program(std::make_error_code(e))) << int(e);
  // An empty error_code is no failure, so it never counts as blocked.
  EXPECT_FALSE(is_blocked_by_another_program(std::error_code()));
#ifdef _WIN32
  // On Windows, sharing, lock and access-denied codes count as a file held by another program,
  // while file-not-found does not.
  for (DWORD code : {DWORD(ERROR_SHARING_VIOLATION), DWORD(ERROR_LOCK_VIOLATION), DWORD(ERROR_ACCESS_DENIED)})
    EXPECT_TRUE(is_blocked_by_another_program(std::error_code(int(code), std::system_category()))) << code;
  EXPECT_FALSE(is_blocked_by_another_program(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
#endif
}

// A file another program holds open without sharing cannot be replaced until it lets go.
TEST_F(FilesTest, AtomicWriteTriesAgainWhileAnotherProgramHoldsTheFile) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows sharing modes: nothing on POSIX keeps a rename from replacing an open file";
#else
  const fs::path p = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(p, "old").ok());
  test::HeldOpen held(p);
  ASSERT_TRUE(held.held());
  // Without tries again the replace fails at once (and the held file cannot be read).
  EXPECT_FALSE(write_file_atomic(p, "new").ok());
  EXPECT_FALSE(read_file(p).ok());
  EXPECT_EQ(entries_in(dir.path()), 1u);

  RetryWaits waits;
  waits.between = {std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  int waited = 0;
  // The second wait lets go of the file, so the third try succeeds; waited ending at 2 shows that
  // no wait followed the success.
  waits.wait = [&](std::chrono::milliseconds) {
    if (++waited == 2) held.release();
  };
  ASSERT_TRUE(write_file_atomic(p, "new", waits).ok());
  EXPECT_EQ(waited, 2);
  EXPECT_EQ(*read_file(p), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);
#endif
}

TEST_F(FilesTest, AtomicWriteIntoMissingFolderFailsWithSystemText) {
  auto st = write_file_atomic(dir.path() / "no" / "file", "x");
  ASSERT_FALSE(st.ok());
#ifdef _WIN32
  // The error text is the system's own message for the code of the missing folder, not a wording
  // of the helper's own.
  EXPECT_EQ(st.error(), std::system_category().message(ERROR_PATH_NOT_FOUND));
#else
  EXPECT_EQ(st.error(), std::generic_category().message(ENOENT));
#endif
}

TEST_F(FilesTest, CreatePrivateDirsMakesEveryMissingLevelOwnerOnly) {
  fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
#ifndef _WIN32
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  // Both the first level created and the deepest one get mode 0700.
  EXPECT_EQ(mode_of(deep), 0700u);
#endif
  EXPECT_TRUE(create_private_dirs(deep).ok());  // existing is fine
  // An empty path is accepted as nothing to create.
  EXPECT_TRUE(create_private_dirs(fs::path()).ok());
}

TEST_F(FilesTest, CreatePrivateDirsFailsWhenAFileIsInTheWay) {
  put(dir.path() / "file", "x");
  auto st = create_private_dirs(dir.path() / "file" / "sub");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  // A file at the target path itself also fails, rather than being taken as a folder that already
  // exists.
  auto st2 = create_private_dirs(dir.path() / "file");
  EXPECT_FALSE(st2.ok());
}

TEST_F(FilesTest, NewFileWriteNeverReplacesAndLeavesNoTemporary) {
  const fs::path p = dir.path() / "shot.png";
  ASSERT_TRUE(write_file_new(p, "first").ok());
#ifndef _WIN32
  EXPECT_EQ(mode_of(p), 0600u);
#endif
  // A second write to the same name fails with file_exists, keeps the first content and leaves no
  // temporary behind.
  auto again = write_file_new(p, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(*read_file(p), "first");
  EXPECT_EQ(entries_in(dir.path()), 1u);
  auto missing = write_file_new(dir.path() / "no" / "such", "x");
  ASSERT_FALSE(missing.ok());
  // A missing folder fails with its own error, so a caller can tell it apart from a name that is
  // already taken.
  EXPECT_NE(missing.error(), std::errc::file_exists);
}

TEST_F(FilesTest, RacingNewFileWritesClaimANameOnce) {
  const fs::path p = dir.path() / "race";
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { won += write_file_new(p, std::string(1000, char('a' + i))).ok(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(read_file(p)->size(), 1000u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST_F(FilesTest, RenameAsideKeepsEveryEarlierCopy) {
  fs::path p = dir.path() / "config.json";
  put(p, "one");
  auto a = rename_aside(p, "unreadable-20250314-092653");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->filename(), "config.json.unreadable-20250314-092653");
  EXPECT_FALSE(fs::exists(p));
  put(p, "two");
  // rename_aside appends a dot and the suffix; when that name is already taken it adds -2, so the
  // earlier copy keeps its bytes.
  auto b = rename_aside(p, "unreadable-20250314-092653");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->filename(), "config.json.unreadable-20250314-092653-2");
  EXPECT_EQ(*read_file(*a), "one");
  EXPECT_EQ(*read_file(*b), "two");
  // A source that does not exist fails.
  EXPECT_FALSE(rename_aside(dir.path() / "missing", "x").ok());
}

// What a failed write met, told the way the user can act on it.
TEST(FileTrouble, EachSystemErrorHasItsKind) {
  // On POSIX, permission errors map to NoPermission, while on Windows access denied maps to InUse,
  // which matches how is_blocked_by_another_program treats it; an empty code maps to Other.
  const std::pair<std::error_code, FileTrouble> cases[] = {
#ifdef _WIN32
      {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), FileTrouble::InUse},
      {std::error_code(ERROR_LOCK_VIOLATION, std::system_category()), FileTrouble::InUse},
      {std::error_code(ERROR_ACCESS_DENIED, std::system_category()), FileTrouble::InUse},
      {std::error_code(ERROR_WRITE_PROTECT, std::system_category()), FileTrouble::ReadOnly},
      {std::error_code(ERROR_DISK_FULL, std::system_category()), FileTrouble::DiskFull},
      {std::error_code(ERROR_HANDLE_DISK_FULL, std::system_category()), FileTrouble::DiskFull},
      {std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()), FileTrouble::Other},
#else
      {std::error_code(EACCES, std::generic_category()), FileTrouble::NoPermission},
      {std::error_code(EPERM, std::generic_category()), FileTrouble::NoPermission},
      {std::error_code(EROFS, std::generic_category()), FileTrouble::ReadOnly},
      {std::error_code(ENOSPC, std::generic_category()), FileTrouble::DiskFull},
      {std::error_code(EDQUOT, std::generic_category()), FileTrouble::DiskFull},
      {std::error_code(EBUSY, std::generic_category()), FileTrouble::InUse},
      {std::error_code(EISDIR, std::generic_category()), FileTrouble::Other},
#endif
      {std::error_code(), FileTrouble::Other},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(file_trouble_of(code), kind) << code.message();
}

#ifndef _WIN32
// The code of a failed write comes back with its text: here the rename meets a folder.
TEST(FileTrouble, AFailedAtomicWriteGivesItsCode) {
  test::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "f" / "in-the-way");
  std::error_code code;
  // The empty braces pass a default RetryWaits, and the fourth argument receives the error code
  // alongside the returned text.
  ASSERT_FALSE(write_file_atomic(dir.path() / "f", "x", {}, &code).ok());
  // Either code is accepted, since the rename onto a non-empty folder may report either one here.
  EXPECT_TRUE(code == std::errc::is_a_directory || code == std::errc::directory_not_empty) << code.message();
}
#endif

}  // namespace
}  // namespace vm
