// Start to first frame: the whole program, from the exec of a fresh process to the first
// buffer swap of its real window (a frame that needs no font rebake), beside a bare GLFW +
// OpenGL window program started in turn with it in the same run. Every sample is a fresh
// process (nothing warm is averaged in); each figure is the median of the samples.
// The program stamps its first swap when VELMORA_FIRST_SWAP_STAMP is set. Without a
// DISPLAY the benchmark starts its own Xvfb (Mesa draws in software there).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/first_swap_stamp.h"
#include "platform/env.h"
#include "platform/process.h"

namespace {

constexpr int kSamples = 21;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A program that never reports is killed after this long.
constexpr std::chrono::seconds kGiveUp{30};

// Runs the program with the environment to its end, its output read through a pipe; the
// output, or nothing when it could not start.
std::optional<std::string> run_reading(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                       int64_t* started_ns) {
  *started_ns = now_ns();
  auto child = vm::start_process({argv, env, true});
  if (!child) return std::nullopt;
  std::string out;
  if (child->read_output(out, std::chrono::steady_clock::now() + kGiveUp) == vm::OutputEnd::deadline) child->kill();
  (void)child->wait();
  return out;
}

// The X display the windows open on: the one given, or an Xvfb of our own, ended at exit.
struct Display {
  std::string name;
  std::optional<vm::ChildProcess> xvfb;

  Display() {
    if (auto d = vm::env_var("DISPLAY"); d && !d->empty()) {
      name = *d;
      return;
    }
    // Xvfb writes the display's number on a line of its own once it is ready.
    auto child = vm::start_process(
        {{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
         vm::current_environment(),
         true});
    if (!child) return;
    std::string out;
    if (child->read_output(out, std::chrono::steady_clock::now() + kGiveUp, "\n") != vm::OutputEnd::stop_seen) return;
    child->close_output();
    name = ":" + out.substr(0, out.find('\n'));
    xvfb = std::move(*child);
  }
  ~Display() {
    if (xvfb) {
      xvfb->terminate();
      (void)xvfb->wait();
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
    for (std::string& v : vm::current_environment()) {
      if (v.starts_with("DISPLAY=") || v.starts_with("APPDATA=") || v.starts_with("VELMORA_FIRST_SWAP_STAMP="))
        continue;
      env.push_back(std::move(v));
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
    auto out = run_reading({bin}, env, &started);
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
