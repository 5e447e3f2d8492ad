#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace vm {

// The bytes of a regular file (a link to one counts), or the system's error:
// std::errc::no_such_file_or_directory when missing, std::errc::invalid_argument for
// anything but a regular file (a folder, a pipe, a device, which would never end or never
// start), std::errc::file_too_large past `max_bytes`.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                               uint64_t max_bytes = UINT64_MAX);

// The size of a file, or nullopt when it cannot be told (missing, not a file, ...).
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// A file's bytes in storage of their own, never filled before the read: for a large file
// that is read only to be parsed.
class FileBytes {
 public:
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  // Keeps the bytes before `n`; those after are unset.
  void resize(size_t n);
  void append(const char* bytes, size_t n);

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// read_file's bytes, as FileBytes.
Result<FileBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                   uint64_t max_bytes = UINT64_MAX);

// The first bytes of a regular file, at most `max_bytes` (all of a shorter file), with
// read_file's errors: for a file whose header is wanted without reading all of it.
Result<std::string, std::error_code> read_file_head(const std::filesystem::path& path, size_t max_bytes);

// Creates the folder and every missing folder above it; new folders are owner-only (0700)
// on POSIX. Fails with the system's description of the error.
Status<> create_private_dirs(const std::filesystem::path& dir);

// Makes an existing folder owner-only (0700) on POSIX when others could read or enter it;
// a folder of another user, or a failure, is left as it is.
void restrict_dir_to_owner(const std::filesystem::path& dir);

// Removes the temporary files that write_file_atomic leaves beside `path` (or the file it
// links to) when the process dies in the middle of a write; returns how many went.
size_t remove_stale_temporaries(const std::filesystem::path& path);

// Whether a file operation failed because another program holds the file open: a sharing
// or lock violation, or access denied (Windows' answer too while a file waits to be
// deleted); EACCES, EPERM, EBUSY or ETXTBSY elsewhere. Such a failure may pass later.
bool is_blocked_by_another_program(const std::error_code& ec);

// What a failed file operation met, in terms a user can act on: another program holds the
// file (on Windows a sharing or lock violation, or access denied), no permission to write
// there (EACCES, EPERM), a read-only disk, a full disk; else Other.
enum class FileTrouble : uint8_t { Other, InUse, NoPermission, ReadOnly, DiskFull };
FileTrouble file_trouble_of(const std::error_code& ec);

// The waits between the further tries of a file operation that another program blocks.
struct RetryWaits {
  std::vector<std::chrono::milliseconds> between;  // one per further try
  std::function<void(std::chrono::milliseconds)> wait;  // empty: the thread sleeps
};
// Waits that start at `first` and double, adding up to `total` (the last one cut to fit).
RetryWaits doubling_waits(std::chrono::milliseconds first, std::chrono::milliseconds total);
// Runs `attempt` (an empty code is success) until it succeeds, fails in a way `again` does
// not accept, or the waits are used up; returns its last result.
std::error_code retry_while(const RetryWaits& waits, const std::function<bool(const std::error_code&)>& again,
                            const std::function<std::error_code()>& attempt);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so
// a crash or a full disk leaves either the old or the new content. The file is owner-only
// (0600) on POSIX. While another program holds `path` open the rename is tried again after
// each of `waits` (none by default). Fails with the system's description of the error; the
// error's code goes to `code` when given. When `path` is a symbolic link, the file it leads
// to is written so, and the link stays.
Status<> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                           const RetryWaits& waits = {}, std::error_code* code = nullptr);

// Writes a new file the same way, but never replaces one: when the name is taken it fails
// with std::errc::file_exists and the file there stays as it was.
Result<Unit, std::error_code> write_file_new(const std::filesystem::path& path, std::string_view data);

// Writes the bytes as the whole file, creating it or replacing what it held, byte for byte
// (binary on every system: line ends stay as given). For files the user picked, so the
// folder's usual permissions apply. Fails with the system's description of the error.
Status<> write_file(const std::filesystem::path& path, std::string_view data);

// Renames the file to "<name>.<tag>" beside itself (adding "-2", "-3", ... when that name
// is taken) and returns the new path.
Result<std::filesystem::path> rename_aside(const std::filesystem::path& path,
                                           std::string_view tag);

}  // namespace vm
