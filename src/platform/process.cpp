#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/error_text.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

#include "platform/utf8.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

// Whether `stop` is in what this read added to `out` (from `first` on), looking back only as
// far as a match could reach into the bytes before the last `added` ones.
bool stop_read(const std::string& out, size_t first, size_t added, std::string_view stop) {
  if (stop.empty()) return false;
  const size_t tail = out.size() - added;
  const size_t from = std::max(first, tail >= stop.size() - 1 ? tail - (stop.size() - 1) : 0);
  return out.find(stop, from) != std::string::npos;
}

// Milliseconds to the deadline, rounded up so a wait does not wake just before it; 0 once passed.
long long ms_until(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
}

#ifdef _WIN32
// Held from making the pipe to closing its writing end here: a program started meanwhile
// would inherit that end and keep the output open after ours ended. Never destroyed: a
// thread may start a program while the process ends.
std::mutex& start_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
#endif

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote: there, and before the closing quote,
    // each is doubled, and a quote of the argument is escaped with one more.
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  release();
#ifdef _WIN32
  process_ = std::exchange(other.process_, nullptr);
  output_ = std::exchange(other.output_, nullptr);
#else
  pid_ = std::exchange(other.pid_, -1);
  output_ = std::exchange(other.output_, -1);
#endif
  waited_ = other.waited_;
  exit_ = other.exit_;
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

uint64_t ChildProcess::id() const {
  if (waited_) return 0;
#ifdef _WIN32
  return process_ ? uint64_t{GetProcessId(process_)} : 0;
#else
  return pid_ > 0 ? static_cast<uint64_t>(pid_) : 0;
#endif
}

#ifdef _WIN32

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    // An entry that is not valid UTF-16 has no UTF-8 form to hand on.
    if (auto text = wide_to_utf8(entry)) env.push_back(std::move(*text));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

Result<ChildProcess> start_process(const ProcessStart& how) {
  if (how.argv.empty()) return fail("No program to start.");
  const std::string& program = how.argv[0];
  const auto app = utf8_to_wide(program);
  auto command = utf8_to_wide(windows_command_line(how.argv));
  if (!app || !command) return fail(fmt::format("{} could not be started: its arguments are not valid text.", program));
  std::wstring block;
  for (const std::string& entry : how.env) {
    if (entry.empty()) continue;  // would end the block early
    const auto wide = utf8_to_wide(entry);
    if (!wide) return fail(fmt::format("{} could not be started: its environment is not valid text.", program));
    block += *wide;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';

  std::lock_guard lock(start_mutex());
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr, input = nullptr;
  if (how.capture_output) {
    if (!CreatePipe(&read_end, &write_end, &inherited, 0))
      return fail(fmt::format("{} could not be started: {}", program, system_error_text(int(GetLastError()))));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  if (how.empty_input) {
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (read_end) CloseHandle(read_end);
      if (write_end) CloseHandle(write_end);
      return fail(fmt::format("{} could not be started: {}", program, system_error_text(int(error))));
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input ? input : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = how.capture_output ? write_end : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = how.capture_output && how.capture_errors ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (how.capture_output ? CREATE_NO_WINDOW : 0);
  const BOOL started = CreateProcessW(app->c_str(), command->data(), nullptr, nullptr, TRUE, flags, block.data(),
                                      nullptr, &startup, &info);
  const DWORD error = started ? 0 : GetLastError();
  if (write_end) CloseHandle(write_end);
  if (input) CloseHandle(input);
  if (!started) {
    if (read_end) CloseHandle(read_end);
    return fail(fmt::format("{} could not be started: {}", program, system_error_text(int(error))));
  }
  CloseHandle(info.hThread);
  ChildProcess child;
  child.process_ = info.hProcess;
  child.output_ = read_end;
  return child;
}

OutputEnd ChildProcess::read_output(std::string& out, Clock::time_point deadline, std::string_view stop) {
  if (!output_) return OutputEnd::closed;
  const size_t first = out.size();
  char buf[4096];
  for (;;) {
    DWORD available = 0;
    // Fails with ERROR_BROKEN_PIPE once every writer closed the pipe and it is drained.
    if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
      close_output();
      return OutputEnd::closed;
    }
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(output_, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) {
        close_output();
        return OutputEnd::closed;
      }
      out.append(buf, n);
      if (stop_read(out, first, n, stop)) return OutputEnd::stop_seen;
      if (Clock::now() >= deadline) return OutputEnd::deadline;
      continue;
    }
    const long long left = ms_until(deadline);
    if (left == 0) return OutputEnd::deadline;
    // An anonymous pipe cannot be waited on: look again in short slices, sleeping on the
    // process so its end is noticed at once (and plain sleeps once it has ended).
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left, 5));
    if (WaitForSingleObject(process_, slice) == WAIT_OBJECT_0) Sleep(slice);
  }
}

void ChildProcess::close_output() {
  if (output_) CloseHandle(output_);
  output_ = nullptr;
}

Result<ProcessExit> ChildProcess::wait() {
  if (waited_) return exit_;
  if (!process_) return fail("No program was started.");
  if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0)
    return fail(fmt::format("Waiting for the program failed: {}", system_error_text(int(GetLastError()))));
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code))
    return fail(fmt::format("The program's exit code could not be read: {}", system_error_text(int(GetLastError()))));
  waited_ = true;
  exit_ = ProcessExit{static_cast<int>(code), 0};
  return exit_;
}

void ChildProcess::terminate() { kill(); }

void ChildProcess::kill() {
  if (process_ && !waited_) TerminateProcess(process_, kKilledExitCode);
}

void ChildProcess::release() {
  if (process_ && !waited_) {
    kill();
    (void)wait();
  }
  close_output();
  if (process_) CloseHandle(process_);
  process_ = nullptr;
}

#else

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

Result<ChildProcess> start_process(const ProcessStart& how) {
  if (how.argv.empty()) return fail("No program to start.");
  const std::string& program = how.argv[0];
  auto failed = [&](int e) {
    return fail(fmt::format("{} could not be started: {}", program, system_error_text(e)));
  };
  // Close-on-exec, so no other program started meanwhile keeps the output open; the copies
  // made as the child's stdout and stderr stay open across its exec.
  int fds[2] = {-1, -1};
  if (how.capture_output && ::pipe2(fds, O_CLOEXEC) != 0) return failed(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (how.capture_errors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  }
  if (how.empty_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args, envp;
  args.reserve(how.argv.size() + 1);
  for (const std::string& a : how.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  envp.reserve(how.env.size() + 1);
  for (const std::string& e : how.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) ::close(fds[1]);
  if (rc != 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    return failed(rc);
  }
  ChildProcess child;
  child.pid_ = pid;
  child.output_ = fds[0];
  return child;
}

OutputEnd ChildProcess::read_output(std::string& out, Clock::time_point deadline, std::string_view stop) {
  if (output_ < 0) return OutputEnd::closed;
  const size_t first = out.size();
  char buf[4096];
  for (;;) {
    pollfd p{output_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms_until(deadline), INT_MAX)));
    if (r == 0) return OutputEnd::deadline;
    if (r < 0) {
      if (errno == EINTR) continue;
      close_output();
      return OutputEnd::closed;
    }
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      close_output();
      return OutputEnd::closed;
    }
    out.append(buf, static_cast<size_t>(n));
    if (stop_read(out, first, static_cast<size_t>(n), stop)) return OutputEnd::stop_seen;
    // A program that writes without a pause would otherwise keep the read past its deadline.
    if (Clock::now() >= deadline) return OutputEnd::deadline;
  }
}

void ChildProcess::close_output() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

Result<ProcessExit> ChildProcess::wait() {
  if (waited_) return exit_;
  if (pid_ <= 0) return fail("No program was started.");
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(fmt::format("Waiting for the program failed: {}", system_error_text(errno)));
  waited_ = true;
  exit_ = ProcessExit{};
  if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
  return exit_;
}

// Until it is waited for, the pid stays the child's (a zombie at worst), never another's.
void ChildProcess::terminate() {
  if (pid_ > 0 && !waited_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
}

void ChildProcess::release() {
  if (pid_ > 0 && !waited_) {
    kill();
    (void)wait();
  }
  close_output();
  pid_ = -1;
}

#endif

void end_this_process(int status) {
  std::fflush(nullptr);
#ifdef _WIN32
  // ExitProcess would run every library's detach routine while workers may still be inside
  // those libraries (a request in flight, its TLS); TerminateProcess runs none.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  std::_Exit(status);
}

}  // namespace vm
