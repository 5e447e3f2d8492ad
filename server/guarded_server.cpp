#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "reply_encoding.h"

namespace vm::server {

namespace {

using Clock = std::chrono::steady_clock;

// Set by a handler that left part of a body unread: the connection closes after the reply,
// or the rest would be read as the next request. One connection is served by one thread.
thread_local bool t_close_after_reply = false;

// httplib compresses a reply for the Accept-Encoding it finds, Brotli first, at a quality
// fixed where the library is built (its highest: seconds for a reply of a few megabytes).
// It finds none: the header is set aside from the request's start until the reply is made,
// and encode_reply compresses it instead.
thread_local std::optional<std::vector<std::string>> t_accept_encoding;
constexpr const char* kAcceptEncoding = "Accept-Encoding";

void set_aside_accept_encoding(httplib::Request& req) {
  std::vector<std::string> sent;
  auto [first, last] = req.headers.equal_range(kAcceptEncoding);
  for (auto it = first; it != last; ++it) sent.push_back(it->second);
  req.headers.erase(first, last);
  t_accept_encoding = std::move(sent);
}

// httplib answers a request naming byte ranges with those ranges of the reply, each a copy
// of the reply's bytes with a head of its own: a few kilobytes of "0-,0-,..." made a reply
// thousands of times the size of the whole. The API serves no ranges: the ones httplib read
// from the request are dropped before the reply is made, so every reply is sent whole.
void drop_ranges(httplib::Request& req) {
  req.ranges.clear();
  req.headers.erase("Range");
}

// What every request goes through once its head is read, before it is routed.
void set_up_request(httplib::Request& req) {
  set_aside_accept_encoding(req);
  drop_ranges(req);
}

// Puts the header back and returns its values as one list.
std::string restore_accept_encoding(httplib::Request& req) {
  std::string all;
  if (!t_accept_encoding) return all;
  for (auto& v : *t_accept_encoding) {
    all += (all.empty() ? "" : ", ") + v;
    req.headers.emplace(kAcceptEncoding, std::move(v));
  }
  t_accept_encoding.reset();
  return all;
}

// Whether the socket becomes ready for the events within `ms` milliseconds.
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, std::max(ms, 0));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    port = ntohs(a.sin6_port);
  }
  ip = buf;
}

// One connection's socket. Reads stop at the current request's deadline, whatever the
// per-read time-out allows; bytes read ahead stay for the next request on the connection.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, int read_ms, int write_ms, size_t read_limit)
      : fd_(fd), read_ms_(read_ms), write_ms_(write_ms), read_limit_(read_limit) {}

  // Starts the next request: its deadline, and a fresh count of the bytes it may read.
  void start_request(Clock::time_point deadline) {
    deadline_ = deadline;
    read_ = 0;
  }

  // Waits up to `ms` for the next request to begin, giving up early when `stop` says so.
  bool wait_next(int ms, const std::function<bool()>& stop) {
    if (pos_ < len_) return true;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop()) {
      if (wait_for(fd_, POLLIN, 50)) return true;
      if (Clock::now() >= end) return false;
    }
    return false;
  }

  bool is_readable() const override {
    if (pos_ < len_) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    return wait_for(fd_, POLLIN, static_cast<int>(std::min<long long>(left, read_ms_)));
  }

  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, len_ - pos_);
    // Whatever the body's framing, one request never reads more than this; the decoded
    // body's own limit is checked by the routes.
    if (read_ + n > read_limit_) return -1;
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  int read_ms_, write_ms_;
  size_t read_limit_;
  size_t read_ = 0;
  Clock::time_point deadline_ = Clock::now();
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Threads made as connections need them, up to a bound; they stay until shutdown.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t max_threads) : max_(max_threads) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    // Only the listening thread adds threads, and it has stopped accepting by now.
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

}  // namespace

GuardedServer::GuardedServer() {
  new_task_queue = [] { return new GrowingPool(kMaxThreads); };
  // httplib calls this after it has framed the reply and before it writes the head.
  httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The request is httplib's own, not const.
    encode_reply(restore_accept_encoding(const_cast<httplib::Request&>(req)), res);
    // httplib adds "bytes" to a HEAD reply; no route serves a part of its reply.
    res.headers.erase("Accept-Ranges");
    res.set_header("Accept-Ranges", "none");
    if (post_routing_) post_routing_(req, res);
  });
  // A Range that does not read is refused (416) before the request is set up, and httplib
  // then cuts the refusal itself into the ranges it read up to the fault.
  httplib::Server::set_error_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    drop_ranges(const_cast<httplib::Request&>(req));  // httplib's own request, not const
    return error_handler_ ? error_handler_(req, res) : HandlerResponse::Unhandled;
  }));
}

GuardedServer::HandlerWithContentReader GuardedServer::limited(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
    // Only JSON bodies are taken; a multipart one is refused unread.
    if (req.is_multipart_form_data()) {
      t_close_after_reply = true;
      res.set_header("Connection", "close");
      res.status = 400;
      return;
    }
    std::string body;
    bool over = false;
    const bool whole = reader([&](const char* data, size_t n) {
      if (n > body_limit_ - body.size()) {
        over = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (!whole || over) {
      t_close_after_reply = true;
      res.set_header("Connection", "close");
      res.status = over || res.status == 413 ? 413 : 400;
      return;
    }
    // The request is httplib's own, not const; the routes read the body where they always do.
    const_cast<httplib::Request&>(req).body = std::move(body);
    handler(req, res);
  };
}

GuardedServer& GuardedServer::Post(const std::string& pattern, Handler handler) {
  httplib::Server::Post(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Put(const std::string& pattern, Handler handler) {
  httplib::Server::Put(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Patch(const std::string& pattern, Handler handler) {
  httplib::Server::Patch(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Delete(const std::string& pattern, Handler handler) {
  // A DELETE without a body never reaches the reader's routes.
  httplib::Server::Delete(pattern, handler);
  httplib::Server::Delete(pattern, limited(std::move(handler)));
  return *this;
}

void GuardedServer::refuse_unrouted_bodies() {
  const auto not_found = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
  Post(".*", not_found);
  Put(".*", not_found);
  Patch(".*", not_found);
  Delete(".*", not_found);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // Room for a request's head and a body at its limit in any framing a client uses.
  const size_t read_limit = 2 * body_limit_ + (size_t{64} << 10);
  DeadlineStream strm(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                      to_ms(write_timeout_sec_, write_timeout_usec_), read_limit);
  bool ret = false;
  size_t count = keep_alive_max_count_;
  const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
  while (count > 0 && strm.wait_next(to_ms(keep_alive_timeout_sec_, 0), stopping)) {
    strm.start_request(Clock::now() + request_limit_);
    bool connection_closed = false;
    t_close_after_reply = false;
    t_accept_encoding.reset();
    ret = process_request(strm, count == 1, connection_closed, set_up_request);
    if (!ret || connection_closed || t_close_after_reply) break;
    --count;
  }
  if (t_close_after_reply) {
    // The client may still be sending the body left unread: closing now would reset the
    // connection and lose the reply with it, so what comes is read and dropped for a moment.
    ::shutdown(sock, SHUT_WR);
    const auto end = Clock::now() + std::chrono::seconds(1);
    char drop[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !wait_for(sock, POLLIN, static_cast<int>(left))) break;
      if (::recv(sock, drop, sizeof drop, 0) <= 0) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace vm::server
