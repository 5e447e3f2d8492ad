// Start to first frame: the whole program, from the exec of a fresh process to the first
// buffer swap of its real window (a frame that needs no font rebake), beside a bare GLFW +
// OpenGL window program started in turn with it in the same run. Every sample is a fresh
// process (nothing warm is averaged in); each figure is the median of the samples.
// The program stamps its first swap when VELMORA_FIRST_SWAP_STAMP is set. Without a
// DISPLAY the benchmark starts its own Xvfb (Mesa draws in software there).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/first_swap_stamp.h"

extern char** environ;

namespace {

constexpr int kSamples = 21;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the program with the environment, its output read through a pipe; the output, or
// nothing when it could not start.
std::optional<std::string> run_reading(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                       pid_t* pid_out = nullptr, int64_t* started_ns = nullptr,
                                       bool wait_for_exit = true) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (started_ns) *started_ns = now_ns();
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  if (pid_out) *pid_out = pid;
  std::string out;
  char buf[256];
  const int64_t give_up = now_ns() + int64_t(30) * 1000000000;  // a program that never reports
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int left_ms = int(std::max<int64_t>(0, (give_up - now_ns()) / 1000000));
    if (poll(&p, 1, left_ms) == 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
      if (!wait_for_exit && out.find('\n') != std::string::npos) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  if (wait_for_exit) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return out;
}

// The X display the windows open on: the one given, or an Xvfb of our own, ended at exit.
struct Display {
  std::string name;
  pid_t xvfb = 0;

  Display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      name = d;
      return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pid_t pid = 0;
    auto out = run_reading({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
                           env, &pid, nullptr, false);
    if (!out || out->empty()) return;
    name = ":" + out->substr(0, out->find('\n'));
    xvfb = pid;
  }
  ~Display() {
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
};

// The environment the programs start with: this one, on the display, with a private
// configuration folder (signed in) and the stamp asked for.
struct Setup {
  Display display;
  std::filesystem::path home;
  std::vector<std::string> env;
  bool ok = false;

  Setup() {
    if (display.name.empty()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-start-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    home = tmpl;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("DISPLAY=") || v.starts_with("APPDATA=") || v.starts_with("VELMORA_FIRST_SWAP_STAMP="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display.name);
    env.push_back("APPDATA=" + home.string());
    env.push_back("VELMORA_FIRST_SWAP_STAMP=1");
    // Signed in, as most starts are: the Search tab is the first screen. Nothing answers at
    // the address; the account is asked for on a worker, after the first frame anyway.
    std::filesystem::create_directories(home / "Velmora");
    if (FILE* f = std::fopen((home / "Velmora" / "config.json").c_str(), "w")) {
      std::fputs(
          "{\"auth_token\": \"bench-token\", \"api_url\": \"http://127.0.0.1:9\", \"device_id\": "
          "\"vl-0123456789abcdef0123456789abcdef\", \"last_email\": \"someone@example.com\"}\n",
          f);
      std::fclose(f);
    }
    ok = true;
    // One start of each before the samples brings both programs' files into the page cache,
    // as they are for any start but the first after a boot.
    first_swap_ms(VELMORA_BIN);
    first_swap_ms(VELMORA_BARE_WINDOW_BIN);
  }
  ~Setup() {
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }

  // Milliseconds from the spawn to the first swap the program reports; negative when three
  // starts in a row failed (a start that could not reach the display is no sample).
  double first_swap_ms(const char* bin) const {
    for (int attempt = 0; attempt < 3; ++attempt)
      if (const double ms = first_swap_once(bin); ms >= 0) return ms;
    return -1;
  }

  double first_swap_once(const char* bin) const {
    int64_t started = 0;
    auto out = run_reading({bin}, env, nullptr, &started);
    if (!out) return -1;
    const auto at = out->find(vm::kFirstSwapStamp);
    if (at == std::string::npos) {
      std::fprintf(stderr, "%s reported no first swap; its output: %s\n", bin, out->c_str());
      return -1;
    }
    const long long stamp = std::atoll(out->c_str() + at + vm::kFirstSwapStamp.size());
    return double(stamp - started) / 1e6;
  }
};

// Made at the first benchmark that needs it; deleted by main, which ends its Xvfb.
Setup* g_setup = nullptr;
Setup& setup() {
  if (!g_setup) g_setup = new Setup;
  return *g_setup;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The samples of the run: the program's and the bare window's start of each pair.
struct Samples {
  std::vector<double> program, bare, over;
};
Samples g_samples;

// Each iteration starts both, one after the other in turns (so that the machine's load
// weighs on both alike), each a fresh process; the iteration's time is the program's. The
// figures are the medians (counters "program_ms", "bare_ms" and "over_ms").
void BM_StartToFirstFrame(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no X display (DISPLAY unset and Xvfb did not start)");
    return;
  }
  Samples& out = g_samples;
  out = {};
  for (auto _ : state) {
    const bool bare_first = out.program.size() % 2 == 1;
    double bare = bare_first ? s.first_swap_ms(VELMORA_BARE_WINDOW_BIN) : 0;
    const double program = s.first_swap_ms(VELMORA_BIN);
    if (!bare_first) bare = s.first_swap_ms(VELMORA_BARE_WINDOW_BIN);
    if (program < 0 || bare < 0) {
      state.SkipWithError(program < 0 ? "the program did not report its first swap"
                                      : "the bare window did not report its first swap");
      break;
    }
    out.program.push_back(program);
    out.bare.push_back(bare);
    out.over.push_back(program - bare);
    state.SetIterationTime(program / 1e3);
  }
  state.counters["program_ms"] = median(out.program);
  state.counters["bare_ms"] = median(out.bare);
  state.counters["over_ms"] = median(out.over);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const Samples& r = g_samples;
  if (!r.program.empty()) {
    const double program = median(r.program), bare = median(r.bare), over = median(r.over);
    std::printf(
        "start to first frame (median of %zu fresh starts): %.1f ms; bare GLFW + OpenGL window (started in turn "
        "with it): %.1f ms; +%.1f ms over it (median of the pairs; goal <= +40 ms, %s); ratio %.2f\n",
        r.program.size(), program, bare, over, over <= 40 ? "met" : "NOT met", program / bare);
  }
  benchmark::Shutdown();
  delete g_setup;
  return 0;
}
