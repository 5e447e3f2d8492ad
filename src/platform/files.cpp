#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/error_text.h"
#include "platform/random.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vm {
namespace fs = std::filesystem;

namespace {

// "<name>.tmp-<16 hex>" in the same folder, so the final rename stays on one file system.
fs::path temp_path_for(const fs::path& path) {
  Random128 r = random_u128();
  fs::path tmp = path;
  tmp += fmt::format(".tmp-{:016x}", r.lo);
  return tmp;
}

// The file a write to `path` means: where a symbolic link leads, through every link on the
// way, so that replacing the file keeps the user's link (into a synced folder, say). The
// path itself when it is no link, or when the link cannot be followed.
#ifdef _WIN32
fs::path write_target(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // Opened through the link: the handle is the final file's, and names it.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= name.size()) {
    name.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return path;
  name.resize(n);
  return fs::path(name);
}
#else
fs::path write_target(const fs::path& path) {
  fs::path target = path;
  // As many links as the system itself follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::error_code ec;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return path;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return path;
}
#endif

#ifdef _WIN32
#endif

// Reads until the end into `data` (a std::string or FileBytes), straight into its storage
// (no bounce buffer): `expected` bytes as the file's size said, more if it grew meanwhile, up
// to `max_bytes`.
template <class Buffer, class ReadSome>
std::error_code read_into(Buffer& data, size_t expected, uint64_t max_bytes, ReadSome read_some) {
  data.resize(expected);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // Full: look for more than the size said (a file growing while being read).
      char probe[4096];
      size_t n = 0;
      if (auto ec = read_some(probe, sizeof probe, n)) return ec;
      if (n == 0) break;
      if (n > max_bytes - got) return std::make_error_code(std::errc::file_too_large);
      data.append(probe, n);
      got += n;
      continue;
    }
    size_t n = 0;
    if (auto ec = read_some(data.data() + got, data.size() - got, n)) return ec;
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return {};
}

// An open file for reading, the same way on both systems: only regular files (a folder, a
// pipe or a device is refused as invalid_argument) and never waiting on a pipe with no
// writer.
#ifdef _WIN32
class ReadableFile {
 public:
  std::error_code open(const fs::path& path) {
    h_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::make_error_code(std::errc::no_such_file_or_directory);
      std::error_code dir_ec;
      if (code == ERROR_ACCESS_DENIED && fs::is_directory(path, dir_ec))
        return std::make_error_code(std::errc::invalid_argument);
      return std::error_code(static_cast<int>(code), std::system_category());
    }
    LARGE_INTEGER size{};
    if (GetFileType(h_) != FILE_TYPE_DISK || !GetFileSizeEx(h_, &size))
      return std::make_error_code(std::errc::invalid_argument);
    size_ = static_cast<uint64_t>(size.QuadPart);
    return {};
  }
  std::error_code read_some(char* to, size_t n, size_t& read) {
    DWORD done = 0;
    if (!ReadFile(h_, to, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &done, nullptr))
      return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    read = done;
    return {};
  }
  uint64_t size() const { return size_; }
  ~ReadableFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
};
#else
class ReadableFile {
 public:
  std::error_code open(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return std::error_code(errno, std::generic_category());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::error_code(errno, std::generic_category());
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    size_ = static_cast<uint64_t>(st.st_size);
    return {};
  }
  std::error_code read_some(char* to, size_t n, size_t& read) {
    for (;;) {
      const ssize_t r = ::read(fd_, to, n);
      if (r >= 0) {
        read = static_cast<size_t>(r);
        return {};
      }
      if (errno != EINTR) return std::error_code(errno, std::generic_category());
    }
  }
  uint64_t size() const { return size_; }
  ~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};
#endif

template <class Buffer>
Result<Buffer, std::error_code> read_whole(const fs::path& path, uint64_t max_bytes) {
  ReadableFile file;
  if (auto ec = file.open(path)) return Err{ec};
  if (file.size() > max_bytes) return Err{std::make_error_code(std::errc::file_too_large)};
  Buffer data;
  if (auto ec = read_into(data, static_cast<size_t>(file.size()), max_bytes,
                          [&](char* to, size_t n, size_t& read) { return file.read_some(to, n, read); }))
    return Err{ec};
  return data;
}

}  // namespace

Result<std::string, std::error_code> read_file_head(const fs::path& path, size_t max_bytes) {
  ReadableFile file;
  if (auto ec = file.open(path)) return Err{ec};
  std::string data(max_bytes, '\0');
  size_t got = 0;
  while (got < max_bytes) {
    size_t n = 0;
    if (auto ec = file.read_some(data.data() + got, max_bytes - got, n)) return Err{ec};
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

std::optional<uint64_t> file_size_of(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

void FileBytes::resize(size_t n) {
  if (n > capacity_) {
    std::unique_ptr<char[]> more(new char[n]);  // left unfilled: the read fills it
    if (size_) std::memcpy(more.get(), data_.get(), size_);
    data_ = std::move(more);
    capacity_ = n;
  }
  size_ = n;
}

void FileBytes::append(const char* bytes, size_t n) {
  const size_t at = size_;
  resize(size_ + n);
  std::memcpy(data_.get() + at, bytes, n);
}

Result<std::string, std::error_code> read_file(const fs::path& path, uint64_t max_bytes) {
  return read_whole<std::string>(path, max_bytes);
}

Result<FileBytes, std::error_code> read_file_bytes(const fs::path& path, uint64_t max_bytes) {
  return read_whole<FileBytes>(path, max_bytes);
}

bool is_blocked_by_another_program(const std::error_code& ec) {
  if (!ec) return false;
#ifdef _WIN32
  if (ec.category() == std::system_category()) {
    const int code = ec.value();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
  }
#endif
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
}

FileTrouble file_trouble_of(const std::error_code& ec) {
  if (!ec) return FileTrouble::Other;
#ifdef _WIN32
  if (ec.category() == std::system_category()) {
    switch (ec.value()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_ACCESS_DENIED: return FileTrouble::InUse;
      case ERROR_WRITE_PROTECT: return FileTrouble::ReadOnly;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL: return FileTrouble::DiskFull;
      default: return FileTrouble::Other;
    }
  }
#endif
  if (ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy) return FileTrouble::InUse;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return FileTrouble::NoPermission;
  if (ec == std::errc::read_only_file_system) return FileTrouble::ReadOnly;
  if (ec == std::errc::no_space_on_device) return FileTrouble::DiskFull;
#ifdef EDQUOT
  if (ec.category() == std::generic_category() && ec.value() == EDQUOT) return FileTrouble::DiskFull;
#endif
  return FileTrouble::Other;
}

RetryWaits doubling_waits(std::chrono::milliseconds first, std::chrono::milliseconds total) {
  RetryWaits waits;
  std::chrono::milliseconds sum{0}, next = std::max(first, std::chrono::milliseconds(1));
  while (sum < total) {
    const auto step = std::min(next, total - sum);
    waits.between.push_back(step);
    sum += step;
    next *= 2;
  }
  return waits;
}

std::error_code retry_while(const RetryWaits& waits, const std::function<bool(const std::error_code&)>& again,
                            const std::function<std::error_code()>& attempt) {
  std::error_code ec = attempt();
  for (const auto pause : waits.between) {
    if (!ec || !again(ec)) break;
    if (waits.wait) {
      waits.wait(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    ec = attempt();
  }
  return ec;
}

Status<> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return ok_status();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok_status();
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    auto up = create_private_dirs(parent);
    if (!up) return up;
  }
#ifdef _WIN32
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS || !fs::is_directory(dir, ec)) return fail(system_error_text(int(code)));
  }
#else
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    // Another process may have made it meanwhile; a file in its place is still a failure.
    if (e != EEXIST || !fs::is_directory(dir, ec)) return fail(system_error_text(e));
  }
#endif
  return ok_status();
}

void restrict_dir_to_owner(const fs::path& dir) {
#ifndef _WIN32
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  (void)::chmod(dir.c_str(), 0700);
#else
  (void)dir;  // folders under the user's profile are private by their inherited access list
#endif
}

size_t remove_stale_temporaries(const fs::path& link_or_file) {
  const fs::path path = write_target(link_or_file);
  // "<name>.tmp-<16 hex>", as temp_path_for makes them.
  const std::string prefix = path.filename().string() + ".tmp-";
  auto is_temporary = [&prefix](const std::string& name) {
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  fs::path dir = path.parent_path();
  std::error_code ec;
  size_t removed = 0;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temporary(it->path().filename().string())) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

#ifdef _WIN32
namespace {

// Writes the data to a new temporary file beside `path` and flushes it; its path, or the
// system's error code.
// Writes all of `data` to an open file, flushes it to disk when asked, and closes it; the
// first error code, or 0.
DWORD write_all_and_close(HANDLE h, std::string_view data, bool flush) {
  size_t done = 0;
  DWORD code = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
      code = GetLastError();
      break;
    }
    done += written;
  }
  if (code == 0 && flush && !FlushFileBuffers(h)) code = GetLastError();
  if (!CloseHandle(h) && code == 0) code = GetLastError();
  return code;
}

Result<fs::path, DWORD> write_temp(const fs::path& path, std::string_view data) {
  fs::path tmp = temp_path_for(path);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err{GetLastError()};
  if (DWORD code = write_all_and_close(h, data, true); code != 0) {
    DeleteFileW(tmp.c_str());
    return Err{code};
  }
  return tmp;
}

}  // namespace

Status<> write_file_atomic(const fs::path& link_or_file, std::string_view data, const RetryWaits& waits,
                           std::error_code* code) {
  const fs::path path = write_target(link_or_file);
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) {
    if (code) *code = std::error_code(static_cast<int>(tmp.error()), std::system_category());
    return fail(system_error_text(int(tmp.error())));
  }
  // Only the rename meets another program's handle on the file; the temporary stays meanwhile.
  const std::error_code ec = retry_while(waits, is_blocked_by_another_program, [&] {
    if (MoveFileExW(tmp->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::error_code();
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  });
  if (ec) {
    if (code) {
      // Windows refuses a folder in the file's place as it refuses a file another program
      // holds (access denied): only the latter is another program's doing.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      *code = folder ? std::make_error_code(std::errc::is_a_directory) : ec;
    }
    DeleteFileW(tmp->c_str());
    return fail(error_text(ec));
  }
  return ok_status();
}

Result<Unit, std::error_code> write_file_new(const fs::path& path, std::string_view data) {
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) return Err{std::error_code(int(tmp.error()), std::system_category())};
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (!MoveFileExW(tmp->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(tmp->c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      return Err{std::make_error_code(std::errc::file_exists)};
    return Err{std::error_code(int(code), std::system_category())};
  }
  return Unit{};
}
#else
namespace {

// Writes the data to a new owner-only temporary file beside `path` and flushes it to disk;
// its path, or errno.
// Writes all of `data` to an open file, syncs it to disk when asked, and closes it; the
// first errno, or 0.
int write_all_and_close(int fd, std::string_view data, bool sync) {
  int e = 0;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (e == 0 && sync && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

Result<fs::path, int> write_temp(const fs::path& path, std::string_view data) {
  fs::path tmp = temp_path_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err{errno};
  if (int e = write_all_and_close(fd, data, true); e != 0) {
    ::unlink(tmp.c_str());
    return Err{e};
  }
  return tmp;
}

// Makes a rename or link in the folder durable; a failure here leaves a complete file
// either way.
void sync_dir_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

Status<> write_file_atomic(const fs::path& link_or_file, std::string_view data, const RetryWaits& waits,
                           std::error_code* code) {
  const fs::path path = write_target(link_or_file);
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) {
    if (code) *code = std::error_code(tmp.error(), std::generic_category());
    return fail(system_error_text(tmp.error()));
  }
  const std::error_code ec = retry_while(waits, is_blocked_by_another_program, [&] {
    if (::rename(tmp->c_str(), path.c_str()) == 0) return std::error_code();
    return std::error_code(errno, std::generic_category());
  });
  if (ec) {
    if (code) *code = ec;
    ::unlink(tmp->c_str());
    return fail(error_text(ec));
  }
  sync_dir_of(path);
  return ok_status();
}

Result<Unit, std::error_code> write_file_new(const fs::path& path, std::string_view data) {
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) return Err{std::error_code(tmp.error(), std::generic_category())};
  // A hard link claims the name only when it is free, atomically; file systems without
  // links get an exclusive rename check instead (a tiny window, but never a torn file).
  int e = 0;
  if (::link(tmp->c_str(), path.c_str()) != 0) {
    e = errno;
    if (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EXDEV) {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) {
        e = EEXIST;
      } else {
        e = ::rename(tmp->c_str(), path.c_str()) == 0 ? 0 : errno;
      }
    }
  }
  ::unlink(tmp->c_str());
  if (e != 0) return Err{std::error_code(e, std::generic_category())};
  sync_dir_of(path);
  return Unit{};
}
#endif

#ifdef _WIN32
Status<> write_file(const fs::path& path, std::string_view data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(system_error_text(int(GetLastError())));
  if (DWORD code = write_all_and_close(h, data, false); code != 0) return fail(system_error_text(int(code)));
  return ok_status();
}
#else
Status<> write_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error_text(errno));
  if (int e = write_all_and_close(fd, data, false); e != 0) return fail(system_error_text(e));
  return ok_status();
}
#endif

Result<fs::path> rename_aside(const fs::path& path, std::string_view tag) {
  std::error_code ec;
  fs::path target;
  for (int n = 1; n < 1000; ++n) {
    target = path;
    target += n == 1 ? fmt::format(".{}", tag) : fmt::format(".{}-{}", tag, n);
    if (!fs::exists(fs::symlink_status(target, ec))) break;
  }
  fs::rename(path, target, ec);
  if (ec) return fail(error_text(ec));
  return target;
}

}  // namespace vm
