#pragma once
// The stand-in as a process of its own, its built program started as scripts/run starts it:
// its resident memory and its open files are its own, not mixed with the benchmark's. The
// benchmark that includes this is given the program's path as VELMORA_SERVER_BIN. POSIX only
// (the open-file limit it may be started with).
#include <sys/resource.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/memory.h"
#include "platform/process.h"
#include "server.h"
#include "settled_memory.h"
#include "stand_in_options.h"

namespace vm::bench {

class StandInProcess {
 public:
  // Starts it on a free port, with the benchmarks' accounts. With `soft_file_limit`, it
  // starts with that soft limit of open files, the hard one left as this process has it, as
  // a shell that keeps the usual 1,024 starts it. Aborts when it cannot start.
  explicit StandInProcess(rlim_t soft_file_limit = 0) {
    const server::ServerOptions o = stand_in_options();
    ProcessStart how{{VELMORA_SERVER_BIN, "--port", "0", "--quiet", "--demo-clients", "0", "--admin-email",
                      o.admin_email, "--admin-password", o.admin_password, "--client-email", o.client_email,
                      "--client-password", o.client_password},
                     current_environment(), true};
    how.empty_input = true;
    // The child inherits this process's limit: lowered for the start only.
    rlimit kept{};
    if (soft_file_limit > 0) {
      if (::getrlimit(RLIMIT_NOFILE, &kept) != 0 || kept.rlim_max <= soft_file_limit) std::abort();
      rlimit lowered = kept;
      lowered.rlim_cur = soft_file_limit;
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::abort();
    }
    auto started = start_process(how);
    if (soft_file_limit > 0) ::setrlimit(RLIMIT_NOFILE, &kept);
    if (!started.ok()) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      std::abort();
    }
    child_.emplace(std::move(*started));
    std::string out;
    const std::string said = "listening on http://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t at = 0;
    while ((at = out.find(said)) == std::string::npos || out.find('\n', at) == std::string::npos)
      if (child_->read_output(out, deadline, "\n") != OutputEnd::stop_seen) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", out.c_str());
        std::abort();
      }
    port_ = std::atoi(out.c_str() + at + said.size());
    token_ = sign_in(o.client_email, o.client_password);
  }

  int port() const { return port_; }
  // The signed-in client's token.
  const std::string& token() const { return token_; }

  // Its resident memory now, and the most it has had, in MiB.
  double resident_mib() const { return memory().now / kMiB; }
  double peak_mib() const { return memory().peak / kMiB; }

  // Where its memory settles while nothing comes.
  double settled_mib() const {
    return bench::settled_mib([this] { return resident_mib(); });
  }

 private:
  static constexpr double kMiB = 1024.0 * 1024.0;

  ResidentMemory memory() const {
    auto m = resident_memory_of(child_->id());
    if (!m) std::abort();  // it ended
    return *m;
  }

  std::string sign_in(const std::string& email, const std::string& password) const {
    return sign_in_token(port_, email, password);
  }

  std::optional<ChildProcess> child_;  // killed and waited for when dropped
  int port_ = 0;
  std::string token_;
};

}  // namespace vm::bench
