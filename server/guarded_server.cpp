#include "guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "reply_encoding.h"

namespace vm::server {

namespace {

using Clock = std::chrono::steady_clock;

// Set by a handler that left part of a body unread: the connection closes after the reply,
// or the rest would be read as the next request. One connection is served by one thread.
thread_local bool t_close_after_reply = false;

// Set while serving a request whose head was cut at its limits.
thread_local bool t_head_too_large = false;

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

// One request's reading of its connection: first the bytes read ahead (the head, and what
// came with it), then, when the head is whole, the socket, until the request's deadline,
// whatever the per-read time-out allows. Bytes read past the request stay for the next one.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, int read_ms, int write_ms, size_t read_limit, std::string ahead, bool more)
      : fd_(fd), read_ms_(read_ms), write_ms_(write_ms), read_limit_(read_limit), in_(std::move(ahead)),
        more_(more) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // What was read and not taken: the start of the next request.
  std::string rest() const { return in_.substr(pos_); }

  bool is_readable() const override {
    if (pos_ < in_.size()) return true;
    if (!more_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    return wait_for(fd_, POLLIN, static_cast<int>(std::min<long long>(left, read_ms_)));
  }

  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == in_.size()) {
      // A head cut at its limit ends where it was cut.
      if (!is_readable()) return -1;
      in_.resize(16384);
      ssize_t n;
      do {
        n = ::recv(fd_, in_.data(), in_.size(), 0);
      } while (n < 0 && errno == EINTR);
      in_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      pos_ = 0;
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, in_.size() - pos_);
    // Whatever the body's framing, one request never reads more than this; the decoded
    // body's own limit is checked by the routes.
    if (read_ + n > read_limit_) return -1;
    std::memcpy(ptr, in_.data() + pos_, n);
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
  std::string in_;
  size_t pos_ = 0;
  bool more_;
};

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

}  // namespace

// A connection between its requests: waiting for the next one to come whole, or answered
// and closing. Owned by one thread at a time.
struct GuardedServer::Connection {
  int fd = -1;
  std::string in;            // read and not yet served: the next request, and what came with it
  size_t scanned = 0;        // how much of `in` has been looked through, for the head's end or the body's
  size_t seen = 0;           // how much of `in` was there when it was last looked through
  size_t lines = 0;          // line ends in the head's part of that
  size_t cut = 0;            // where the head is cut when it has too many lines: after the last it may have
  bool head_whole = false;   // `in` holds the head up to its blank line
  bool request_whole = false;  // and all of the body that will be read: its worker never waits on the socket
  bool started = false;      // the request's first byte has come
  bool draining = false;     // answered and closing: what still comes is read and dropped
  Clock::time_point first_byte{};
  Clock::time_point deadline{};  // for the first byte, the head, the body, or the drain
  size_t requests_left = 0;      // that the connection may still carry

  // The body's framing, read from the head as httplib reads it.
  enum class Body { Length, Chunked } body = Body::Length;
  size_t body_end = 0;  // Length: where the body ends in `in`
  enum class Chunk { Size, Data, Trailer } chunk = Chunk::Size;
  size_t chunk_left = 0;  // Data: the chunk's bytes not yet scanned, its closing line end included
  size_t decoded = 0;     // Chunked: the body's bytes come so far, framing aside

  // Readies the connection for its next request, which starts with `rest`.
  void next_request(std::string rest, Clock::time_point now, std::chrono::milliseconds head_limit,
                    std::chrono::seconds keep_alive) {
    in = std::move(rest);
    scanned = seen = lines = cut = 0;
    head_whole = request_whole = false;
    body = Body::Length;
    body_end = chunk_left = decoded = 0;
    chunk = Chunk::Size;
    started = !in.empty();
    first_byte = now;
    deadline = now + (started ? std::chrono::duration_cast<Clock::duration>(head_limit) : keep_alive);
  }

  enum class Head { Short, Whole, TooLarge };
  // Looks through the bytes not yet seen for the head's end: a line "\r\n" of its own after
  // the request line, as httplib reads it. A head past its limits is cut at them, so the
  // headers httplib stores stay within them too.
  Head scan_head() {
    for (; scanned < in.size(); ++scanned) {
      if (in[scanned] != '\n') continue;
      ++lines;
      if (lines >= 2 && in[scanned - 1] == '\r' && in[scanned - 2] == '\n') {
        ++scanned;
        return Head::Whole;
      }
      if (lines == kMaxHeaders + 1) cut = scanned + 1;
      if (lines > kMaxHeaders + 1) {
        in.resize(cut);
        return Head::TooLarge;
      }
    }
    if (in.size() >= kMaxHeadBytes) {
      in.resize(kMaxHeadBytes);
      return Head::TooLarge;
    }
    return Head::Short;
  }

  // Settles, once the head is whole, what of the body there is to wait for; false when there
  // is none (no body, or one that is refused on its head alone) or its framing does not read:
  // the request goes to its worker as it stands, and httplib answers it. A client that waits
  // to be told to go on is told here, and the header taken out, so httplib does not tell it
  // again.
  bool begin_body(size_t body_limit) {
    const size_t head_end = scanned;
    const std::string_view head(in.data(), head_end);
    const std::string_view method = head.substr(0, head.find(' '));
    // The methods whose bodies httplib reads; any other's body would be read as the next request.
    if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE" && method != "PRI") return false;
    std::optional<std::string_view> length, coding, expect;
    size_t expect_from = 0, expect_to = 0;
    for (size_t at = head.find('\n') + 1; at < head_end;) {
      const size_t end = head.find('\n', at);
      std::string_view line = head.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // httplib takes the first of each.
        if (!length && same_name(name, "Content-Length")) length = value;
        if (!coding && same_name(name, "Transfer-Encoding")) coding = value;
        if (!expect && same_name(name, "Expect")) {
          expect = value;
          expect_from = at;
          expect_to = end + 1;
        }
      }
      at = end + 1;
    }
    if (coding && same_name(*coding, "chunked")) {
      body = Body::Chunked;
    } else if (length) {
      size_t n = 0;
      const auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // Past the limit httplib refuses it on its length alone.
      if (ec != std::errc{} || p != length->data() + length->size() || n == 0 || n > body_limit) return false;
      body = Body::Length;
      body_end = head_end + n;
    } else {
      return false;
    }
    if (expect && *expect == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::send(fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      in.erase(expect_from, expect_to - expect_from);
      scanned -= expect_to - expect_from;
      if (body == Body::Length) body_end -= expect_to - expect_from;
    }
    return true;
  }

  // How many more bytes the body may bring.
  size_t body_room(size_t read_limit) const {
    if (body == Body::Length) return body_end > in.size() ? body_end - in.size() : 0;
    return read_limit > in.size() ? read_limit - in.size() : 0;
  }

  enum class Rest { Short, Whole, Cut };
  // Looks through the body's bytes not yet seen. Cut: its framing does not read, or it has
  // passed what one request may bring; the worker reads what came and refuses it.
  Rest scan_body(size_t body_limit, size_t read_limit) {
    if (body == Body::Length) {
      scanned = std::min(in.size(), body_end);
      return in.size() >= body_end ? Rest::Whole : Rest::Short;
    }
    for (;;) {
      if (chunk == Chunk::Data) {
        const size_t take = std::min(in.size() - scanned, chunk_left);
        decoded += std::min(take, chunk_left > 2 ? chunk_left - 2 : 0);
        scanned += take;
        chunk_left -= take;
        if (chunk_left > 0) break;
        chunk = Chunk::Size;
        continue;
      }
      const size_t nl = in.find('\n', scanned);
      if (nl == std::string::npos) {
        if (in.size() - scanned > kMaxChunkLine) return Rest::Cut;
        break;
      }
      std::string_view line(in.data() + scanned, nl - scanned);
      scanned = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (chunk == Chunk::Trailer) {
        if (line.empty()) return Rest::Whole;
        continue;
      }
      size_t size = 0;
      const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
      if (ec != std::errc{} || p == line.data() || size > read_limit) return Rest::Cut;
      if (size == 0) {
        chunk = Chunk::Trailer;
      } else {
        chunk = Chunk::Data;
        chunk_left = size + 2;
      }
    }
    return decoded > body_limit || in.size() >= read_limit ? Rest::Cut : Rest::Short;
  }

 private:
  static constexpr size_t kMaxChunkLine = 4096;

  static bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// httplib's task queue, made afresh for each listen: it hands every connection it accepts
// here, where one thread (the gatherer) watches all that are waiting for a head or closing,
// and a pool of threads that grows up to a bound serves the requests whose heads are whole.
// A slow client so holds no thread until its head has come, and never keeps a ready request
// waiting.
class GuardedServer::Connections : public httplib::TaskQueue {
 public:
  Connections(GuardedServer& server, size_t max_threads) : server_(server), max_threads_(max_threads) {
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    gatherer_ = std::thread([this] { gather(); });
  }
  ~Connections() override {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  // httplib accepts on one thread and hands each connection over as a job that only calls
  // watch(): done there and then.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    wake();
    cv_.notify_all();
    gatherer_.join();
    // Only the gatherer adds workers, and it has stopped by now.
    for (auto& t : workers_) t.join();
    for (auto& c : ready_) close_connection(c.fd);
    for (auto& c : incoming_) close_connection(c.fd);
  }

  // Takes a connection to watch until its next head is whole, or to close.
  void watch(Connection c) {
    {
      std::lock_guard lk(mu_);
      if (!stopping_) {
        incoming_.push_back(std::move(c));
        c.fd = -1;
      }
    }
    if (c.fd >= 0) close_connection(c.fd);
    wake();
  }

 private:
  void wake() {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }

  void gather() {
    std::vector<Connection> waiting;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (stopping_) break;
        for (auto& c : incoming_) waiting.push_back(std::move(c));
        incoming_.clear();
      }
      auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      hand_back_when_idle(now, next);
      fds.assign(1, pollfd{wake_[0], POLLIN, 0});
      gathered_ = 0;
      for (const auto& c : waiting) {
        if (!c.draining) gathered_ += c.in.size();
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      // Bytes that came with the last request may hold the next request already.
      const bool unscanned = std::ranges::any_of(waiting, [](const Connection& c) {
        return !c.draining && c.seen < c.in.size();
      });
      const auto ms = unscanned ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(ms, 0))) < 0) {
        for (auto& p : fds) p.revents = 0;  // only the deadlines are looked at this time
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      char drop[256];
      while (::read(wake_[0], drop, sizeof drop) > 0) {
      }
      now = Clock::now();
      size_t kept = 0;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Connection& c = waiting[i];
        switch (step(c, fds[i + 1].revents, now)) {
          case Step::Wait:
            if (kept != i) waiting[kept] = std::move(c);
            ++kept;
            break;
          case Step::Ready:
            ready(std::move(c));
            break;
          case Step::Close:
            close_connection(c.fd);
            break;
        }
      }
      waiting.resize(kept);
    }
    for (auto& c : waiting) close_connection(c.fd);
  }

  enum class Step { Wait, Ready, Close };
  Step step(Connection& c, short revents, Clock::time_point now) {
    const size_t read_limit = server_.read_limit();
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      if (c.draining) {
        const ssize_t n = ::recv(c.fd, buf_, sizeof buf_, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Step::Close;
      } else if (const size_t room = c.head_whole ? c.body_room(read_limit) : kMaxHeadBytes - c.in.size(); room > 0) {
        // Read here, so that a connection waiting for its request holds only what it has sent.
        const ssize_t n = ::recv(c.fd, buf_, std::min(room, sizeof buf_), MSG_DONTWAIT);
        if (n > 0) {
          c.in.append(buf_, static_cast<size_t>(n));
          gathered_ += static_cast<size_t>(n);
        }
        // Closed before its head was whole: nothing to answer. A body cut short by the
        // client's end of sending is refused by its worker.
        if (n == 0 && c.head_whole) {
          c.request_whole = true;
          return Step::Ready;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Step::Close;
        if (n > 0 && !c.started) {
          c.started = true;
          c.first_byte = now;
          c.deadline = now + std::min(server_.head_limit_, server_.request_limit_);
        }
      }
    }
    if (c.draining) return now >= c.deadline ? Step::Close : Step::Wait;
    if (!c.head_whole) {
      switch (c.scan_head()) {
        case Connection::Head::Whole:
          c.head_whole = true;
          if (!c.begin_body(server_.body_limit_)) {
            c.request_whole = true;
            return Step::Ready;
          }
          c.deadline = c.first_byte + server_.request_limit_;
          break;
        case Connection::Head::TooLarge:
          return Step::Ready;
        case Connection::Head::Short:
          c.seen = c.in.size();
          return now >= c.deadline ? Step::Close : Step::Wait;
      }
    }
    switch (c.scan_body(server_.body_limit_, read_limit)) {
      case Connection::Rest::Whole:
      case Connection::Rest::Cut:
        c.request_whole = true;
        return Step::Ready;
      case Connection::Rest::Short:
        break;
    }
    // Past its time the request goes to its worker with what came, and is refused there as
    // one whose body stopped short.
    if (now >= c.deadline) c.request_whole = true;
    c.seen = c.in.size();
    // Past the budget its worker reads the rest as it comes, as a request too large to keep
    // here would be.
    return c.request_whole || gathered_ > kMaxGatheredBytes ? Step::Ready : Step::Wait;
  }

  void ready(Connection c) {
    std::lock_guard lk(mu_);
    ready_.push_back(std::move(c));
    if (ready_.size() > idle_ && workers_.size() < max_threads_) workers_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [this] { return stopping_ || !ready_.empty(); });
      --idle_;
      if (stopping_) return;
      Connection c = std::move(ready_.front());
      ready_.pop_front();
      ++serving_;
      lk.unlock();
      const After after = server_.serve(c);
      if (after == After::Close) {
        close_connection(c.fd);
      } else {
        watch(std::move(c));
      }
      lk.lock();
      --serving_;
      answered_ = true;
    }
  }

  // Once no request is in progress, what the requests freed goes back to the system, rather
  // than staying in the heap of each thread that served one; at most once a second, as
  // handing it back takes a while and the pages are then taken afresh.
  void hand_back_when_idle(Clock::time_point now, Clock::time_point& next) {
    {
      std::lock_guard lk(mu_);
      if (!answered_ || serving_ > 0 || !ready_.empty()) return;
      if (now < last_hand_back_ + kHandBackPause) {
        next = std::min(next, last_hand_back_ + kHandBackPause);
        return;
      }
      answered_ = false;
      last_hand_back_ = now;
    }
    vm::hand_back_free_memory();
  }

  GuardedServer& server_;
  const size_t max_threads_;
  char buf_[kMaxHeadBytes];  // the gatherer's
  size_t gathered_ = 0;      // bytes held by the connections it watches
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Connection> incoming_;  // for the gatherer
  std::deque<Connection> ready_;      // heads whole, for the workers
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t serving_ = 0;   // requests in progress
  bool answered_ = false;  // since memory was last handed back
  Clock::time_point last_hand_back_{};
  static constexpr auto kHandBackPause = std::chrono::seconds(1);
  bool stopping_ = false;
  std::thread gatherer_;
};

GuardedServer::GuardedServer() {
  new_task_queue = [this] {
    connections_ = new Connections(*this, kMaxThreads);
    return connections_;
  };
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
    // httplib calls a head it could not read whole a bad request; this one was cut at its
    // limits, and the rest of it, which may still be coming, is never read.
    if (t_head_too_large) {
      if (res.status == 400) res.status = 431;
      t_close_after_reply = true;
      res.set_header("Connection", "close");
    }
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
    if (body_check_ && !body_check_(req.body, res)) return;
    handler(req, res);
  };
}

GuardedServer& GuardedServer::Post(const std::string& pattern, Handler handler) {
  routes_.push_back({"POST", pattern});
  httplib::Server::Post(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Put(const std::string& pattern, Handler handler) {
  routes_.push_back({"PUT", pattern});
  httplib::Server::Put(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Patch(const std::string& pattern, Handler handler) {
  routes_.push_back({"PATCH", pattern});
  httplib::Server::Patch(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Delete(const std::string& pattern, Handler handler) {
  routes_.push_back({"DELETE", pattern});
  // A DELETE without a body never reaches the reader's routes.
  httplib::Server::Delete(pattern, handler);
  httplib::Server::Delete(pattern, limited(std::move(handler)));
  return *this;
}

GuardedServer& GuardedServer::Get(const std::string& pattern, Handler handler) {
  routes_.push_back({"GET", pattern});
  httplib::Server::Get(pattern, std::move(handler));
  return *this;
}

void GuardedServer::refuse_unrouted_bodies() {
  const auto not_found = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
  Post(".*", not_found);
  Put(".*", not_found);
  Patch(".*", not_found);
  Delete(".*", not_found);
}

void GuardedServer::deepen_listen_queue() {
  // Listening again on a listening socket only sets the depth of its queue.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool GuardedServer::bind_to_port(const std::string& host, int port, int socket_flags) {
  if (!httplib::Server::bind_to_port(host, port, socket_flags)) return false;
  deepen_listen_queue();
  return true;
}

int GuardedServer::bind_to_any_port(const std::string& host, int socket_flags) {
  const int port = httplib::Server::bind_to_any_port(host, socket_flags);
  if (port > 0) deepen_listen_queue();
  return port;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection c;
  c.fd = sock;
  c.deadline = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  c.requests_left = keep_alive_max_count_;
  connections_->watch(std::move(c));
  return true;
}

GuardedServer::After GuardedServer::serve(Connection& c) {
  DeadlineStream strm(c.fd, to_ms(read_timeout_sec_, read_timeout_usec_), to_ms(write_timeout_sec_, write_timeout_usec_),
                      read_limit(), std::move(c.in), c.head_whole && !c.request_whole);
  strm.set_deadline(c.first_byte + request_limit_);
  bool connection_closed = false;
  t_close_after_reply = false;
  t_head_too_large = !c.head_whole;
  t_accept_encoding.reset();
  if (!process_request(strm, c.requests_left <= 1, connection_closed, set_up_request)) return After::Close;
  const auto now = Clock::now();
  if (t_close_after_reply) {
    // The client may still be sending what was left unread: closing now would reset the
    // connection and lose the reply with it, so what comes is read and dropped for a moment.
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.deadline = now + std::chrono::seconds(1);
    return After::Drain;
  }
  if (connection_closed || --c.requests_left == 0) return After::Close;
  c.next_request(strm.rest(), now, std::min(head_limit_, request_limit_), std::chrono::seconds(keep_alive_timeout_sec_));
  return After::Keep;
}

}  // namespace vm::server
