// The stand-in against hostile or careless clients: heads of too many headers, bodies too
// deep, too large or of too many values, members of the wrong type, clients that send
// slowly, sign-in loops and password guessing; and the memory it keeps after them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "fake.h"
#include "loopback.h"
#include "platform/memory.h"
#include "routes_research.h"
#include "server.h"
#include "stand_in_calls.h"
#include "test_options.h"

namespace vm::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { start_server([](ServerOptions&) {}); }
  void TearDown() override { server_->stop(); }

  // A server with the options every case starts from, changed by `change`, in place of any
  // running one.
  void start_server(const std::function<void(ServerOptions&)>& change) {
    if (server_) server_->stop();
    ServerOptions o = test::test_options();
    o.request_time_limit_ms = 1500;
    change(o);
    client_pw_ = o.client_password;
    admin_pw_ = o.admin_password;
    server_ = std::make_unique<StandInServer>(o);
    ASSERT_TRUE(server_->start());
    // Logging on: the logger reads every body too.
    server_->state().log = [this](const std::string& line) {
      std::lock_guard lk(log_mu_);
      log_ += line + "\n";
    };
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Result post(const std::string& path, const std::string& body, const std::string& token = "",
                       httplib::Headers h = {}) {
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client().Post(path.c_str(), h, body, "application/json");
  }
  httplib::Result me(const std::string& token) {
    return client().Get("/v1/me", httplib::Headers{{"Authorization", "Bearer " + token}});
  }
  // Signing in again from the same computer replaces its session.
  httplib::Result login(const std::string& password, const std::string& email = "client@example.test",
                        const std::string& device = "dev-loop") {
    return post("/v1/auth/login", Json{{"email", email}, {"password", password}}.dump(), "",
                httplib::Headers{{"X-Device-Id", device}});
  }
  std::string token(const std::string& email = "client@example.test") {
    auto r = login(email == "client@example.test" ? client_pw_ : admin_pw_, email, "dev-main");
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? Json::parse(r->body)["token"].get<std::string>() : "";
  }
  std::string admin_token() { return token("admin@example.test"); }
  // One request as a client sends it; the body, when there is one, is JSON.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token, httplib::Headers h = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(h);
    if (!token.empty()) req.set_header("Authorization", "Bearer " + token);
    if (!body.empty()) {
      req.body = body;
      req.set_header("Content-Type", "application/json");
    }
    return client().send(req);
  }
  static std::string error_of(const httplib::Result& r) {
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }

  std::unique_ptr<StandInServer> server_;
  std::string client_pw_, admin_pw_;
  std::mutex log_mu_;
  std::string log_;
};

std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  EXPECT_TRUE(json_nesting_within(nested(128)));
  EXPECT_FALSE(json_nesting_within(nested(129)));
  EXPECT_TRUE(json_nesting_within(R"({"a":"[[[[[[[[[[[[\"[[[[[[["})", 2));
  EXPECT_FALSE(json_nesting_within(R"({"a":{"b":[1]}})", 2));
  EXPECT_TRUE(json_nesting_within(R"([[1],[2],{"c":3}])", 2));  // siblings do not add up
  EXPECT_TRUE(json_nesting_within(R"("\"[[[")", 0));    // an escaped quote keeps the string open
  EXPECT_FALSE(json_nesting_within(R"("\\"[[[)", 2));  // an escaped backslash does not
}

// The values of a JSON text: the whole, and each element of an array or member of an object,
// whatever it holds; nothing inside a string counts.
TEST(JsonShape, CountsValuesAndNestingOutsideStrings) {
  const struct {
    const char* text;
    size_t depth, values;
  } cases[] = {
      {"", 0, 0},
      {" 12 ", 0, 1},
      {R"("a,[{")", 0, 1},
      {"[]", 1, 1},
      {"{}", 1, 1},
      {"[1,2,3]", 1, 4},
      {"[ 1 , true , null ]", 1, 4},
      {R"({"a":1,"b":"x,y"})", 1, 3},
      {R"({"a":[{},{},{}]})", 3, 5},
      {R"([[],[[]],{"k":[1]}])", 3, 7},
      {R"({"a\\":[1,2],"b":{"c":"]}"}})", 2, 6},  // an escaped backslash leaves the quote to end the key
      {R"({"a\":[":1})", 1, 2},                   // an escaped quote does not end it
  };
  for (const auto& c : cases) {
    const JsonShape shape = json_shape(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.values, c.values) << c.text;
  }
}

// A deeply nested body, before or after sign-in, is refused before anything reads it, and
// an oversized one before it is even received; the server goes on serving.
TEST_F(Hostile, DeepAndLargeBodiesAreRefused) {
  const std::string t = token();
  const std::string deep = nested(100000);
  auto at_login = post("/v1/auth/login", deep);
  ASSERT_TRUE(at_login);
  EXPECT_EQ(at_login->status, 400);
  EXPECT_EQ(error_of(at_login), "The request body nests deeper than 128 levels.");
  auto in_qa = post("/v1/qa", R"({"video_id":"dQw4w9WgXcQ","order":)" + deep + "}", t);
  ASSERT_TRUE(in_qa);
  EXPECT_EQ(in_qa->status, 400);
  // The program's own reader's limit passes: a member 127 levels down in the object.
  auto at_limit = post("/v1/auth/login", R"({"email":"client@example.test","password":"x","pad":)" + nested(127) + "}");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 401);

  auto large = post("/v1/qa", R"({"video_id":"dQw4w9WgXcQ","pad":")" + std::string(kMaxRequestBody, 'x') + "\"}", t);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(error_of(large), "The request body is larger than 1 MiB.");
  auto fits = post("/v1/qa", R"({"video_id":"dQw4w9WgXcQ","pad":")" + std::string(kMaxRequestBody - 100, 'x') + "\"}", t);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);

  auto after = me(t);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  std::lock_guard lk(log_mu_);
  EXPECT_NE(log_.find("POST /v1/auth/login -> 400 [" + std::to_string(deep.size()) + " bytes]"), std::string::npos) << log_;
}

// A member of the wrong type is refused with a plain text naming it, before the day's
// quota is charged or a job is stored.
TEST_F(Hostile, WrongMemberTypesAreRefusedBeforeAnyCharge) {
  const std::string t = token();
  const std::string video = R"("video_id":"dQw4w9WgXcQ")";
  const std::string url = R"("url":"https://www.youtube.com/results?search_query=cats")";
  struct Case {
    const char* path;
    std::string body;
    const char* error;
  } cases[] = {
      {"/v1/qa", "{" + video + R"(,"async":"yes"})", "async must be true or false."},
      {"/v1/qa", "{" + video + R"(,"watch":1})", "watch must be true or false."},
      {"/v1/qa", "{" + video + R"(,"async":true,"click_through":"yes"})", "click_through must be true or false."},
      {"/v1/qa", "{" + video + R"(,"watch_seconds":-5})", "watch_seconds must be a whole number of 0 or more."},
      {"/v1/qa", "{" + video + R"(,"rank":"3"})", "rank must be a whole number of 0 or more."},
      {"/v1/qa", R"({"video_id":["dQw4w9WgXcQ"]})", "video_id must be a text."},
      {"/v1/qa", "{" + video + R"(,"country":7})", "country must be a text."},
      {"/v1/search", "{" + url + R"(,"browser":"yes"})", "browser must be true or false."},
      {"/v1/search", "{" + url + R"(,"scrolls":2.5})", "scrolls must be a whole number of 0 or more."},
      {"/v1/research", R"({"query":"cats","deep":"yes"})", "deep must be true or false."},
      {"/v1/research", R"({"query":"cats","depth":"20"})", "depth must be a whole number of 0 or more."},
      {"/v1/research/keywords", R"({"seed":"cats","limit":"100"})", "limit must be a whole number of 0 or more."},
      {"/v1/research/keywords", R"({"keywords":["a",2]})", "keywords must be a list of texts."},
      {"/v1/auth/login", R"({"email":"client@example.test","password":12345678})", "password must be a text."},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body, t);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_EQ(error_of(r), c.error) << c.body;
  }
  // The admin's test mail: a `to` that is no text goes nowhere, not to the admin.
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().email_ready = true;
  }
  auto admin = post("/v1/auth/login", Json{{"email", "admin@example.test"}, {"password", admin_pw_}}.dump());
  ASSERT_TRUE(admin && admin->status == 200);
  const std::string admin_token = Json::parse(admin->body)["token"];
  for (const char* to : {"5", "null", "[\"a@example.test\"]", "{}", "true"}) {
    auto r = post("/v1/admin/email/test", fmt::format(R"({{"to":{}}})", to), admin_token);
    ASSERT_TRUE(r) << to;
    EXPECT_EQ(r->status, 400) << to;
    EXPECT_EQ(error_of(r), "to must be a text.") << to;
  }
  auto to_admin = post("/v1/admin/email/test", "{}", admin_token);
  ASSERT_TRUE(to_admin);
  EXPECT_EQ(to_admin->status, 200);
  std::lock_guard lk(server_->state().mu);
  const Account* a = server_->state().find_by_email("client@example.test");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->qa_today, 0);
  EXPECT_EQ(a->searches_today, 0);
  EXPECT_EQ(a->research_today, 0);
  EXPECT_TRUE(server_->state().qa_jobs.empty());
}

// Opens a connection and sends the start of a request, leaving it unfinished.
int open_trickle(int port) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return -1;
  const std::string start = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  return fd;
}

// Connections that each send the start of a request, then one byte now and then, never
// finishing it; closed when this ends. By default the bytes are a header's value: a byte at
// a time, the header stays under the server's length limit for far longer than any test
// runs. `opening` may finish the head instead, so that the bytes are the body's.
class Tricklers {
 public:
  Tricklers(int port, int count, std::string_view opening = "X-Slow: ") {
    for (int i = 0; i < count; ++i) {
      fds_.push_back(open_trickle(port));
      if (fds_.back() >= 0) (void)!::send(fds_.back(), opening.data(), opening.size(), MSG_NOSIGNAL);
    }
    thread_ = std::thread([this] {
      while (!done_) {
        for (int fd : fds_) (void)!::send(fd, "a", 1, MSG_NOSIGNAL);
        for (int i = 0; i < 20 && !done_; ++i) std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~Tricklers() {
    done_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }
  bool all_opened() const { return std::ranges::none_of(fds_, [](int fd) { return fd < 0; }); }
  // How many the server has closed, waiting up to `limit` for each.
  size_t closed_within(std::chrono::seconds limit) const {
    const auto end = Clock::now() + limit;
    size_t closed = 0;
    for (int fd : fds_) {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) break;
        char buf[512];
        if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          ++closed;
          break;
        }
      }
    }
    return closed;
  }

 private:
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Clients that send a header line now and then, never finishing, do not hold up a normal
// request. Their requests may take ten minutes here: were they holding up the plain
// request, it would wait for them and its client (30 s) would give up first. The slow
// clients connected first, so the server takes them first.
TEST_F(Hostile, SlowClientsHoldUpNoOne) {
  start_server([](ServerOptions& o) { o.request_time_limit_ms = 10 * 60 * 1000; });
  const std::string t = token();
  Tricklers slow(server_->port(), 40);
  ASSERT_TRUE(slow.all_opened());
  for (int i = 0; i < 3; ++i) {
    auto r = me(t);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
  }
  // Answered while every slow client is still being served.
  EXPECT_EQ(slow.closed_within(0s), 0u);
}

// A slow client's connection is closed once its request has taken longer than the limit
// (1.5 s); left alone it would stay open for good.
TEST_F(Hostile, SlowClientsAreCutAtTheRequestTimeLimit) {
  Tricklers slow(server_->port(), 40);
  ASSERT_TRUE(slow.all_opened());
  EXPECT_EQ(slow.closed_within(120s), slow.fds().size());
  auto r = me(token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The "error" of a reply read off the wire (sent uncompressed: the request accepts no coding).
std::string wire_error_of(const std::string& reply) {
  const size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return "";
  Json j = Json::parse(reply.substr(body + 4), nullptr, false);
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
}

// Every route the stand-in serves, each with a path it takes (its numbers and ids made "1"),
// and paths no route takes, so that a route added later is in the tables below as well.
struct Target {
  std::string method;
  std::string path;
};
std::vector<Target> every_route(const StandInServer& server) {
  static const std::regex placeholder(R"(\{(id|n)\})");
  std::vector<Target> out{{"GET", "/v1/no/such/route"}};
  for (const auto& r : server.routes()) {
    Target t{r.method, std::regex_replace(r.pattern, placeholder, "1")};
    if (std::ranges::none_of(out, [&](const Target& o) { return o.method == t.method && o.path == t.path; }))
      out.push_back(std::move(t));
  }
  return out;
}

// A head past either of its limits, the count of headers or the size, is refused with 431 on
// every route, whoever asks; a head at the limits is served as usual. However much more comes
// after the limit, no more headers are stored than it allows.
TEST_F(Hostile, HeadsPastTheirLimitsAreRefusedOnEveryRoute) {
  start_server([](ServerOptions& o) { o.test_faults = true; });
  const std::string admin = admin_token();
  const std::string refusal = fmt::format("The request head has more than {} headers or is larger than {} KiB.",
                                          HttpServer::kMaxHeaders, HttpServer::kMaxHeadBytes >> 10);
  // The three headers every head below starts with, then the rest up to the count.
  const auto head = [&](const Target& t, const std::string& more) {
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nConnection: close\r\n{}\r\n",
                       t.method, t.path, admin, more);
  };
  std::string at_limit;
  for (size_t i = 3; i < HttpServer::kMaxHeaders; ++i) at_limit += fmt::format("a{}:b\r\n", i);
  std::string tiny;
  while (tiny.size() < 2'000'000) tiny += "a:b\r\n";
  std::string large;
  for (int i = 0; i < 5; ++i) large += "X-Large: " + std::string(8000, 'x') + "\r\n";  // each line within httplib's own limit
  // A head past what a connection may hold at all is refused by the HTTP library itself, in
  // its own words.
  const struct {
    const char* what;
    std::string more;
    bool in_our_words;
  } over[] = {{"one header too many", at_limit + "a:b\r\n", true},
              {"2 MB of tiny headers", tiny, false},
              {"40 KB in five", large, true}};
  for (const Target& t : every_route(*server_)) {
    for (const auto& o : over) {
      const std::string what = fmt::format("{} {} with {}", t.method, t.path, o.what);
      const std::string reply = testing::exchange(server_->port(), head(t, o.more));
      EXPECT_EQ(testing::status_of(reply), 431) << what << ": " << reply.substr(0, 200);
      EXPECT_NE(reply.find("Connection: close"), std::string::npos) << what;
      if (!o.in_our_words) continue;
      EXPECT_EQ(wire_error_of(reply), refusal) << what;
      EXPECT_NE(reply.find("Content-Type: application/json"), std::string::npos) << what;
    }
    const std::string reply = testing::exchange(server_->port(), head(t, at_limit));
    EXPECT_NE(testing::status_of(reply), 431) << t.method << " " << t.path << ": " << reply.substr(0, 200);
    EXPECT_NE(testing::status_of(reply), 0) << t.method << " " << t.path;
  }
  // Nothing of a head refused in our words is kept; the library keeps none of its own.
  size_t refused = 0;
  for (const auto& r : server_->recorded()) {
    if (r.headers.count("a3") || r.headers.count("X-Device-Id")) continue;  // at the limits, or the sign-in
    ++refused;
    EXPECT_TRUE(r.headers.empty()) << r.method << " " << r.path;
  }
  // The test routes are not recorded.
  EXPECT_EQ(refused, 2 * std::ranges::count_if(every_route(*server_), [](const Target& t) {
                       return !t.path.starts_with("/test/");
                     }));
}

// A JSON body of more values than any route takes is refused on every route that reads a
// body, and on paths none takes, signed in or not, before anything reads it: nothing is
// changed, signed in or hashed, and its log line gives only its size. A body of as many as
// the limit is read as usual.
TEST_F(Hostile, BodiesOfTooManyValuesAreRefusedOnEveryRouteUnread) {
  const std::string admin = admin_token();
  const std::string none;
  // The whole, its four members, and the elements of "pad".
  const auto body = [&](size_t values) {
    std::string pad;
    for (size_t i = 5; i < values; ++i) pad += pad.empty() ? "0" : ",0";
    return fmt::format(R"({{"email":"client@example.test","password":"{}","note":"changed","pad":[{}]}})", client_pw_,
                       pad);
  };
  const std::string over = body(kMaxJsonValues + 1);
  const std::string at = body(kMaxJsonValues);
  ASSERT_EQ(json_shape(over).values, kMaxJsonValues + 1);
  const std::string refusal = fmt::format("The request body holds more than {} values.", kMaxJsonValues);
  auto state = [&] {
    ServerState& st = server_->state();
    std::lock_guard lk(st.mu);
    return fmt::format("{} {} {} {} {}", admin_users_text(st), st.research.size(), st.sessions.size(),
                       st.qa_jobs.size(), st.password_hashes.load());
  };
  const std::string before = state();
  size_t routes = 0;
  for (const Target& t : every_route(*server_)) {
    if (t.method == "GET") continue;  // a body sent with a GET is never read as JSON
    ++routes;
    for (const std::string* token : {&admin, &none}) {
      const std::string what = fmt::format("{} {} {}", t.method, t.path, token->empty() ? "signed out" : "as the admin");
      auto r = send(t.method, t.path, over, *token);
      ASSERT_TRUE(r) << what;
      EXPECT_EQ(r->status, 400) << what;
      EXPECT_EQ(error_of(r), refusal) << what;
    }
  }
  EXPECT_GT(routes, 20u);
  EXPECT_EQ(state(), before);

  auto signed_in = send("POST", "/v1/auth/login", at, "");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200) << error_of(signed_in);
  auto noted = send("PATCH", "/v1/admin/users/u2", at, admin);
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->status, 200) << error_of(noted);
  EXPECT_EQ(Json::parse(noted->body)["user"]["notes"], "changed");

  const auto until = Clock::now() + 30s;
  for (bool seen = false; !seen && Clock::now() < until; std::this_thread::yield()) {
    std::lock_guard lk(log_mu_);
    seen = log_.find("PATCH /v1/admin/users/u2 -> 200") != std::string::npos;
  }
  std::lock_guard lk(log_mu_);
  EXPECT_NE(log_.find(fmt::format("POST /v1/auth/login -> 400 [{} bytes]", over.size())), std::string::npos) << log_;
  EXPECT_NE(log_.find("PATCH /v1/admin/users/u2 -> 200 {\"email\""), std::string::npos) << log_;
  EXPECT_EQ(log_.find(client_pw_), std::string::npos);
}

// More clients than the server has threads, each sending a head a byte at a time and never
// finishing it, keep no request whose head has come waiting, on any route. Their heads may
// take ten minutes here: were they holding threads, the requests would wait for them and
// their client (30 s) would give up first.
TEST_F(Hostile, SlowHeadsKeepNoReadyRequestWaitingOnAnyRoute) {
  start_server([](ServerOptions& o) { o.request_time_limit_ms = o.head_time_limit_ms = 10 * 60 * 1000; });
  const std::string admin = admin_token();
  Tricklers slow(server_->port(), static_cast<int>(HttpServer::kMaxThreads) + 40);
  ASSERT_TRUE(slow.all_opened());
  for (const Target& t : every_route(*server_)) {
    auto r = send(t.method, t.path, t.method == "GET" ? "" : "{}", admin);
    ASSERT_TRUE(r) << t.method << " " << t.path << ": " << httplib::to_string(r.error());
    EXPECT_GE(r->status, 200) << t.method << " " << t.path;
  }
  // Answered while every slow client is still connected.
  EXPECT_EQ(slow.closed_within(0s), 0u);
}

// The same with heads that came whole and bodies that come a byte at a time, in each framing
// a body comes in: the requests of their clients wait for their bodies without a thread, and
// a client that asked to be told to go on before it sends its body is told at once.
TEST_F(Hostile, SlowBodiesKeepNoReadyRequestWaitingOnAnyRoute) {
  start_server([](ServerOptions& o) { o.request_time_limit_ms = 10 * 60 * 1000; });
  const std::string admin = admin_token();
  const int each = static_cast<int>(HttpServer::kMaxThreads) / 2 + 20;
  Tricklers by_length(server_->port(), each,
                      "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{\"email\":\"");
  Tricklers chunked(server_->port(), each,
                    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n{\"email\":\"");
  Tricklers told_to_go_on(server_->port(), each,
                          "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
  ASSERT_TRUE(by_length.all_opened() && chunked.all_opened() && told_to_go_on.all_opened());
  for (const Target& t : every_route(*server_)) {
    auto r = send(t.method, t.path, t.method == "GET" ? "" : "{}", admin);
    ASSERT_TRUE(r) << t.method << " " << t.path << ": " << httplib::to_string(r.error());
    EXPECT_GE(r->status, 200) << t.method << " " << t.path;
  }
  for (int fd : told_to_go_on.fds()) {
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    const ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::recv(fd, buf, sizeof buf, 0) : 0;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  EXPECT_EQ(by_length.closed_within(0s), 0u);
  EXPECT_EQ(chunked.closed_within(0s), 0u);
  EXPECT_EQ(told_to_go_on.closed_within(0s), 0u);
}

// The statuses of the replies read off one connection, in order, interim ones included.
std::vector<int> statuses_of(const std::string& replies) {
  static const std::regex status("HTTP/1\\.1 (\\d{3}) ");
  std::vector<int> out;
  for (std::sregex_iterator it(replies.begin(), replies.end(), status), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

// A sign-in's body reads the same in each framing, sent whole or a byte at a time, and the
// request after it on the same connection is read as its own. A client that asks to be told
// to go on is told once, before it sends its body.
TEST_F(Hostile, BodiesReadTheSameInEveryFramingHoweverTheyArrive) {
  start_server([](ServerOptions& o) { o.request_time_limit_ms = 60 * 1000; });
  const std::string body = Json{{"email", "client@example.test"}, {"password", client_pw_}}.dump();
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += 7) {
    const std::string part = body.substr(at, 7);
    chunks += fmt::format("{:x}{}\r\n{}\r\n", part.size(), at == 0 ? ";name=value" : "", part);
  }
  chunks += "0\r\n\r\n";
  const std::string with_trailer = chunks.substr(0, chunks.size() - 2) + "X-Checksum: 1\r\n\r\n";
  struct Framing {
    const char* name;
    std::string head;
    std::string body;
    bool told_to_go_on;
  };
  const std::string length = fmt::format("Content-Length: {}\r\n", body.size());
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string go_on = "Expect: 100-continue\r\n";
  const Framing framings[] = {
      {"length", length, body, false},
      {"chunked", chunked, chunks, false},
      {"chunked with a trailer", chunked, with_trailer, false},
      {"length, told to go on", go_on + length, body, true},
      {"chunked, told to go on", chunked + go_on, chunks, true},
  };
  const std::string next = "GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (const Framing& f : framings) {
    for (const bool by_bytes : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", f.name, by_bytes ? "a byte at a time" : "whole"));
      const std::string head =
          "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Device-Id: dev-framing\r\n"
          "Content-Type: application/json\r\n" +
          f.head + "\r\n";
      const int fd = testing::connect_loopback(server_->port());
      ASSERT_GE(fd, 0);
      const auto put = [&](const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += by_bytes ? 1 : bytes.size()) {
          (void)!::send(fd, bytes.data() + at, by_bytes ? 1 : bytes.size(), MSG_NOSIGNAL);
          if (by_bytes) std::this_thread::sleep_for(200us);
        }
      };
      std::string replies;
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      put(head);
      if (by_bytes && f.told_to_go_on) {
        // As a client that waits: the body only once it is told to go on.
        ASSERT_GT(::poll(&p, 1, 10000), 0);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        replies.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(replies, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      put(f.body + next);
      replies = testing::read_until_closed(fd, 30000, std::move(replies));
      ::close(fd);
      EXPECT_EQ(statuses_of(replies), (f.told_to_go_on ? std::vector<int>{100, 200, 401} : std::vector<int>{200, 401}))
          << replies.substr(0, 400);
      EXPECT_NE(replies.find("\"token\":"), std::string::npos);
    }
  }
}

// A request is exactly what its framing says, whatever is answered: a body is never read as
// a request, refused or not, on any route. After each request below comes the next one on
// the same connection; a request hidden in its body would be answered too. A refusal of a
// request whose body is not read closes the connection; a body the framing lets be read is
// read, and the next request then starts at its first byte.
TEST_F(Hostile, ABodyIsNeverReadAsARequest) {
  const std::string t = token();
  const std::string hidden =
      fmt::format("GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n", t);
  std::string large_head = "GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 98; ++i) large_head += fmt::format("X-Pad-{}: {}\r\n", i, std::string(8000, 'x'));
  large_head += fmt::format("Authorization: Bearer {}\r\n\r\n", t);
  std::string many_headers;
  for (int i = 0; i < 101; ++i) many_headers += fmt::format("X-H{}: 1\r\n", i);
  const auto length = [](const std::string& body) { return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body); };
  const auto chunk_of = [](const std::string& data) { return fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", data.size(), data); };
  const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", t);
  const std::string next = "GET /v1/no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Refusals of the head, on every route: nothing after the head is read.
  const struct {
    const char* what;
    std::string query, headers, rest;
    int status;
  } refusals[] = {
      {"an address too long", "?" + std::string(9000, 'a'), "", length(hidden), 414},
      {"a large head in a refused body", "?" + std::string(9000, 'a'), "", length(large_head), 414},
      {"a length too large", "", "Content-Length: 2000000\r\n", "\r\n" + hidden, 413},
      {"too many headers", "", many_headers, length(hidden), 431},
      {"chunk data without its line end", "", "Transfer-Encoding: chunked\r\n", "\r\n5\r\nhelloXX" + hidden, 400},
      {"a length and chunks", "", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "\r\n" + chunk_of(hidden), 400},
      {"two lengths", "", "Content-Length: 0\r\nContent-Length: 5\r\n", "\r\n" + hidden, 400},
      {"chunks under another coding", "", "Transfer-Encoding: gzip, chunked\r\n", "\r\n" + chunk_of(hidden), 400},
  };
  for (const Target& route : every_route(*server_)) {
    for (const auto& c : refusals) {
      const std::string what = fmt::format("{} {} with {}", route.method, route.path, c.what);
      const std::string request =
          fmt::format("{} {}{} HTTP/1.1\r\nHost: x\r\n{}{}", route.method, route.path, c.query, c.headers, c.rest);
      const std::string replies = testing::exchange(server_->port(), request + next, true);
      EXPECT_EQ(statuses_of(replies), std::vector<int>{c.status}) << what << ": " << replies.substr(0, 300);
      EXPECT_EQ(replies.find("\"email\""), std::string::npos) << what;
    }
  }
  // Bodies whose framing lets them be read: read as bodies, and the next request after them.
  const struct {
    const char* what;
    std::string request;
    std::vector<int> statuses;
  } read[] = {
      {"a chunked DELETE", "DELETE /v1/me/key HTTP/1.1\r\nHost: x\r\n" + bearer + "Transfer-Encoding: chunked\r\n\r\n" + chunk_of(hidden), {200, 404}},
      {"a GET with a body", "GET /v1/no/such/route HTTP/1.1\r\nHost: x\r\n" + length(hidden), {404, 404}},
      // HTTP says such a body is empty: what follows the head is the next request.
      {"neither length nor chunks", "POST /v1/auth/logout HTTP/1.1\r\nHost: x\r\n" + bearer + "\r\n", {200, 404}},
  };
  for (const auto& c : read) {
    const std::string replies = testing::exchange(server_->port(), c.request + next, true);
    EXPECT_EQ(statuses_of(replies), c.statuses) << c.what << ": " << replies.substr(0, 300);
    EXPECT_EQ(replies.find("\"email\""), std::string::npos) << c.what;
  }
}

// A client that asks to be told to go on is told once, whatever it asked, and only when its
// body will be read: never before a refusal of its head, nor for a body of no bytes. A
// refusal that closes the connection says so, and nothing of keeping it.
TEST_F(Hostile, ToldToGoOnOnlyWhenTheBodyWillBeRead) {
  const std::string body = Json{{"email", "client@example.test"}}.dump();
  const std::string head = "POST /v1/auth/password/forgot HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string go_on = "Expect: 100-continue\r\n";
  const struct {
    const char* what;
    std::string head;
    std::string body;
    std::vector<int> statuses;
  } cases[] = {
      {"a length too large", head + go_on + "Content-Length: 2000000\r\nConnection: close\r\n\r\n", "", {413}},
      {"asked twice", head + go_on + go_on + fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size()), body, {100, 200}},
      {"no bytes", head + go_on + "Content-Length: 0\r\nConnection: close\r\n\r\n", "", {400}},
  };
  for (const auto& c : cases) {
    const int fd = testing::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
    // The body only once the first reply has come, as a client that waits does.
    std::string replies;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      replies.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    if (!c.body.empty()) (void)!::send(fd, c.body.data(), c.body.size(), MSG_NOSIGNAL);
    replies = testing::read_until_closed(fd, 30000, std::move(replies));
    ::close(fd);
    EXPECT_EQ(statuses_of(replies), c.statuses) << c.what << ": " << replies.substr(0, 300);
    if (c.statuses.back() == 413) {
      EXPECT_NE(replies.find("Connection: close\r\n"), std::string::npos) << c.what;
      EXPECT_EQ(replies.find("Keep-Alive"), std::string::npos) << c.what;
    }
  }
}

// Opens `count` connections and sends `bytes` on each; their descriptors.
std::vector<int> open_and_send(int port, size_t count, const std::string& bytes) {
  std::vector<int> fds;
  for (size_t i = 0; i < count; ++i) {
    const int fd = testing::connect_loopback(port);
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    fds.push_back(fd);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  }
  return fds;
}

// The bodies held share one budget. Past it the bodies still coming that began longest ago
// are cut off to make room: a sign-in sent whole gets in however many trickle. Bodies that
// came whole keep their room while they wait in a worker's hands: once they fill the budget
// a body is refused with 503 at its head, before it is read and without being told to go on,
// and its connection is closed; a request without a body is still answered.
TEST_F(Hostile, BodiesPastTheirBudgetMakeRoomOrAreRefusedAtTheirHead) {
  start_server([](ServerOptions& o) {
    o.request_time_limit_ms = 5 * 60 * 1000;
    o.test_faults = true;
  });
  const std::string t = token();
  const size_t fill = HttpServer::kMaxHeldBodyBytes / kMaxRequestBody;
  const auto body_of = [](const std::string& opening) {
    return opening + std::string(kMaxRequestBody - opening.size() - 2, 'a') + "\"}";
  };
  const auto head_of = [&](const char* path, size_t length, const char* more = "") {
    return fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Authorization: Bearer {}\r\n{}Connection: close\r\n\r\n",
        path, length, t, more);
  };
  const auto held_bytes = [&] { return server_->figures().held_body_bytes; };

  // All but the last byte of each, filling the budget, one after the other: each has begun
  // before the next.
  const std::string forgot = body_of(R"({"email":"client@example.test","pad":")");
  std::vector<int> trickling;
  for (size_t i = 0; i < fill; ++i) {
    const auto one = open_and_send(server_->port(), 1,
                                   head_of("/v1/auth/password/forgot", forgot.size()) + forgot.substr(0, forgot.size() - 1));
    ASSERT_EQ(one.size(), 1u);
    trickling.push_back(one[0]);
    ASSERT_TRUE(test::wait_until([&] { return held_bytes() == (i + 1) * kMaxRequestBody; })) << i << ": " << held_bytes();
  }
  auto in = login(client_pw_);
  ASSERT_TRUE(in) << httplib::to_string(in.error());
  EXPECT_EQ(in->status, 200);
  // The first to begin made room, cut off without a reply; the rest are answered whole.
  EXPECT_EQ(testing::status_of(testing::read_until_closed(trickling[0], 30000)), 0);
  EXPECT_EQ(server_->figures().shed, 1u);
  for (size_t i = 1; i < trickling.size(); ++i) (void)!::send(trickling[i], "}", 1, MSG_NOSIGNAL);
  for (size_t i = 0; i < trickling.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(testing::status_of(testing::read_until_closed(trickling[i], 30000)), 200) << i;
    }
    ::close(trickling[i]);
  }
  ASSERT_TRUE(test::wait_until([&] { return held_bytes() == 0; })) << held_bytes();

  // Whole searches held before their reply keep the budget full.
  server_->set_holds(10 * 60 * 1000, 0);
  const std::string search = body_of(R"({"url":"https://www.youtube.com/results?search_query=cats","pad":")");
  std::vector<int> held = open_and_send(server_->port(), fill, head_of("/v1/search", search.size()) + search);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lk(server_->state().mu);
    return server_->state().held_now == static_cast<int>(fill);
  }));
  const std::string refused = testing::exchange(
      server_->port(), head_of("/v1/search", search.size(), "Expect: 100-continue\r\n"));
  EXPECT_EQ(testing::status_of(refused), 503) << refused.substr(0, 300);
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos);
  EXPECT_EQ(wire_error_of(refused), "The server is busy; try again in a moment.");
  auto still = me(t);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
  server_->release_holds();
  for (int fd : held) {
    EXPECT_EQ(testing::status_of(testing::read_until_closed(fd, 30000)), 200);
    ::close(fd);
  }
}

// A head must come whole within its own time limit (1.5 s here), however long the request
// may take: clients that never finish theirs are closed then. A request whose head came and
// whose body is still trickling in is not: its body has the request's limit.
TEST_F(Hostile, HeadsHaveATimeLimitOfTheirOwn) {
  start_server([](ServerOptions& o) {
    o.request_time_limit_ms = 10 * 60 * 1000;
    o.head_time_limit_ms = 1500;
  });
  const std::string prefix = R"({"email":"client@example.test","password":")";
  const size_t trickled = 5000;
  const std::string body = prefix + std::string(trickled, 'a') + "\"}";
  const int fd = testing::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string head = fmt::format(
      "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      body.size(), prefix);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::atomic<bool> done{false};
  std::atomic<size_t> sent{0};
  std::thread body_trickle([&] {
    for (; sent < trickled && !done; ++sent) {
      (void)!::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  {
    Tricklers slow(server_->port(), 40);
    ASSERT_TRUE(slow.all_opened());
    EXPECT_EQ(slow.closed_within(120s), slow.fds().size());
  }
  done = true;
  body_trickle.join();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the request with its head whole was cut";
  const std::string rest = std::string(trickled - sent, 'a') + "\"}";
  (void)!::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  const std::string reply = testing::read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(testing::status_of(reply), 400) << reply.substr(0, 200);
  EXPECT_EQ(wire_error_of(reply), "A password can be at most 1024 characters long.");
}

// A connection waiting for its next request is closed once it has said nothing for the
// keep-alive time (5 s), however long a request may take (ten minutes here); a request whose
// body pauses for longer than that, within the request's time, is not cut off. The paused
// body has been quiet since before the idle connection's last reply.
TEST_F(Hostile, AQuietConnectionIsClosedAtTheKeepAliveTimeUnlessARequestIsUnderWay) {
  start_server([](ServerOptions& o) {
    o.request_time_limit_ms = 10 * 60 * 1000;
    o.head_time_limit_ms = 10 * 60 * 1000;
  });
  const auto closed_by_server = [](int fd) {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  };
  const std::string body = Json{{"email", "client@example.test"}, {"password", client_pw_}}.dump();
  const int paused = testing::connect_loopback(server_->port());
  ASSERT_GE(paused, 0);
  const std::string first = fmt::format(
      "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      body.size(), body.substr(0, body.size() / 2));
  ASSERT_EQ(::send(paused, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // Its head is read once room is kept for its body.
  ASSERT_TRUE(test::wait_until([&] { return server_->figures().held_body_bytes == body.size(); }));

  const int idle = testing::connect_loopback(server_->port());
  ASSERT_GE(idle, 0);
  const std::string ask = "GET /v1/no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(idle, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  const std::string answered = testing::read_until_closed(idle, 60000);
  EXPECT_EQ(testing::status_of(answered), 404) << answered.substr(0, 200);
  EXPECT_TRUE(closed_by_server(idle)) << "a connection between requests was kept past the keep-alive time";
  ::close(idle);

  pollfd p{paused, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "a paused body was cut off within its request's time";
  const std::string rest = body.substr(body.size() / 2);
  (void)!::send(paused, rest.data(), rest.size(), MSG_NOSIGNAL);
  const std::string reply = testing::read_until_closed(paused);
  ::close(paused);
  EXPECT_EQ(testing::status_of(reply), 200) << reply.substr(0, 200);
}

// Clients that connect at the same moment are all taken in at once: none waits for the
// system to try its connection again (a second or more) because the server's queue of
// connections not yet accepted was full.
TEST_F(Hostile, ConnectionsMadeAtOnceNeedNoSecondTry) {
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    fds.push_back(testing::connect_loopback(server_->port(), true));
    ASSERT_GE(fds.back(), 0);
  }
  size_t retried = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 60000), 1);
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    if (info.tcpi_total_retrans > 0) ++retried;
    ::close(fd);
  }
  EXPECT_EQ(retried, 0u);
}

// Password hashing runs outside the server's lock: while sign-ins are at their password
// check (held there by the stand-in until released), plain requests are answered.
TEST_F(Hostile, SignInLoopsDoNotSlowOtherRequests) {
  start_server([](ServerOptions& o) { o.test_faults = true; });
  const std::string t = token();
  const uint64_t hashed = server_->state().password_hashes;
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().hold_sign_in_ms = 10 * 60 * 1000;
  }
  std::atomic<int> signed_in{0};
  std::vector<std::thread> signers;
  for (int i = 0; i < 4; ++i)
    signers.emplace_back([&] {
      auto r = login(client_pw_);  // one computer: each replaces the session before it
      if (r && r->status == 200) ++signed_in;
    });
  auto held = [&] {
    std::lock_guard lk(server_->state().mu);
    return server_->state().held_now;
  };
  test::wait_until([&] { return held() >= 4; });
  EXPECT_EQ(held(), 4);

  for (int i = 0; i < 10; ++i) {
    auto r = me(t);
    EXPECT_TRUE(r && r->status == 200) << i;
  }
  // Answered while all four were still at their check.
  EXPECT_EQ(held(), 4);
  EXPECT_EQ(server_->state().password_hashes, hashed);

  server_->release_holds();
  for (auto& th : signers) th.join();
  EXPECT_EQ(signed_in, 4);
  EXPECT_EQ(server_->state().password_hashes - hashed, 4u);
}

// Failed sign-ins are limited per e-mail and computer: past the limit that computer is
// refused even the right password (429, with a text for the user) until the oldest failure
// leaves the window, while another computer with the right password gets in. An e-mail
// without an account is refused the same way, so a refusal tells nothing.
TEST_F(Hostile, FailedSignInsAreLimitedPerComputer) {
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().sign_in_failure_limit = 3;
  }
  const std::string refused = "Too many failed sign-ins for this account. Try again in 15 minutes.";
  for (const char* email : {"client@example.test", "nobody@example.test"}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("wrong-" + std::to_string(i), email, "dev-guesser")->status, 401) << email;
    for (const std::string& pw : {std::string("wrong-again"), client_pw_}) {
      auto r = login(pw, email, "dev-guesser");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 429) << email;
      EXPECT_EQ(error_of(r), refused) << email;
    }
  }
  // The real user, on another computer that never signed in before, is not locked out.
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-owner")->status, 200);
  // The admin's account is another account.
  EXPECT_EQ(login("wrong", "admin@example.test", "dev-guesser")->status, 401);

  {
    std::lock_guard lk(server_->state().mu);
    server_->state().clock_offset += std::chrono::minutes(14);
  }
  auto still = login(client_pw_, "client@example.test", "dev-guesser");
  ASSERT_TRUE(still);
  EXPECT_EQ(error_of(still), "Too many failed sign-ins for this account. Try again in 1 minute.");
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().clock_offset += std::chrono::minutes(1);
  }
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-guesser")->status, 200);
  // The success cleared that computer's failures: three more wrong ones are needed.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(login("wrong", "client@example.test", "dev-guesser")->status, 401);
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-guesser")->status, 200);
}

// A guesser who sends a new computer id with every guess meets the account's own limit,
// which refuses new computers but never one that signed in to the account before.
TEST_F(Hostile, GuessesFromManyComputersNeverLockOutTheAccountsOwnComputers) {
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().sign_in_failure_limit = 3;
    server_->state().sign_in_account_failure_limit = 5;
  }
  ASSERT_EQ(login(client_pw_, "client@example.test", "dev-home")->status, 200);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(login("wrong", "client@example.test", "dev-rotating-" + std::to_string(i))->status, 401);
  auto stranger = login(client_pw_, "client@example.test", "dev-new");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 429);
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-home")->status, 200);
  // The account's own computer guessing wrong is held to its own limit alone.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("wrong", "client@example.test", "dev-home")->status, 401);
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-home")->status, 429);
}

// A sign-in hashes the password whether or not the e-mail has an account, so how long the
// answer takes doesn't tell which e-mails exist.
TEST_F(Hostile, UnknownEmailsAreHashedAsKnownOnes) {
  for (const char* email : {"client@example.test", "nobody@example.test"}) {
    const uint64_t before = server_->state().password_hashes;
    auto r = login("wrong", email, "dev-timing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(error_of(r), "Wrong e-mail or password.");
    EXPECT_EQ(server_->state().password_hashes - before, 1u) << email;
  }
}

// An e-mail longer than any can be is refused before a guard is made for it; whatever the
// e-mails and computer ids sent, every guard takes the same small room and there are at most
// so many, the oldest going first, so a fresh guesser is still counted.
TEST_F(Hostile, FailedSignInGuardsTakeBoundedMemory) {
  auto guards = [&] {
    std::lock_guard lk(server_->state().mu);
    return server_->state().sign_in_guards.size();
  };
  const std::string domain = "@example.test";
  for (size_t length : {size_t{255}, size_t{4096}, size_t{900'000}}) {
    auto r = login("wrong", std::string(length - domain.size(), 'a') + domain, "dev-long");
    ASSERT_TRUE(r) << length;
    EXPECT_EQ(r->status, 400) << length;
    EXPECT_EQ(error_of(r), "An e-mail address can be at most 254 characters long.") << length;
  }
  EXPECT_EQ(guards(), 0u);
  EXPECT_EQ(login("wrong", std::string(254 - domain.size(), 'a') + domain, "dev-long")->status, 401);
  EXPECT_EQ(guards(), 2u);

  {
    std::lock_guard lk(server_->state().mu);
    server_->state().sign_in_guard_limit = 8;
    server_->state().sign_in_failure_limit = 3;
  }
  const std::string long_device(6000, 'd');
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(login("wrong", fmt::format("guess{}{}", i, domain), long_device + std::to_string(i))->status, 401);
  EXPECT_EQ(guards(), 8u);
  // The newest guesser's failures are all kept and still count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("wrong", "client@example.test", "dev-flood")->status, 401);
  EXPECT_EQ(login(client_pw_, "client@example.test", "dev-flood")->status, 429);
  EXPECT_LE(guards(), 8u);
}

// A QA job keeps the members of its order that its report reads, each text held to a length
// (cut at a character, with an ellipsis), and drops the order once the report is stored; a
// finished job still answers its polls with the report until many newer ones have finished.
TEST_F(Hostile, QaJobsKeepWhatTheirReportsNeedAndFinishedOnesGo) {
  const std::string t = token();
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().finished_qa_jobs_kept = 2;
    server_->state().qa_running_polls = 0;
  }
  // 299 letters, then characters of two, three and four bytes.
  const std::string long_title = std::string(299, 't') + "\u00e9\u4e2d\U0001F600" + std::string(400'000, 'x');
  Json order = {{"async", true}, {"video_id", "dQw4w9WgXcQ"}, {"title", long_title}, {"query", "cats"},
                {"unknown", std::string(400'000, 'u')}, {"watch", true}, {"watch_seconds", 30}};
  std::vector<std::string> jobs;
  for (int i = 0; i < 3; ++i) {
    auto r = post("/v1/qa", order.dump(), t);
    ASSERT_TRUE(r && r->status == 200);
    jobs.push_back(Json::parse(r->body)["job_id"]);
  }
  {
    std::lock_guard lk(server_->state().mu);
    const Json& kept = server_->state().qa_jobs.at(jobs[0]).order;
    EXPECT_EQ(kept, (Json{{"video_id", "dQw4w9WgXcQ"}, {"title", std::string(299, 't') + "\u00e9\u2026"},
                          {"query", "cats"}, {"watch", true}, {"watch_seconds", 30}}));
  }
  auto poll = [&](const std::string& job) {
    return client().Get(("/v1/qa-jobs/" + job).c_str(), httplib::Headers{{"Authorization", "Bearer " + t}});
  };
  auto first = poll(jobs[0]);
  ASSERT_TRUE(first && first->status == 200);
  const Json done = Json::parse(first->body);
  ASSERT_EQ(done["status"], "done");
  EXPECT_EQ(done["report"]["title"], std::string(299, 't') + "\u00e9\u2026");
  EXPECT_EQ(done["report"]["watch_requested"], 30);
  {
    std::lock_guard lk(server_->state().mu);
    EXPECT_EQ(server_->state().qa_jobs.at(jobs[0]).order, Json::object());
  }
  // Asked again, the finished job gives the same report.
  auto again = poll(jobs[0]);
  ASSERT_TRUE(again && again->status == 200);
  EXPECT_EQ(Json::parse(again->body), done);
  for (size_t i : {1, 2}) EXPECT_EQ(Json::parse(poll(jobs[i])->body)["status"], "done");
  EXPECT_EQ(poll(jobs[0])->status, 404);
  EXPECT_EQ(Json::parse(poll(jobs[1])->body)["status"], "done");
  std::lock_guard lk(server_->state().mu);
  EXPECT_EQ(server_->state().qa_jobs.size(), 2u);
}

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What a connection came to: all the server said on it, whether the server closed it (or
// it went silent for a minute instead), and when.
struct Ending {
  std::string reply;
  bool closed = false;
  Clock::duration after{};
};

// Sends a chunked sign-in body of `chunks` chunks of 64 KiB, never ending it, and reads what
// the server says until it closes the connection or says nothing for a minute.
Ending chunked_without_end(int port, int chunks) {
  const auto start_time = Clock::now();
  Ending end;
  int fd = open_trickle(port);
  if (fd < 0) return end;
  const std::string head = "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  const std::string opening = R"({"password":"x","email":")";
  const std::string start = fmt::format("{:x}\r\n{}\r\n", opening.size(), opening);
  (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  for (int i = 0; i < chunks; ++i)
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
  char buf[16384];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 60000) > 0) {
    // An orderly close reads as 0, one with our bytes left unread as a reset.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      end.closed = true;
      break;
    }
    end.reply.append(buf, static_cast<size_t>(n));
  }
  end.after = Clock::now() - start_time;
  ::close(fd);
  return end;
}

// A body's limit counts what is read after its framing and encoding are undone: a chunked
// body, which says nowhere where it ends, is cut off once it passes 1 MiB, before it ends;
// a small gzip body that would grow past it is refused once it has come; a compressed body
// within the limit is taken. Log lines keep only a short prefix of a long text.
TEST_F(Hostile, ChunkedAndCompressedBodiesMeetTheLimitAsTheyAreRead) {
  // A request may take ten minutes here, so that only the body's limit can close the
  // connection, never the time limit.
  constexpr int kRequestTimeLimitMs = 10 * 60 * 1000;
  start_server([](ServerOptions& o) { o.request_time_limit_ms = o.head_time_limit_ms = kRequestTimeLimitMs; });
  const Ending chunked = chunked_without_end(server_->port(), 24);
  EXPECT_TRUE(chunked.closed);
  EXPECT_EQ(chunked.reply, "");
  EXPECT_LT(chunked.after, std::chrono::milliseconds(kRequestTimeLimitMs));

  const std::string big = Json{{"email", std::string(8 << 20, 'a')}, {"password", "x"}}.dump();
  const std::string packed = gzip(big);
  ASSERT_LT(packed.size(), 64u << 10);
  auto expanded = post("/v1/auth/login", packed, "", httplib::Headers{{"Content-Encoding", "gzip"}});
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->status, 413);
  EXPECT_EQ(error_of(expanded), "The request body is larger than 1 MiB.");

  const std::string long_email = std::string(900 << 10, 'b') + "@example.test";
  auto fits = post("/v1/auth/login", gzip(Json{{"email", long_email}, {"password", "x"}}.dump()), "",
                   httplib::Headers{{"Content-Encoding", "gzip"}});
  ASSERT_TRUE(fits);
  // Read whole and parsed: the sign-in itself refuses the e-mail.
  EXPECT_EQ(fits->status, 400);
  EXPECT_EQ(error_of(fits), "An e-mail address can be at most 254 characters long.");
  auto signed_in = post("/v1/auth/login", gzip(Json{{"email", "client@example.test"}, {"password", client_pw_}}.dump()),
                        "", httplib::Headers{{"Content-Encoding", "gzip"}});
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200);

  // Nothing unrouted reads past the limit either.
  auto unrouted = post("/v1/no/such/route", packed, "", httplib::Headers{{"Content-Encoding", "gzip"}});
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->status, 413);

  // The logger runs after the reply has gone: wait for the sign-in's line.
  const auto until = Clock::now() + 30s;
  for (bool seen = false; !seen && Clock::now() < until; std::this_thread::yield()) {
    std::lock_guard lk(log_mu_);
    seen = log_.find("[921613 bytes]") != std::string::npos;
  }
  std::lock_guard lk(log_mu_);
  size_t longest = 0;
  for (size_t at = 0, next; at < log_.size(); at = next + 1) {
    next = log_.find('\n', at);
    if (next == std::string::npos) next = log_.size();
    longest = std::max(longest, next - at);
  }
  EXPECT_LT(longest, 400u) << log_.substr(0, 400);
  EXPECT_NE(log_.find("[921613 bytes]"), std::string::npos);
}

// The API serves no byte ranges. Whatever Range a request names, on any route, signed in or
// not, refused or not, readable or not, the reply is the one the same request gets without
// it, sent whole.
TEST_F(Hostile, RangesAreIgnoredOnEveryRoute) {
  const std::string t = token();
  const std::string admin = admin_token();
  ASSERT_EQ(post("/v1/research", R"({"query":"cats"})", t)->status, 200);
  std::string many = "bytes=0-";
  for (int i = 1; i < 2700; ++i) many += ",0-";
  struct Route {
    const char* method;
    const char* path;
    std::string body;
    std::string token;
  } routes[] = {
      {"GET", "/v1/admin/users", "", admin},
      {"GET", "/v1/research?limit=500", "", t},
      {"POST", "/v1/auth/password/forgot", R"({"email":"client@example.test"})", ""},
      {"POST", "/v1/search", R"({"url":"https://www.youtube.com/results?search_query=cats","browser":true,"scrolls":20})", t},
      {"GET", "/v1/me", "", ""},                       // 401
      {"GET", "/v1/no/such/route", "", t},             // 404
      {"POST", "/v1/research", R"({"query":""})", t},  // 400
  };
  for (const std::string& range : {many, std::string("bytes=0-0"), std::string("bytes=0-1,3-4"),
                                   std::string("bytes=-5"), std::string("bytes=5-"), std::string("bytes=999999999-"),
                                   many + ",9-1", std::string("bytes=0-,0-,5-1"), std::string("lines=1-2")}) {
    for (const Route& r : routes) {
      const std::string what = fmt::format("{} {} with {}", r.method, r.path, range.substr(0, 16));
      auto plain = send(r.method, r.path, r.body, r.token);
      auto ranged = send(r.method, r.path, r.body, r.token, {{"Range", range}});
      ASSERT_TRUE(plain && ranged) << what;
      EXPECT_EQ(ranged->status, plain->status) << what;
      EXPECT_EQ(ranged->body.size(), plain->body.size()) << what;
      EXPECT_EQ(ranged->body, plain->body) << what;
      EXPECT_EQ(ranged->get_header_value("Content-Type"), plain->get_header_value("Content-Type")) << what;
      EXPECT_FALSE(ranged->has_header("Content-Range")) << what;
    }
  }
  auto head = client().Head("/v1/me", httplib::Headers{{"Authorization", "Bearer " + t}, {"Range", "bytes=0-0"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_FALSE(head->has_header("Content-Range"));
}

// Every text a route takes is held to its limit, counted in characters: one past it is
// refused with 400 and the limit in words before anything is stored, charged or hashed;
// exactly at it (in characters of two bytes where the text may have them) it is taken whole.
TEST_F(Hostile, TextsPastTheirLimitAreRefusedAndTextsAtItTaken) {
  const std::string t = token();
  const std::string admin = admin_token();
  const std::string none;
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().allow_own_keys = true;
    server_->state().email_ready = true;
  }
  using Text = std::function<std::string(size_t)>;  // a text of so many characters
  const Text wide = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\u00e9";
    return s;
  };
  const Text address = [wide](size_t n) { return wide(n - 13) + "@example.test"; };
  // The admin's e-mails are plain ASCII.
  const Text ascii_address = [](size_t n) { return std::string(n - 13, 'a') + "@example.test"; };
  const Text letters = [](size_t n) { return std::string(n, 'k'); };
  const std::string results = "https://www.youtube.com/results?search_query=";
  // The query inside the address is what is counted.
  const Text query_in_url = [&](size_t n) {
    std::string url = results;
    for (size_t i = 0; i < n; ++i) url += "%C3%A9";
    return url;
  };
  const Text long_url = [&](size_t n) { return results + "cats&pad=" + std::string(n - results.size() - 9, 'x'); };
  struct Case {
    const char* method;
    const char* path;
    const std::string& token;
    Json body;  // the text goes into it as `member`
    const char* member;
    Text text;
    size_t limit;
    const char* refusal;
    int taken;          // the status at the limit
    const char* echo;   // where the reply at the limit carries the text back whole, if it does
  } cases[] = {
      {"POST", "/v1/auth/login", none, {{"password", "wrong"}}, "email", address, 254,
       "An e-mail address can be at most 254 characters long.", 401, nullptr},
      {"POST", "/v1/auth/login", none, {{"email", "client@example.test"}}, "password", wide, 1024,
       "A password can be at most 1024 characters long.", 401, nullptr},
      {"POST", "/v1/auth/password/forgot", none, Json::object(), "email", address, 254,
       "An e-mail address can be at most 254 characters long.", 200, nullptr},
      {"POST", "/v1/me/password", t, {{"current", "wrong"}}, "next", wide, 1024,
       "A password can be at most 1024 characters long.", 400, nullptr},
      {"POST", "/v1/me/password", t, {{"next", "a new password"}}, "current", wide, 1024,
       "A password can be at most 1024 characters long.", 400, nullptr},
      {"POST", "/v1/research", t, Json::object(), "query", wide, 200,
       "A research search can be at most 200 characters long.", 200, "/report/query"},
      {"POST", "/v1/research/keywords", t, {{"limit", 100}}, "seed", wide, 200,
       "A seed keyword can be at most 200 characters long.", 200, nullptr},
      {"POST", "/v1/search", t, {{"browser", true}, {"scrolls", 20}}, "url", query_in_url, 200,
       "A YouTube search can be at most 200 characters long.", 200, nullptr},
      {"POST", "/v1/search", t, Json::object(), "url", long_url, 4096,
       "A results address can be at most 4096 characters long.", 200, nullptr},
      {"PUT", "/v1/me/key", t, Json::object(), "key", letters, 200,
       "A Scrapeless key can be at most 200 characters long.", 200, nullptr},
      {"PUT", "/v1/me/keys/dataforseo", t, {{"password", "dfs-password"}}, "login", letters, 200,
       "A DataForSEO login can be at most 200 characters long.", 200, nullptr},
      {"PUT", "/v1/me/keys/dataforseo", t, {{"login", "dfs-login"}}, "password", wide, 1024,
       "A password can be at most 1024 characters long.", 200, nullptr},
      {"POST", "/v1/admin/users", admin, Json::object(), "email", ascii_address, 254,
       "An e-mail address can be at most 254 characters long.", 200, "/user/email"},
      {"POST", "/v1/admin/users", admin, {{"email", "named@client.test"}}, "name", wide, 300,
       "A name can be at most 300 characters long.", 200, "/user/name"},
      {"POST", "/v1/admin/users", admin, {{"email", "password@client.test"}}, "password", wide, 1024,
       "A password can be at most 1024 characters long.", 200, nullptr},
      {"PATCH", "/v1/admin/users/u2", admin, Json::object(), "note", wide, 5000,
       "Notes can be at most 5000 characters long.", 200, "/user/notes"},
      {"PATCH", "/v1/admin/users/u2", admin, Json::object(), "name", wide, 300,
       "A name can be at most 300 characters long.", 200, "/user/name"},
      {"PATCH", "/v1/admin/users/u2", admin, Json::object(), "plan", wide, 100,
       "A plan can be at most 100 characters long.", 200, "/user/plan"},
      {"POST", "/v1/admin/email/test", admin, Json::object(), "to", ascii_address, 254,
       "An e-mail address can be at most 254 characters long.", 200, "/to"},
  };
  // Everything a refused request could have changed: accounts, usage, keys, sessions, reports.
  auto state = [&] {
    ServerState& st = server_->state();
    std::lock_guard lk(st.mu);
    return fmt::format("{} {} {} {} {}", admin_users_text(st), st.research.size(), st.sessions.size(),
                       st.sign_in_guards.size(), st.password_hashes.load());
  };
  for (const Case& c : cases) {
    const std::string what = fmt::format("{} {} {}", c.method, c.path, c.member);
    Json over = c.body;
    over[c.member] = c.text(c.limit + 1);
    const std::string before = state();
    auto refused = send(c.method, c.path, over.dump(), c.token);
    ASSERT_TRUE(refused) << what;
    EXPECT_EQ(refused->status, 400) << what;
    EXPECT_EQ(error_of(refused), c.refusal) << what;
    EXPECT_EQ(state(), before) << what;

    Json at = c.body;
    const std::string text = c.text(c.limit);
    at[c.member] = text;
    auto taken = send(c.method, c.path, at.dump(), c.token);
    ASSERT_TRUE(taken) << what;
    EXPECT_EQ(taken->status, c.taken) << what << ": " << error_of(taken);
    EXPECT_NE(error_of(taken), c.refusal) << what;
    if (c.echo) {
      EXPECT_EQ(Json::parse(taken->body).at(Json::json_pointer(c.echo)), text) << what;
    }
  }
}

// Keywords past their length are skipped with a warning; the length is counted in
// characters as every other limit is.
TEST_F(Hostile, LongKeywordsAreCountedInCharacters) {
  std::string at, over;
  for (int i = 0; i < 80; ++i) at += "\u00e9";
  over = at + "\u00e9";
  auto r = post("/v1/research/keywords", Json{{"keywords", Json::array({at, over})}}.dump(), token());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const Json reply = Json::parse(r->body);
  ASSERT_EQ(reply["volumes"].size(), 1u);
  EXPECT_EQ(reply["volumes"][0]["keyword"], at);
  EXPECT_EQ(reply["warning"], "1 keyword longer than 80 characters was skipped.");
}


// The made-up replies repeat a request's text in every result: a text past its limit is held
// to it there as well, so a reply stays about the size of one made from a text at the limit
// whatever reaches it.
TEST(FakeReplies, RepeatedTextsAreHeldToTheirLimit) {
  const std::string at(200, 'q');
  const std::string huge(100'000, 'q');
  const std::string page = fake_results_page(at, true, 20);
  EXPECT_LT(fake_results_page(huge, true, 20).size(), 2 * page.size());

  const size_t ideas = fake_keywords_result({}, at, "US", 1000).dump().size();
  EXPECT_LT(fake_keywords_result({}, huge, "US", 1000).dump().size(), 2 * ideas);

  ResearchOrder order{at, "US", 100, true, ""};
  const size_t report = fake_research_report(order).dump().size();
  order.query = huge;
  EXPECT_LT(fake_research_report(order).dump().size(), 2 * report);
}


// Once a stand-in runs, a large block taken and freed leaves the heap holding no more memory
// of the system's than before, however large the blocks freed before it: it is taken from the
// system on its own and handed back the moment it is freed, or (when the heap's free memory
// had room for it) taken from there. Left to itself glibc would raise the size of blocks it
// takes on their own to the largest freed so far and keep every block up to it in the heap of
// the thread at hand: each of the server's many threads kept the megabyte of the last large
// body it read, and memory only grew.
TEST(StandInMemory, LargeBlocksGoBackToTheSystemWhenFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's own heap only";
#else
  // Made, not started: no thread of its own takes memory meanwhile.
  StandInServer server(test::test_options());
  const auto held = [] {
    const auto m = mallinfo2();
    return m.arena + m.hblkhd;  // the heaps' memory, and the blocks taken on their own
  };
  static void* volatile block;
  block = std::malloc(size_t{4} << 20);  // from the system whatever the setting
  std::free(block);
  const size_t before = held();
  block = std::malloc(size_t{1} << 20);
  std::memset(block, 1, size_t{1} << 20);
  std::free(block);
  EXPECT_LE(held(), before);
#endif
}

// Whatever a request freed goes back to the system once the server has no request in
// progress. Left to itself glibc keeps the small blocks a thread frees in that thread's own
// heap: a long list of research reports, copied into a reply and freed, stayed resident in the
// heap of the thread that served it, and each of the server's threads kept its own.
TEST(StandInMemory, WhatARequestFreedGoesBackOnceTheServerIsIdle) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's own heap only";
#else
  const ServerOptions o = test::test_options();
  StandInServer server(o);
  ASSERT_TRUE(server.start());
  httplib::Client http("127.0.0.1", server.port());
  http.set_read_timeout(60, 0);
  auto login = http.Post("/v1/auth/login", Json{{"email", o.client_email}, {"password", o.client_password}}.dump(),
                         "application/json");
  ASSERT_TRUE(login && login->status == 200);
  const httplib::Headers auth{{"Authorization", "Bearer " + Json::parse(login->body)["token"].get<std::string>()}};
  {
    ServerState& st = server.state();
    std::lock_guard lk(st.mu);
    const std::string owner = st.find_by_email(o.client_email)->id;
    for (int64_t id = 1; id <= 100; ++id) {
      Json results = Json::array();
      for (int rank = 1; rank <= 1000; ++rank) results.push_back({{"rank", rank}, {"video_id", "dQw4w9WgXcQ"}});
      st.research.add(id, owner, Json{{"id", id}, {"results", std::move(results)}}.dump());
    }
  }
  const auto resident = [] { return vm::resident_memory().value().now; };
  vm::hand_back_free_memory();
  const uint64_t before = resident();
  {
    auto list = http.Get("/v1/research?limit=100", auth);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    EXPECT_GT(list->body.size(), size_t{2} << 20);
  }
  // A few MiB more at most: pages the client touched, the threads' own.
  const uint64_t allowed = before + (uint64_t{8} << 20);
  EXPECT_LE(test::resident_once_at_most(allowed), allowed) << "before: " << (before >> 20) << " MiB";
  server.stop();
#endif
}

}  // namespace
}  // namespace vm::server
