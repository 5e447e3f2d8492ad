// The program the child-process tests start; its first argument says what it does:
//   args A B ...        prints each further argument as "[A]" on a line of its own
//   env NAME            prints the variable's value, or "(unset)"
//   exit N              exits with N
//   out-err             writes "out" and a line end to stdout, then "err" and one to stderr
//   ready-sleep         prints "ready" and a line end, then sleeps for a minute
//   split-ready-sleep   the same, with a pause inside "ready"
//   stdin               reads its standard input to the end, then prints "N bytes"
//   instance DIR [hold] claims the one instance of the settings folder DIR and prints
//                       "first", "running PID" or "failed"; with hold, a first one then
//                       prints "raised" for each raise request, until killed
//   raise DIR PID       asks the instance of DIR to raise its window; prints "asked" or "no"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/instance.h"

namespace {

void pause_for(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "env" && argc == 3) {
    const auto value = vm::env_var(argv[2]);
    std::printf("%s\n", value ? value->c_str() : "(unset)");
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "out-err") {
    std::printf("out\n");
    std::fflush(stdout);
    std::fprintf(stderr, "err\n");
    return 0;
  }
  if (mode == "stdin") {
    char buf[4096];
    size_t total = 0;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) total += n;
    std::printf("%zu bytes\n", total);
    return 0;
  }
  if (mode == "ready-sleep" || mode == "split-ready-sleep") {
    if (mode == "split-ready-sleep") {
      std::printf("rea");
      std::fflush(stdout);
      pause_for(std::chrono::milliseconds(200));
    }
    std::printf(mode == "split-ready-sleep" ? "dy\n" : "ready\n");
    std::fflush(stdout);
    pause_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == "instance" && argc >= 3) {
    const vm::InstanceClaim claim = vm::claim_instance(argv[2]);
    if (claim.outcome == vm::InstanceClaimOutcome::AlreadyRunning) {
      std::printf("running %ld\n", claim.running_pid);
    } else {
      std::printf(claim.outcome == vm::InstanceClaimOutcome::First ? "first\n" : "failed\n");
    }
    std::fflush(stdout);
    if (argc == 4 && claim.outcome == vm::InstanceClaimOutcome::First) {
      vm::listen_for_raise_requests(argv[2], [] {
        std::printf("raised\n");
        std::fflush(stdout);
      });
      std::printf("listening\n");
      std::fflush(stdout);
      pause_for(std::chrono::minutes(5));
    }
    return 0;
  }
  if (mode == "raise" && argc == 4) {
    std::printf(vm::ask_running_instance_to_raise(argv[2], std::atol(argv[3])) ? "asked\n" : "no\n");
    return 0;
  }
  return 101;
}
