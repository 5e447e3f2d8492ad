#include "http_server.h"

#include <microhttpd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/memory.h"
#include "platform/server_socket.h"
#include "reply_encoding.h"

namespace vm::server {

std::string Request::get_header_value(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::get_param_value(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void Response::set_header(std::string name, std::string value) {
  // A value is one line: a CR or LF from a caller's text would start a header of its own.
  if (value.find_first_of("\r\n") != std::string::npos) return;
  headers.erase(name);
  headers.emplace(std::move(name), std::move(value));
}

void Response::set_content(std::string content, std::string content_type) {
  body = std::move(content);
  set_header("Content-Type", std::move(content_type));
}

std::string Response::get_header_value(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// ---- Routes ----

namespace {

using Clock = std::chrono::steady_clock;

struct Segment {
  enum Kind { Literal, Any, Number } kind = Literal;
  std::string text;
};

std::vector<Segment> segments_of(std::string_view pattern) {
  std::vector<Segment> out;
  size_t at = pattern.starts_with('/') ? 1 : 0;
  for (;;) {
    const size_t end = std::min(pattern.find('/', at), pattern.size());
    const std::string_view s = pattern.substr(at, end - at);
    out.push_back(s == "{id}" ? Segment{Segment::Any, {}}
                  : s == "{n}" ? Segment{Segment::Number, {}}
                               : Segment{Segment::Literal, std::string(s)});
    if (end == pattern.size()) break;
    at = end + 1;
  }
  return out;
}

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.starts_with('-')) s.remove_prefix(1);
  return !s.empty() && s.size() <= 19 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A path's segments as sent, each percent-decoded on its own: an escaped "/" stays within
// its segment.
std::vector<std::string> segments_of_path(std::string_view target) {
  std::vector<std::string> out;
  const std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return out;
  for (size_t at = 1;;) {
    const size_t end = std::min(path.find('/', at), path.size());
    std::string seg(path.substr(at, end - at));
    seg.resize(MHD_http_unescape(seg.data()));
    out.push_back(std::move(seg));
    if (end == path.size()) break;
    at = end + 1;
  }
  return out;
}

// Each of the path's segments against the pattern's, in turn.
bool match(const std::vector<Segment>& pattern, const std::vector<std::string>& path,
           std::vector<std::string>& params) {
  params.clear();
  if (path.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& s = path[i];
    const Segment& seg = pattern[i];
    if (seg.kind == Segment::Literal) {
      if (s != seg.text) return false;
    } else if (s.empty() || (seg.kind == Segment::Number && !is_number(s))) {
      return false;
    } else {
      params.push_back(s);
    }
  }
  return true;
}

}  // namespace

struct HttpServer::Table {
  struct Entry {
    std::string method;
    std::vector<Segment> pattern;
    Handler handler;
  };
  std::vector<Entry> entries;
};

HttpServer::HttpServer() : table_(std::make_unique<Table>()) {}
HttpServer::~HttpServer() { stop(); }

HttpServer& HttpServer::add(const char* method, std::string pattern, Handler handler) {
  table_->entries.push_back({method, segments_of(pattern), std::move(handler)});
  routes_.push_back({method, std::move(pattern)});
  return *this;
}

HttpServer& HttpServer::Get(std::string p, Handler h) { return add("GET", std::move(p), std::move(h)); }
HttpServer& HttpServer::Post(std::string p, Handler h) { return add("POST", std::move(p), std::move(h)); }
HttpServer& HttpServer::Put(std::string p, Handler h) { return add("PUT", std::move(p), std::move(h)); }
HttpServer& HttpServer::Patch(std::string p, Handler h) { return add("PATCH", std::move(p), std::move(h)); }
HttpServer& HttpServer::Delete(std::string p, Handler h) { return add("DELETE", std::move(p), std::move(h)); }

void HttpServer::serve(Request& req, Response& res) const {
  try {
    if (!req.body.empty() && body_check_ && !body_check_(req.body, res)) return;
    if (pre_routing_ && pre_routing_(req, res)) return;
    const std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    const std::vector<std::string> path = segments_of_path(req.target);
    for (const auto& e : table_->entries) {
      if (e.method != method || !match(e.pattern, path, req.path_params)) continue;
      e.handler(req, res);
      return;
    }
    req.path_params.clear();
    res.status = 404;
  } catch (...) {
    res = Response{};
    res.status = 500;
    if (exception_handler_) exception_handler_(req, res);
  }
}

void HttpServer::finish(const Request& req, Response& res) const {
  if (res.status >= 400 && res.body.empty() && error_handler_) error_handler_(req, res);
  if (post_routing_) post_routing_(req, res);
  encode_reply(req.get_header_value("Accept-Encoding"), res);
  if (logger_) logger_(req, res);
}

// ---- The library's side ----

namespace {

struct Call;

// One connection, from its accept to its close.
struct Conn {
  MHD_Connection* mhd = nullptr;
  int fd = -1;
  enum class Phase { Waiting, Head, Body, Serving } phase = Phase::Waiting;
  Clock::time_point since;    // waiting for its next request since
  Clock::time_point started;  // its request line came
  bool shed = false;
  // Closed after a refusal of a request whose body may still be coming: what comes is read
  // and dropped for a moment, as closing on unread bytes would reset the connection and
  // lose the reply with it.
  bool linger = false;
  // The list it is in: the waiting one while Waiting or Head, the body one while Body.
  std::list<Conn*>* list = nullptr;
  std::list<Conn*>::iterator at;
  Call* call = nullptr;  // while its body comes
};

// One request, from its request line to its end.
struct Call {
  MHD_Connection* mhd = nullptr;
  Conn* conn = nullptr;
  Request req;
  bool begun = false;       // its head has been looked at
  bool dispatched = false;  // in a worker's hands, the connection suspended
  size_t reserved = 0;      // of the body budget
  bool inflating = false;
  z_stream zs{};
  bool bounded = false;  // its length was given: what is left of it can be read and dropped
  int refusal = 0;       // found while its body came: answered once the body has come
  MHD_Response* reply = nullptr;  // made by the worker, queued once the connection is back
  unsigned reply_status = 0;
  ~Call() {
    if (inflating) inflateEnd(&zs);
    if (reply) MHD_destroy_response(reply);
  }
};

// A reply whose body stalls halfway (test faults): the connection is suspended at the half
// and resumed by the front's timer.
struct StalledBody {
  std::string body;
  std::chrono::milliseconds stall;
  MHD_Connection* mhd;
  HttpServer::Front* front;
  bool stalled = false;
};

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

class HttpServer::Front {
 public:
  Front(HttpServer& owner, size_t connection_cap) : owner_(owner), cap_(connection_cap) {}

  bool start(int listen_fd, size_t library_limit, std::string* error) {
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Front::on_request, this,  //
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listen_fd),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(kFrontThreads),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(library_limit),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kConnectionMemory),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(owner_.keep_alive_.count()),
        MHD_OPTION_URI_LOG_CALLBACK, &Front::on_request_line, this,  //
        MHD_OPTION_NOTIFY_COMPLETED, &Front::on_completed, this,     //
        MHD_OPTION_NOTIFY_CONNECTION, &Front::on_connection, this,   //
        MHD_OPTION_END);
    if (!daemon_) {
      if (error) *error = "the HTTP library could not start";
      return false;
    }
    sweeper_ = std::thread([this] { sweep(); });
    return true;
  }

  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    sweep_cv_.notify_all();
    for (auto& t : workers_) t.join();
    if (sweeper_.joinable()) sweeper_.join();
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return suspending_ == 0; });
    }
    // The library may not stop with a connection suspended: what no worker took is
    // answered, and every stalled reply goes on.
    std::deque<Call*> left;
    std::multimap<Clock::time_point, MHD_Connection*> stalled;
    {
      std::lock_guard lk(mu_);
      left.swap(ready_);
      stalled.swap(resume_at_);
    }
    for (Call* c : left) {
      Response res;
      res.status = 503;
      res.set_header("Connection", "close");
      c->reply_status = 503;
      c->reply = make_reply(res, c->mhd);
      MHD_resume_connection(c->mhd);
    }
    for (auto& [at, mhd] : stalled) MHD_resume_connection(mhd);
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    for (auto& l : lingering_) vm::close_socket(l.fd);
    lingering_.clear();
  }

  Figures figures() const {
    std::lock_guard lk(mu_);
    return Figures{connections_, cap_, shed_total_, held_, workers_.size()};
  }

  // Suspends a stalled reply's connection and resumes it once its stall is over; false
  // when stopping, and the reply goes on at once.
  bool stall(MHD_Connection* mhd, std::chrono::milliseconds stall) {
    if (!may_suspend()) return false;
    MHD_suspend_connection(mhd);
    {
      std::lock_guard lk(mu_);
      suspended();
      resume_at_.emplace(Clock::now() + stall, mhd);
    }
    sweep_cv_.notify_all();
    return true;
  }

 private:
  static constexpr size_t kFrontThreads = 4;
  // What a body of no given length is kept room for at a time.
  static constexpr size_t kBodyStep = size_t{64} << 10;
  static constexpr size_t kMaxLingering = 64;
  static constexpr auto kLinger = std::chrono::seconds(1);
  // What a lingering connection is read of at most each time, and how often.
  static constexpr size_t kDrainStep = size_t{64} << 10;
  static constexpr auto kDrainPause = std::chrono::milliseconds(5);
  static constexpr auto kHandBackPause = std::chrono::seconds(1);

  // ---- Connections ----

  // How long the library lets a connection say nothing: between requests the keep-alive
  // time; while a request is under way as long as the whole request may take, so that its
  // body may pause within its time. Set on the library's thread of the connection.
  void set_quiet_limit(MHD_Connection* mhd, bool busy) const {
    const auto request = std::chrono::ceil<std::chrono::seconds>(owner_.request_limit_);
    if (request <= owner_.keep_alive_) return;
    const auto limit = busy ? request : owner_.keep_alive_;
    MHD_set_connection_option(mhd, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(limit.count()));
  }

  static void on_connection(void* cls, MHD_Connection* mhd, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto& f = *static_cast<Front*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Conn;
      c->mhd = mhd;
      if (const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD)) c->fd = info->connect_fd;
      *socket_context = c;
      std::lock_guard lk(f.mu_);
      ++f.connections_;
      f.wait(*c, Clock::now());
      // Past the count, the one that has waited longest for its request makes room.
      while (f.connections_ - f.shed_pending_ > f.cap_ && !f.waiting_.empty() && f.waiting_.front() != c)
        f.shed(*f.waiting_.front());
    } else {
      auto* c = static_cast<Conn*>(*socket_context);
      if (!c) return;
      std::lock_guard lk(f.mu_);
      delist(*c);
      if (c->shed) --f.shed_pending_;
      if (c->linger && c->fd >= 0 && f.lingering_.size() + f.draining_ < kMaxLingering) {
        const int held = vm::hold_socket(c->fd);
        if (held >= 0) f.lingering_.push_back({held, Clock::now() + kLinger});
        f.sweep_cv_.notify_all();
      }
      --f.connections_;
      f.freed_ = true;
      delete c;
      *socket_context = nullptr;
    }
  }

  // These need mu_.
  static void enlist(Conn& c, std::list<Conn*>& list) {
    delist(c);
    if (c.shed) return;
    c.at = list.insert(list.end(), &c);
    c.list = &list;
  }
  static void delist(Conn& c) {
    if (!c.list) return;
    c.list->erase(c.at);
    c.list = nullptr;
  }
  void wait(Conn& c, Clock::time_point now) {
    c.phase = Conn::Phase::Waiting;
    c.since = now;
    enlist(c, waiting_);
  }
  // Closes the connection under the library: it sees the end and cleans up as for any
  // other. The descriptor stays open until the library's close, which comes after the
  // close notice that takes the connection off these lists, under the same lock.
  void shed(Conn& c) {
    delist(c);
    if (c.shed) return;
    c.shed = true;
    ++shed_pending_;
    ++shed_total_;
    if (c.fd >= 0) vm::cut_connection(c.fd);
  }

  static Conn* conn_of(MHD_Connection* mhd) {
    const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  // ---- Requests ----

  // The request line has come: the head's time starts.
  static void* on_request_line(void* cls, const char* uri, MHD_Connection* mhd) {
    auto& f = *static_cast<Front*>(cls);
    auto* call = new Call;
    call->mhd = mhd;
    call->conn = conn_of(mhd);
    // Kept to one past the limit: enough to refuse it.
    call->req.target.assign(uri, ::strnlen(uri, kMaxTargetBytes + 1));
    f.set_quiet_limit(mhd, true);
    if (call->conn) {
      std::lock_guard lk(f.mu_);
      call->conn->phase = Conn::Phase::Head;
      call->conn->started = Clock::now();
    }
    return call;
  }

  static void on_completed(void* cls, MHD_Connection* mhd, void** con_cls, MHD_RequestTerminationCode) {
    auto& f = *static_cast<Front*>(cls);
    auto* call = static_cast<Call*>(*con_cls);
    *con_cls = nullptr;
    if (!call) return;
    f.set_quiet_limit(mhd, false);
    {
      std::lock_guard lk(f.mu_);
      f.held_ -= call->reserved;
      if (call->conn) {
        call->conn->call = nullptr;
        f.wait(*call->conn, Clock::now());
      }
      f.freed_ = true;
    }
    delete call;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* mhd, const char* url, const char* method, const char*,
                               const char* upload_data, size_t* upload_size, void** con_cls) {
    auto& f = *static_cast<Front*>(cls);
    auto* call = static_cast<Call*>(*con_cls);
    if (!call) return MHD_NO;  // every request has had its request line
    if (!call->begun) return f.begin(*call, url, method);
    if (*upload_size > 0) {
      const size_t size = *upload_size;
      *upload_size = 0;
      if (!call->refusal) call->refusal = f.take(*call, upload_data, size);
      if (!call->refusal) return MHD_YES;
      // Refused while it came: the rest of a body of a given length is read and dropped, and
      // the refusal answered at its end; one of no given length ends here, as nothing says
      // where it would end.
      if (call->bounded) return MHD_YES;
      if (call->conn) {
        std::lock_guard lk(f.mu_);
        call->conn->linger = true;
      }
      return MHD_NO;
    }
    if (call->reply) {
      const MHD_Result queued = MHD_queue_response(mhd, call->reply_status, call->reply);
      MHD_destroy_response(call->reply);
      call->reply = nullptr;
      return queued;
    }
    if (call->dispatched) return MHD_YES;
    // The body has come whole.
    if (call->refusal)
      return f.refuse(*call, call->refusal, call->refusal == 400 ? "The request body's coding does not read." : "");
    if (call->inflating && !f.inflate_end(*call)) return f.refuse(*call, 400, "The request body's coding does not read.");
    return f.dispatch(*call);
  }

  // The head has come whole: judged, and the body's framing settled, before anything of the
  // body is read. A refusal here reads nothing more, and the connection closes after it.
  MHD_Result begin(Call& call, const char* url, const char* method) {
    call.begun = true;
    Request& req = call.req;
    req.method = method;
    req.path = url;
    MHD_get_connection_values(call.mhd, MHD_HEADER_KIND, &Front::add_header, &req);
    const size_t headers = req.headers.size();
    MHD_get_connection_values(call.mhd, MHD_GET_ARGUMENT_KIND, &Front::add_param, &req);
    size_t head_bytes = 0;
    if (const auto* info = MHD_get_connection_info(call.mhd, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
      head_bytes = info->header_size;

    if (headers > kMaxHeaders || head_bytes > kMaxHeadBytes) {
      req.headers.clear();  // none of a refused head is kept
      return refuse(call, 431, "");
    }
    if (req.target.size() > kMaxTargetBytes) return refuse(call, 414, "");

    // The body's framing: chunks or a length, never both, nor two lengths, nor any other
    // transfer coding; what a client means by any of these is not guessed at.
    const auto codings = req.headers.equal_range("Transfer-Encoding");
    const auto lengths = req.headers.equal_range("Content-Length");
    const size_t n_codings = static_cast<size_t>(std::distance(codings.first, codings.second));
    const size_t n_lengths = static_cast<size_t>(std::distance(lengths.first, lengths.second));
    bool chunked = false;
    uint64_t length = 0;
    if (n_codings > 0) {
      if (n_codings > 1 || n_lengths > 0 || lower(codings.first->second) != "chunked")
        return refuse(call, 400, "The request body's framing does not read.");
      chunked = true;
    } else if (n_lengths > 0) {
      for (auto it = lengths.first; it != lengths.second; ++it)
        if (it->second != lengths.first->second) return refuse(call, 400, "The request body's framing does not read.");
      // The library has read it already, and refused what does not read as a number.
      const std::string& v = lengths.first->second;
      std::from_chars(v.data(), v.data() + v.size(), length);
    }
    if (length > owner_.body_limit_) return refuse(call, 413, "");
    if (lower(req.get_header_value("Content-Type")).starts_with("multipart/form-data"))
      return refuse(call, 400, "Only JSON bodies are taken.");
    const std::string coding = lower(req.get_header_value("Content-Encoding"));
    if (!coding.empty() && coding != "identity") {
      if (coding != "gzip" && coding != "x-gzip" && coding != "deflate")
        return refuse(call, 415, "The request body's coding is not taken.");
      // Gzip or zlib, told apart by their own headers.
      if (inflateInit2(&call.zs, 15 + 32) != Z_OK) return refuse(call, 500, "");
      call.inflating = true;
    }

    const bool has_body = chunked || length > 0;
    call.bounded = !chunked;
    if (!has_body) {
      // A client that asks to be told to go on is told so by the library unless its request
      // is answered here and now, which closes the connection after it; any other request
      // without a body is answered once the library has it whole, and the connection kept.
      if (lower(req.get_header_value("Expect")) == "100-continue") return dispatch(call);
      if (call.conn) {
        std::lock_guard lk(mu_);
        delist(*call.conn);
        call.conn->phase = Conn::Phase::Serving;
      }
      return MHD_YES;
    }
    // What the body may come to is kept for it before any of it is read: its length as
    // sent, or a first step of it when only the end will tell.
    const size_t room = chunked || call.inflating ? std::min(kBodyStep, owner_.body_limit_) : static_cast<size_t>(length);
    if (!reserve(call, room)) return refuse(call, 503, "The server is busy; try again in a moment.");
    if (!chunked && !call.inflating) call.req.body.reserve(room);
    return MHD_YES;
  }

  bool reserve(Call& call, size_t room) {
    std::lock_guard lk(mu_);
    // A connection already cut takes no room, and cuts no one else's body to make it.
    if (call.conn && call.conn->shed) return false;
    if (!make_room(room, call.conn)) return false;
    held_ += room;
    call.reserved = room;
    if (!call.conn) return true;
    call.conn->phase = Conn::Phase::Body;
    call.conn->call = &call;
    enlist(*call.conn, body_);
    return true;
  }

  // Keeps room for a body that has grown past what was kept for it, a step at a time.
  bool grow(Call& call, size_t size) {
    std::lock_guard lk(mu_);
    if (call.conn && call.conn->shed) return false;
    if (size <= call.reserved) return true;
    const size_t more = std::max(kBodyStep, size - call.reserved);
    if (!make_room(more, call.conn)) return false;
    held_ += more;
    call.reserved += more;
    return true;
  }

  // Past the budget, the bodies that have been coming longest make room, for as long as
  // there are any: a body that comes whole at once gets in however many trickle. What is in
  // a worker's hands is never given up. Needs mu_.
  bool make_room(size_t room, const Conn* asking) {
    while (held_ + room > kMaxHeldBodyBytes) {
      auto it = std::ranges::find_if(body_, [&](const Conn* c) { return c != asking; });
      if (it == body_.end()) return false;
      Conn& oldest = **it;
      if (oldest.call) {
        held_ -= oldest.call->reserved;
        oldest.call->reserved = 0;
      }
      shed(oldest);
    }
    return true;
  }

  static MHD_Result add_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace(key, value ? value : "");
    return MHD_YES;
  }
  static MHD_Result add_param(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->params.emplace(key, value ? value : "");
    return MHD_YES;
  }

  // Takes a piece of the body, its content coding undone; the status of its refusal when
  // it passes the limit, or the budget, or its coding does not read; 0 when taken.
  int take(Call& call, const char* data, size_t size) {
    std::string& body = call.req.body;
    const size_t limit = owner_.body_limit_;
    if (!call.inflating) {
      if (size > limit - body.size()) return 413;
      if (!grow(call, body.size() + size)) return 503;
      body.append(data, size);
      return 0;
    }
    call.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    call.zs.avail_in = static_cast<uInt>(size);
    char out[16384];
    while (call.zs.avail_in > 0) {
      call.zs.next_out = reinterpret_cast<Bytef*>(out);
      call.zs.avail_out = sizeof out;
      const int r = inflate(&call.zs, Z_NO_FLUSH);
      const size_t made = sizeof out - call.zs.avail_out;
      if (made > limit - body.size()) return 413;
      if (!grow(call, body.size() + made)) return 503;
      body.append(out, made);
      // Anything after the end of the coded stream does not belong to it.
      if (r == Z_STREAM_END) return call.zs.avail_in == 0 ? 0 : 400;
      if (r != Z_OK && r != Z_BUF_ERROR) return 400;
      if (r == Z_BUF_ERROR && made == 0) break;
    }
    return 0;
  }

  bool inflate_end(Call& call) {
    // Whole when the coded stream has ended.
    char out[1];
    call.zs.next_in = nullptr;
    call.zs.avail_in = 0;
    call.zs.next_out = reinterpret_cast<Bytef*>(out);
    call.zs.avail_out = 0;
    return inflate(&call.zs, Z_FINISH) == Z_STREAM_END;
  }

  // Answers the request here and now, in the library's thread: the front's own refusals.
  // The connection closes after it, whatever of the request was left unread.
  MHD_Result refuse(Call& call, int status, std::string_view reason) {
    if (call.conn) {
      std::lock_guard lk(mu_);
      call.conn->linger = true;
    }
    Response res;
    res.status = status;
    res.reason = reason;
    res.set_header("Connection", "close");
    owner_.finish(call.req, res);
    MHD_Response* r = make_reply(res, call.mhd);
    if (!r) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(call.mhd, static_cast<unsigned>(res.status), r);
    MHD_destroy_response(r);
    return queued;
  }

  // Whether the front may still suspend a connection; if so, it counts as being suspended
  // until handed over, so that the stop waits for it.
  bool may_suspend() {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    ++suspending_;
    return true;
  }
  // Needs mu_.
  void suspended() {
    if (--suspending_ == 0) cv_.notify_all();
  }

  MHD_Result dispatch(Call& call) {
    {
      // Cut while its last bytes came (to make room, or at its time limit): it ends here,
      // unserved, as it would have had the cut come a moment before.
      std::lock_guard lk(mu_);
      if (call.conn && call.conn->shed) return MHD_NO;
    }
    if (!may_suspend()) return refuse(call, 503, "The server is stopping.");
    call.dispatched = true;
    MHD_suspend_connection(call.mhd);
    {
      std::lock_guard lk(mu_);
      suspended();
      if (call.conn) {
        delist(*call.conn);
        call.conn->phase = Conn::Phase::Serving;
        call.conn->call = nullptr;
      }
      ready_.push_back(&call);
      if (ready_.size() > idle_ && workers_.size() < kMaxThreads && !stopping_)
        workers_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
    return MHD_YES;
  }

  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [this] { return stopping_ || !ready_.empty(); });
      --idle_;
      if (stopping_) return;
      Call* call = ready_.front();
      ready_.pop_front();
      ++serving_;
      lk.unlock();
      Response res;
      owner_.serve(call->req, res);
      owner_.finish(call->req, res);
      call->reply_status = static_cast<unsigned>(res.status);
      call->reply = make_reply(res, call->mhd);
      // Back to the library, which queues the reply when it calls for the request again.
      MHD_resume_connection(call->mhd);
      lk.lock();
      --serving_;
      freed_ = true;
    }
  }

  MHD_Response* make_reply(Response& res, MHD_Connection* mhd) {
    MHD_Response* r = nullptr;
    if (res.stall.count() > 0 && !res.body.empty()) {
      auto* s = new StalledBody{std::move(res.body), res.stall, mhd, this};
      r = MHD_create_response_from_callback(s->body.size(), 16384, &Front::read_stalled, s,
                                            [](void* p) { delete static_cast<StalledBody*>(p); });
    } else {
      auto* body = new std::string(std::move(res.body));
      r = MHD_create_response_from_buffer_with_free_callback_cls(
          body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
    }
    if (!r) return nullptr;
    for (const auto& [name, value] : res.headers) {
      // The library frames the reply itself.
      if (same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding")) continue;
      MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    return r;
  }

  static ssize_t read_stalled(void* cls, uint64_t pos, char* buf, size_t max) {
    auto& s = *static_cast<StalledBody*>(cls);
    const size_t half = s.body.size() / 2;
    if (pos == half && !s.stalled && half > 0) {
      s.stalled = true;
      if (s.front->stall(s.mhd, s.stall)) return 0;
    }
    const size_t end = pos < half ? half : s.body.size();
    const size_t n = std::min(max, end - static_cast<size_t>(pos));
    std::memcpy(buf, s.body.data() + pos, n);
    return static_cast<ssize_t>(n);
  }

  // ---- Time limits, stalls and memory ----

  void sweep() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
      const auto now = Clock::now();
      auto next = now + std::chrono::milliseconds(100);
      const auto head_limit = std::min(owner_.head_limit_, owner_.request_limit_);
      // A quiet connection the library closes at the keep-alive time; one that keeps sending
      // a request line that never ends, here, once its head's time is spent too.
      const auto idle_limit = std::chrono::duration_cast<Clock::duration>(owner_.keep_alive_) + head_limit;
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        Conn& c = **it++;
        const auto deadline = c.phase == Conn::Phase::Head ? c.started + head_limit : c.since + idle_limit;
        if (now >= deadline) shed(c);
        else next = std::min(next, deadline);
      }
      for (auto it = body_.begin(); it != body_.end();) {
        Conn& c = **it++;
        const auto deadline = c.started + owner_.request_limit_;
        if (now >= deadline) shed(c);
        else next = std::min(next, deadline);
      }
      std::vector<MHD_Connection*> due;
      while (!resume_at_.empty() && resume_at_.begin()->first <= now) {
        due.push_back(resume_at_.begin()->second);
        resume_at_.erase(resume_at_.begin());
      }
      if (!resume_at_.empty()) next = std::min(next, resume_at_.begin()->first);
      // What comes on refused connections is read and dropped outside the lock, a bounded
      // amount each time: a client that never stops sending holds up no one.
      std::vector<Lingering> draining;
      if (!lingering_.empty() && now >= next_drain_) {
        draining.swap(lingering_);
        draining_ = draining.size();
        next_drain_ = now + kDrainPause;
      }
      if (!lingering_.empty()) next = std::min(next, next_drain_);
      // Once nothing is in progress, what the requests and connections freed goes back to
      // the system, rather than staying in the heap of each thread that freed it.
      bool hand_back = false;
      if (freed_ && serving_ == 0 && ready_.empty()) {
        if (now >= last_hand_back_ + kHandBackPause) {
          freed_ = false;
          last_hand_back_ = now;
          hand_back = true;
        } else {
          next = std::min(next, last_hand_back_ + kHandBackPause);
        }
      }
      if (!due.empty() || hand_back || !draining.empty()) {
        lk.unlock();
        for (auto* mhd : due) MHD_resume_connection(mhd);
        if (hand_back) vm::hand_back_free_memory();
        std::erase_if(draining, [now](const Lingering& l) {
          if (now < l.until && vm::drain_socket(l.fd, kDrainStep)) return false;
          vm::close_socket(l.fd);
          return true;
        });
        lk.lock();
        lingering_.insert(lingering_.end(), draining.begin(), draining.end());
        draining_ = 0;
        continue;
      }
      sweep_cv_.wait_until(lk, next);
    }
  }

  HttpServer& owner_;
  const size_t cap_;
  MHD_Daemon* daemon_ = nullptr;
  std::thread sweeper_;

  mutable std::mutex mu_;
  std::condition_variable cv_;        // work for the workers
  std::condition_variable sweep_cv_;  // a new timer, or the stop
  bool stopping_ = false;
  std::list<Conn*> waiting_;  // waiting for a request, or for its head: the longest first
  std::list<Conn*> body_;     // receiving a body
  size_t connections_ = 0;
  size_t shed_pending_ = 0;
  size_t shed_total_ = 0;
  size_t held_ = 0;  // body bytes kept for
  std::deque<Call*> ready_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t serving_ = 0;
  size_t suspending_ = 0;
  std::multimap<Clock::time_point, MHD_Connection*> resume_at_;
  struct Lingering {
    int fd;
    Clock::time_point until;
  };
  std::vector<Lingering> lingering_;
  size_t draining_ = 0;  // taken out of the above by the sweep while it reads them
  Clock::time_point next_drain_{};
  bool freed_ = false;
  Clock::time_point last_hand_back_{};
};

bool HttpServer::start(const std::string& host, int port, std::string* error) {
  if (front_) return false;
  // Idle connections are cheap; running out of descriptors is not.
  const size_t files = vm::raise_open_file_limit();
  // Room for the process's other files, the library's threads' own and the connections
  // lingering after a refusal.
  const size_t room = files > 512 ? files - 256 : files / 2;
  auto listened = vm::listen_tcp(host, port);
  if (!listened.ok()) {
    if (error) *error = listened.error;
    return false;
  }
  // The library refuses past its own limit, which it shares out among its threads: ours is
  // kept below it, so that it is ours that decides who goes.
  const size_t cap = std::min(kMaxConnections, room * 3 / 4);
  front_ = std::make_unique<Front>(*this, cap);
  if (!front_->start(listened.fd, std::max(room, cap + 64), error)) {
    // Not closed here: the library has closed the socket on some of its ways to fail and
    // not on others, and a second close could take a descriptor another thread has just
    // opened. A start that fails leaves it open at worst.
    front_.reset();
    return false;
  }
  port_ = listened.port;
  return true;
}

void HttpServer::stop() {
  if (!front_) return;
  front_->stop();
  front_.reset();
}

HttpServer::Figures HttpServer::figures() const { return front_ ? front_->figures() : Figures{}; }

}  // namespace vm::server
