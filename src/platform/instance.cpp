/*
 * Keeps one copy of the program per settings folder and lets a later start bring the first copy's
 * window forward. claim_instance makes the folder, opens the lock file and takes a non-blocking
 * exclusive lock; on success it writes this process's id into the file, and on a held lock it
 * reads the holder's id back. On Linux the first copy serves a per-user abstract socket named from
 * the folder's path, and a later start only connects to it. On Windows nothing listens: the later
 * start finds the first copy's visible, unowned top-level window by process id and raises it.
 */
#include "platform/instance.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/threads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace vm {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "velmora.lock";

// An empty folder puts the lock file in the working directory.
fs::path lock_path(const fs::path& dir) { return dir.empty() ? fs::path(kLockName) : dir / kLockName; }

// Reads only the leading digits, so "4312\n" gives 4312. Text with no leading digit, or a value
// past a billion, gives 0, which callers take as no id.
long parse_pid(std::string_view text) {
  long pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    pid = pid * 10 + (c - '0');
    if (pid > 1'000'000'000) return 0;
  }
  return pid;
}

// The folder the lock lies in, made (owner-only) when missing; false, with the reason, when
// it cannot be.
bool make_settings_dir(const fs::path& dir, InstanceClaim& claim) {
  if (dir.empty()) return true;
  auto made = create_private_dirs(dir);
  if (!made.ok()) claim.reason = made.error();
  return made.ok();
}

}  // namespace

#ifdef _WIN32

InstanceClaim claim_instance(const fs::path& dir) {
  InstanceClaim claim;
  if (!make_settings_dir(dir, claim)) return claim;
  const fs::path path = lock_path(dir);
  // The share flags let a later start open the file and read the id while this copy holds the
  // lock; OPEN_ALWAYS creates the file when missing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    claim.reason = "could not open " + path.string() + ": " + system_error_text(int(GetLastError()));
    return claim;
  }
  // The locked byte lies far past the text, so the process id stays readable to others.
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    // Either code means another process holds the lock; any other error is a Failed claim with a
    // reason.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      char buf[32] = {};
      DWORD got = 0;
      // A fresh handle reads from offset 0, where the holder wrote its id.
      if (ReadFile(h, buf, sizeof buf - 1, &got, nullptr)) claim.running_pid = parse_pid(std::string_view(buf, got));
      CloseHandle(h);
      claim.outcome = InstanceClaimOutcome::AlreadyRunning;
      return claim;
    }
    CloseHandle(h);
    claim.reason = "could not lock " + path.string() + ": " + system_error_text(int(code));
    return claim;
  }
  const std::string pid = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  // Writing from the start and then cutting the file drops what a longer earlier id left behind:
  // "987" over "123456" would otherwise read as "987456".
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  WriteFile(h, pid.data(), DWORD(pid.size()), &written, nullptr);
  SetEndOfFile(h);
  FlushFileBuffers(h);
  // The handle stays open, and the lock held, until the process ends.
  claim.outcome = InstanceClaimOutcome::First;
  return claim;
}

void listen_for_raise_requests(const fs::path&, std::function<void()>) {}

namespace {

struct WindowSearch {
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK find_window_of(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // Skips other processes' windows, hidden ones and owned ones such as dialogs. Returning FALSE
  // stops the enumeration at the first match.
  if (pid != search->pid || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  search->found = w;
  return FALSE;
}

}  // namespace

bool ask_running_instance_to_raise(const fs::path&, long running_pid) {
  // Zero means the first copy's id could not be read.
  if (running_pid <= 0) return false;
  WindowSearch search{DWORD(running_pid), nullptr};
  EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  // This process was just started by the user, so it may hand the foreground on.
  AllowSetForegroundWindow(DWORD(running_pid));
  SetForegroundWindow(search.found);
  return true;
}

#else

InstanceClaim claim_instance(const fs::path& dir) {
  InstanceClaim claim;
  if (!make_settings_dir(dir, claim)) return claim;
  const fs::path path = lock_path(dir);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    claim.reason = "could not open " + path.string() + ": " + system_error_text(errno);
    return claim;
  }
  // With LOCK_NB, flock fails at once with EWOULDBLOCK when another open file holds the lock
  // instead of waiting for it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      char buf[32] = {};
      // Reads at offset 0 whatever the descriptor's position.
      const ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
      if (got > 0) claim.running_pid = parse_pid(std::string_view(buf, size_t(got)));
      ::close(fd);
      claim.outcome = InstanceClaimOutcome::AlreadyRunning;
      return claim;
    }
    ::close(fd);
    claim.reason = "could not lock " + path.string() + ": " + system_error_text(e);
    return claim;
  }
  const std::string pid = std::to_string(::getpid());
  // If truncation fails, nothing is written; if the write fails, the file stays empty and a later
  // start gets running_pid 0.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  // The descriptor stays open, and the lock held, until the process ends.
  claim.outcome = InstanceClaimOutcome::First;
  return claim;
}

namespace {

// A socket name of the abstract namespace (no file), one per user and settings folder.
sockaddr_un raise_address(const fs::path& dir, socklen_t& length) {
  std::error_code ec;
  // Made absolute and, where possible, canonical, so that different spellings of one folder give
  // one name; on an error the less resolved path is kept.
  fs::path where = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (!ec) {
    fs::path canonical = fs::weakly_canonical(where, ec);
    if (!ec) where = canonical;
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : where.string()) hash = (hash ^ c) * 1099511628211ull;
  // The user id in the name keeps users with the same folder path apart.
  const std::string name = "velmora-raise-" + std::to_string(::getuid()) + "-" + std::to_string(hash);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  // Counts the leading zero byte and the name, with no terminator. Abstract names match byte for
  // byte, so both sides must build the address the same way, which they do through this function.
  length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

}  // namespace

void listen_for_raise_requests(const fs::path& dir, std::function<void()> on_raise) {
  socklen_t length = 0;
  const sockaddr_un address = raise_address(dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A bind failure, such as another listener already holding the name, just leaves this copy not
  // listening.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  // The thread keeps the socket open for good; it stops only on an accept error other than EINTR
  // or ECONNABORTED.
  start_detached_thread([fd, on_raise = std::move(on_raise)] {
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Only a process of this user may ask.
      ucred who{};
      socklen_t size = sizeof who;
      const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.uid == ::getuid();
      ::close(peer);
      if (same_user) on_raise();
    }
  });
}

// The socket name comes from the folder alone, so the process id goes unused. True once a listener
// accepts the connection.
bool ask_running_instance_to_raise(const fs::path& dir, long) {
  socklen_t length = 0;
  const sockaddr_un address = raise_address(dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return sent;
}

#endif

}  // namespace vm
