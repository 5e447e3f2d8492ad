#pragma once
// Child processes: a program started from an argument list (never through a shell) with a
// whole environment of its own, its output read through a pipe up to a deadline, its end
// waited for, or forced.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vm {

// This process's environment, one "NAME=value" entry each, in the system's order.
std::vector<std::string> current_environment();

struct ProcessStart {
  // argv[0] is the program's path, used as it is (not looked up on PATH; on Windows with
  // its ".exe"); the rest are its arguments, each passed as one.
  std::vector<std::string> argv;
  // The whole environment the program gets, "NAME=value" each; current_environment() for
  // this one's.
  std::vector<std::string> env;
  // Its standard output and error into one pipe, read with read_output; otherwise both
  // are this process's own.
  bool capture_output = false;
  // With capture_output: whether its standard error goes into the pipe too (otherwise it
  // stays this process's own, so a program's warnings cannot mix into what it answers).
  bool capture_errors = true;
  // Its standard input reads as empty; otherwise it is this process's own.
  bool empty_input = false;
};

// How a program ended.
struct ProcessExit {
  int code = 0;    // its exit code (on Windows, kKilledExitCode when it was ended from here)
  int signal = 0;  // POSIX: the signal that ended it, 0 when it exited; always 0 on Windows
  bool success() const { return code == 0 && signal == 0; }
};

// On Windows, the exit code of a program ended by terminate or kill.
inline constexpr int kKilledExitCode = 1;

// Why read_output returned.
enum class OutputEnd {
  closed,     // the output ended: every holder of the pipe's writing end closed it
  stop_seen,  // the text asked for was read
  deadline,   // the deadline passed first; the program goes on
};

// A started program. Dropping one that was not waited for kills it and waits for it, so
// none outlives its handle.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Appends the captured output to `out` until it ends, `stop` (when not empty) appears in
  // what this call read, or the deadline passes, whichever comes first. Without captured
  // output (or once it closed), returns closed at once.
  OutputEnd read_output(std::string& out, std::chrono::steady_clock::time_point deadline,
                        std::string_view stop = {});

  // Stops reading the output: what the program writes later goes nowhere (a POSIX program
  // that does not ignore SIGPIPE ends on its next write).
  void close_output();

  // The system's id of the program (its pid), while it has not been waited for; 0 otherwise.
  uint64_t id() const;

  // Waits until the program has ended. Asking again gives the same answer.
  Result<ProcessExit> wait();

  // Asks the program to end (SIGTERM; on Windows, which has no such request for any
  // program, ends it as kill does). Nothing once it was waited for.
  void terminate();
  // Ends the program at once (SIGKILL; TerminateProcess on Windows). Nothing once it was
  // waited for.
  void kill();

 private:
  friend Result<ChildProcess> start_process(const ProcessStart& how);
  ChildProcess() = default;
  void release();

#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE
  void* output_ = nullptr;   // HANDLE of the pipe's reading end
#else
  int pid_ = -1;
  int output_ = -1;  // the pipe's reading end
#endif
  bool waited_ = false;
  ProcessExit exit_;
};

// Starts the program; fails with a text naming it and the system's error when it cannot
// be started (a missing program among them).
Result<ChildProcess> start_process(const ProcessStart& how);

// The Windows command line of the arguments: each one that is empty or holds a blank, a tab,
// a line end or a quote is quoted by the rules Windows programs split their command line by
// (CommandLineToArgvW, the C runtime's), so each reads back as the one argument it was.
std::string windows_command_line(const std::vector<std::string>& argv);

// Ends this process at once with `status`: workers still running stop where they are, and
// no exit-time code runs under their feet (static destructors, atexit handlers, and on
// Windows the libraries' detach routines, which may free what a running worker calls).
// What must reach the disk is written before this is called; the C streams are flushed.
[[noreturn]] void end_this_process(int status);

}  // namespace vm
