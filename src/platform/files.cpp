#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string errno_text(int e) { return std::generic_category().message(e); }

// "<name>.tmp-<16 hex>" in the same folder, so the final rename stays on one file system.
fs::path temp_path_for(const fs::path& path) {
  Random128 r = random_u128();
  fs::path tmp = path;
  tmp += fmt::format(".tmp-{:016x}", r.lo);
  return tmp;
}

#ifdef _WIN32
std::string win_error_text(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}
#endif

}  // namespace

Result<std::string, std::error_code> read_file(const fs::path& path) {
#ifdef _WIN32
  FILE* f = _wfopen(path.c_str(), L"rb");
#else
  FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) return Err{std::error_code(errno, std::generic_category())};
  std::string data;
  std::error_code size_ec;
  auto size = fs::file_size(path, size_ec);  // a hint only: the file may change meanwhile
  if (!size_ec && size < (uint64_t{1} << 31)) data.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f) != 0;
  int e = errno;
  std::fclose(f);
  if (failed) return Err{std::error_code(e ? e : EIO, std::generic_category())};
  return data;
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
    if (code != ERROR_ALREADY_EXISTS || !fs::is_directory(dir, ec)) return fail(win_error_text(code));
  }
#else
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    // Another process may have made it meanwhile; a file in its place is still a failure.
    if (e != EEXIST || !fs::is_directory(dir, ec)) return fail(errno_text(e));
  }
#endif
  return ok_status();
}

#ifdef _WIN32
namespace {

// Writes the data to a new temporary file beside `path` and flushes it; its path, or the
// system's error code.
Result<fs::path, DWORD> write_temp(const fs::path& path, std::string_view data) {
  fs::path tmp = temp_path_for(path);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err{GetLastError()};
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
  if (code == 0 && !FlushFileBuffers(h)) code = GetLastError();
  CloseHandle(h);
  if (code != 0) {
    DeleteFileW(tmp.c_str());
    return Err{code};
  }
  return tmp;
}

}  // namespace

Status<> write_file_atomic(const fs::path& path, std::string_view data) {
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) return fail(win_error_text(tmp.error()));
  if (!MoveFileExW(tmp->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(tmp->c_str());
    return fail(win_error_text(code));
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
Result<fs::path, int> write_temp(const fs::path& path, std::string_view data) {
  fs::path tmp = temp_path_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err{errno};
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
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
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

Status<> write_file_atomic(const fs::path& path, std::string_view data) {
  auto tmp = write_temp(path, data);
  if (!tmp.ok()) return fail(errno_text(tmp.error()));
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return fail(errno_text(e));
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
  if (h == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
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
  if (!CloseHandle(h) && code == 0) code = GetLastError();
  if (code != 0) return fail(win_error_text(code));
  return ok_status();
}
#else
Status<> write_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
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
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return fail(errno_text(e));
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
  if (ec) return fail(ec.message());
  return target;
}

}  // namespace vm
