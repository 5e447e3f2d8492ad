#pragma once
// Connections to a server on this machine that each send the start of a request and then
// hold it, as an attacker's do; one thread watches them until they are closed. POSIX only,
// as the loopback helpers.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback.h"

namespace vm::bench {

class HeldConnections {
 public:
  struct Kind {
    std::string start;                     // sent at once on each connection
    std::chrono::milliseconds trickle{0};  // then one byte more this often; 0: nothing more
    bool reopen = false;                   // one the server closes is opened again at once
  };

  // Opens `count` connections in turn, each sending `kind.start`, before it returns.
  HeldConnections(int port, int count, Kind kind)
      : port_(port), kind_(std::move(kind)), fds_(static_cast<size_t>(count), -1) {
    for (int& fd : fds_) fd = open_one();
    thread_ = std::thread([this] { watch(); });
  }
  ~HeldConnections() { close(); }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // Those still open, as far as the server has shown by now.
  int open() const { return open_; }
  int closed_by_server() const { return closed_; }
  int reopened() const { return reopened_; }

  // Stops watching and closes every connection still open.
  void close() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
    for (int& fd : fds_)
      if (fd >= 0) ::close(std::exchange(fd, -1));
    open_ = 0;
  }

 private:
  int open_one() {
    const int fd = vm::testing::connect_loopback(port_);
    if (fd < 0) return -1;
    // A server that stops reading without closing does not hold this thread for long.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (size_t at = 0; at < kind_.start.size();) {
      const ssize_t n = ::send(fd, kind_.start.data() + at, kind_.start.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;  // closed by the server: the watch sees it
      at += static_cast<size_t>(n);
    }
    ++open_;
    return fd;
  }

  void watch() {
    using Clock = std::chrono::steady_clock;
    auto next_byte = Clock::now() + kind_.trickle;
    std::vector<pollfd> p;
    std::vector<size_t> at;
    while (!done_) {
      if (kind_.reopen)
        for (int& fd : fds_)
          if (fd < 0) {
            fd = open_one();
            ++reopened_;
          }
      p.clear();
      at.clear();
      for (size_t i = 0; i < fds_.size(); ++i)
        if (fds_[i] >= 0) {
          p.push_back(pollfd{fds_[i], POLLIN, 0});
          at.push_back(i);
        }
      if (p.empty() && !kind_.reopen) break;
      ::poll(p.data(), p.size(), 50);
      for (size_t k = 0; k < p.size(); ++k) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int& fd = fds_[at[k]];
        // A reply (a refusal) is read and dropped; the end of the connection closes it here.
        char buf[4096];
        if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        ::close(std::exchange(fd, -1));
        --open_;
        ++closed_;
      }
      if (kind_.trickle.count() > 0 && Clock::now() >= next_byte) {
        for (int fd : fds_)
          if (fd >= 0) (void)!::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        next_byte += kind_.trickle;
      }
    }
  }

  const int port_;
  const Kind kind_;
  std::vector<int> fds_;  // the watch's own once it runs
  std::atomic<bool> done_{false};
  std::atomic<int> open_{0};
  std::atomic<int> closed_{0};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

}  // namespace vm::bench
