// The blocking HTTP client against a loopback server: the two time budgets, how failures are
// classed, redirects and header safety.
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "loopback.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "scratch.h"
#include "tls_server.h"

namespace vm {
namespace {

using Kind = HttpFailure::Kind;

class Http : public ::testing::Test {
 protected:
  void SetUp() override { http_global_init(); }
  void TearDown() override {
    stopping_ = true;
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Waits up to `ms`, ending early when the test is over.
  void pause(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // A head after `head_ms`, then "part1", then "part2" after `body_ms` more.
  void serve_slow(const std::string& path, int head_ms, int body_ms) {
    svr_.Get(path, [this, head_ms, body_ms](const httplib::Request&, httplib::Response& res) {
      pause(head_ms);
      res.set_chunked_content_provider("text/plain", [this, body_ms](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("part1", 5);
        pause(body_ms);
        sink.write("part2", 5);
        sink.done();
        return true;
      });
    });
  }

  Result<HttpReply, HttpFailure> get(const std::string& target, uint64_t timeout_seconds = 10,
                                     bool follow_redirects = true, uint64_t max_body = kMaxReplyBytes,
                                     std::function<std::chrono::steady_clock::time_point()> clock = {}) {
    HttpClientSettings s;
    s.clock = std::move(clock);
    s.user_agent = "test-agent/1";
    s.timeout_seconds = timeout_seconds;
    s.follow_redirects = follow_redirects;
    s.max_body_bytes = max_body;
    auto client = HttpClient::build(s);
    if (!client) return Err{HttpFailure{Kind::Other, "build: " + client.error()}};
    HttpRequest req;
    req.url = target;
    return client->perform(req);
  }

  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

int closed_port() { return test::closed_loopback_port(); }

// A slow head and a slow body each fit their own budget though together they exceed one.
// The server moves the client's clock on by 60 s before each, in a budget of 100 s: the
// exchange itself would have to take 40 s of real time to spend either budget.
TEST_F(Http, HeadAndBodyHaveABudgetEach) {
  auto waited = std::make_shared<std::atomic<int64_t>>(0);  // seconds
  auto reads = std::make_shared<std::atomic<int>>(0);       // of the client's clock
  svr_.Get("/slow", [waited, reads](const httplib::Request&, httplib::Response& res) {
    *waited += 60;
    res.set_chunked_content_provider("text/plain", [waited, reads](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("part1", 5);
      // The body's minute starts once the client has taken the head in: moved on sooner, a
      // loaded machine would have the client see both minutes before the head.
      const int written = reads->load();
      for (int i = 0; i < 1000 && reads->load() < written + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      *waited += 60;
      sink.write("part2", 5);
      sink.done();
      return true;
    });
  });
  start();
  auto r = get(url("/slow"), 100, true, kMaxReplyBytes,
               [waited, reads] {
                 ++*reads;
                 return std::chrono::steady_clock::now() + std::chrono::seconds(waited->load());
               });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "part1part2");
}

TEST_F(Http, FailuresAreClassedByWhereTheyHappened) {
  serve_slow("/stalled-head", 2500, 0);
  serve_slow("/stalled-body", 0, 2500);
  // The head promises 100 bytes; the connection closes after 10.
  svr_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;
    });
  });
  start();
  struct Case {
    std::string url;
    Kind kind;
    const char* message_part;
  } cases[] = {
      {url("/stalled-head"), Kind::HeadTimeout, ""},
      {url("/stalled-body"), Kind::BodyTimeout, ""},
      {url("/cut"), Kind::Read, "transfer closed"},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", Kind::Connect, "127.0.0.1"},
      {"ftp://127.0.0.1:" + std::to_string(port_) + "/", Kind::Other, "ftp"},
  };
  for (const auto& c : cases) {
    auto r = get(c.url, 1);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().message;
    EXPECT_EQ(r.error().head_arrived(), c.kind == Kind::BodyTimeout || c.kind == Kind::Read) << c.url;
    EXPECT_FALSE(r.error().message.empty()) << c.url;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
}

TEST_F(Http, RedirectsFollowedOrReported) {
  svr_.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to?x=1", 302); });
  svr_.Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  start();
  auto followed = get(url("/from"));
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->reason, "OK");
  EXPECT_EQ(followed->final_url, url("/to?x=1"));
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_FALSE(followed->had_location);

  auto kept = get(url("/from"), 10, false);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->reason, "Found");
  EXPECT_EQ(kept->final_url, url("/from"));
  EXPECT_TRUE(kept->had_location);
}

// A redirect head that is not followed is the final head: its body has the second budget.
TEST_F(Http, UnfollowedRedirectStartsTheBodyBudget) {
  svr_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/elsewhere");
    res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("x", 1);
      pause(2500);
      sink.done();
      return true;
    });
  });
  start();
  auto r = get(url("/moved"), 1, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::BodyTimeout) << r.error().message;
}

TEST_F(Http, HeaderWithALineBreakIsNeverSent) {
  std::atomic<int> hits{0};
  svr_.Get("/", [&hits](const httplib::Request&, httplib::Response& res) { ++hits; });
  start();
  auto client = HttpClient::build(HttpClientSettings{});
  ASSERT_TRUE(client.ok());
  HttpRequest with_header;
  with_header.url = url("/");
  with_header.headers = {"X-Note: a\r\nX-Injected: yes"};
  HttpRequest with_token;
  with_token.url = url("/");
  with_token.bearer_token = "tok\nX-Injected: yes";
  for (const HttpRequest& req : {with_header, with_token}) {
    auto r = client->perform(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Other);
  }
  EXPECT_EQ(hits, 0);
  EXPECT_TRUE(http_header_safe("Bearer a.b-c\tx"));
  EXPECT_FALSE(http_header_safe(std::string_view("a\0b", 3)));
}

TEST_F(Http, BodyCapCountsDecodedBytes) {
  constexpr uint64_t kCap = 64 * 1024;
  const std::string exact(kCap, 'a'), over(kCap + 1, 'a'), huge(4 * kCap, 'z');
  // Plain text: the server gzips it (a few hundred bytes on the wire) and the client decodes.
  svr_.Get("/exact", [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact, "text/plain"); });
  svr_.Get("/over", [&](const httplib::Request&, httplib::Response& res) { res.set_content(over, "text/plain"); });
  svr_.Get("/gzip", [&](const httplib::Request&, httplib::Response& res) { res.set_content(huge, "text/plain"); });
  svr_.Get("/declared", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(huge, "application/octet-stream");  // not compressed: its length is declared
  });
  start();
  HttpClientSettings s;
  s.max_body_bytes = kCap;
  for (const char* path : {"/exact", "/over", "/gzip", "/declared"}) {
    SCOPED_TRACE(path);
    auto client = HttpClient::build(s);
    ASSERT_TRUE(client.ok());
    HttpRequest req;
    req.url = url(path);
    auto r = client->perform(req);
    if (std::string_view(path) == "/exact") {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->body.size(), kCap);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Read);
    EXPECT_EQ(r.error().message, "the reply is larger than 64 KiB");
  }
}

// `n` zero bytes, gzip-compressed.
std::string gzip_zeros(size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string in(1 << 20, '\0'), out, buf(1 << 16, '\0');
  size_t left = n;
  int flush = Z_NO_FLUSH;
  do {
    size_t piece = std::min(left, in.size());
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// What is kept of a body is capped after decoding: a reply that never ends, or a small
// compressed one that expands without bound, ends the transfer with a Read failure.
TEST_F(Http, BodyIsCappedAfterDecoding) {
  const std::string bomb = gzip_zeros(size_t{64} << 20);  // about 64 KiB on the wire
  ASSERT_LT(bomb.size(), size_t{1} << 20);
  svr_.Get("/gzip", [&bomb](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  svr_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      static const std::string block(1 << 20, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  svr_.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2048, 'y'), "text/plain");
  });
  start();
  struct Case {
    std::string path;
    uint64_t cap;
    const char* message;
  } cases[] = {
      {"/gzip", kMaxReplyBytes, "the reply is larger than 32 MiB"},
      {"/endless", kMaxReplyBytes, "the reply is larger than 32 MiB"},
      {"/endless", uint64_t{2} << 20, "the reply is larger than 2 MiB"},
      {"/exact", 2047, "the reply is larger than 2047 bytes"},
  };
  for (const auto& c : cases) {
    auto r = get(url(c.path), 30, true, c.cap);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind, Kind::Read) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  auto fits = get(url("/exact"), 30, true, 2048);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 2048u);
}

// A proxy named by the environment is used for other hosts, never for this computer.
TEST_F(Http, LoopbackRequestsNeverGoThroughAProxy) {
  svr_.Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  start();
  httplib::Server proxy;
  std::atomic<int> proxied{0};
  proxy.Get(".*", [&proxied](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("proxied", "text/plain");
  });
  const int proxy_port = proxy.bind_to_any_port("127.0.0.1");
  ASSERT_GT(proxy_port, 0);
  std::thread proxy_thread([&proxy] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_port);
  {
    test::ScopedEnv lower("http_proxy", proxy_url), upper("HTTP_PROXY", proxy_url), all("ALL_PROXY", proxy_url),
        all_lower("all_proxy", proxy_url), none("no_proxy", std::nullopt), none_upper("NO_PROXY", std::nullopt);
    const std::string port = std::to_string(port_);
    for (const std::string& target : {url("/here"), "http://localhost:" + port + "/here",
                                      "http://LocalHost:" + port + "/here", "http://127.0.0.1:" + port + "/here"}) {
      auto r = get(target, 10);
      ASSERT_TRUE(r.ok()) << target << ": " << r.error().message;
      EXPECT_EQ(r->body, "direct") << target;
    }
    EXPECT_EQ(proxied, 0);
    // The same environment does send another host to the proxy.
    auto away = get("http://velmora.invalid/here", 10);
    ASSERT_TRUE(away.ok()) << away.error().message;
    EXPECT_EQ(away->body, "proxied");
    EXPECT_EQ(proxied, 1);
  }
  proxy.stop();
  proxy_thread.join();
}

// A reply of megabytes read on a worker leaves its pieces in that thread's heap: once the
// worker is done, and before it stops counting as live, the heap's free memory is handed
// back. Smaller replies, and reads on a thread that is no worker, cost nothing.
TEST_F(Http, ALargeReplyReadByAWorkerIsHandedBackOnceTheWorkerIsDone) {
  // "/bytes/N" with its length declared; "/stream/N" in chunks, its length known at the end.
  svr_.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoull(req.matches[1]), 'x'), "text/plain");
  });
  svr_.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const size_t total = std::stoull(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [total](size_t offset, httplib::DataSink& sink) {
      const std::string piece(std::min<size_t>(64 << 10, total - offset), 'x');
      if (!sink.write(piece.data(), piece.size())) return false;
      if (offset + piece.size() == total) sink.done();
      return true;
    });
  });
  start();
  auto read = [&](const std::string& path, uint64_t cap) {
    HttpClientSettings s;
    s.max_body_bytes = cap;
    auto client = HttpClient::build(s);
    ASSERT_TRUE(client);
    (void)client->perform(HttpRequest{HttpMethod::Get, url(path)});
  };
  const std::string mib8 = std::to_string(uint64_t{8} << 20);
  struct Case {
    const char* what;
    std::string path;
    uint64_t cap;
    bool worker;
    uint64_t hand_backs;
  };
  const Case cases[] = {
      {"a reply just under the size", "/bytes/" + std::to_string(kHandBackAfterReplyBytes - 1), kMaxReplyBytes, true, 0},
      {"a reply of the size", "/bytes/" + std::to_string(kHandBackAfterReplyBytes), kMaxReplyBytes, true, 1},
      {"a reply of 8 MiB in chunks", "/stream/" + mib8, kMaxReplyBytes, true, 1},
      {"a reply in chunks cut at a cap of 4 MiB", "/stream/" + mib8, uint64_t{4} << 20, true, 1},
      {"a reply in chunks cut at a small cap", "/stream/" + mib8, 64 << 10, true, 0},
      {"a reply of 8 MiB on the test's own thread", "/bytes/" + mib8, kMaxReplyBytes, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = hand_backs_after_work();
    if (c.worker) {
      start_detached_thread([&read, c] { read(c.path, c.cap); });
    } else {
      read(c.path, c.cap);
      start_detached_thread([] {});  // a worker that read nothing ends meanwhile
    }
    ASSERT_TRUE(wait_for_detached_threads(std::chrono::minutes(1)));
    EXPECT_EQ(hand_backs_after_work() - before, c.hand_backs);
  }
}

TEST(HttpEscape, EveryByteButUnreserved) {
  EXPECT_EQ(http_escape(std::string_view("xyz").substr(1, 0)), "");  // nothing, not "yz"
  EXPECT_EQ(http_escape(std::string_view("a\0b", 3)), "a%00b");  // length counts, not a NUL
  EXPECT_EQ(http_escape("a b/~"), "a%20b%2F~");
}

// HTTPS against a loopback server whose authority is made for the run. Trusted for the
// request, the reply comes; the server's certificate names no revocation list, which
// Windows' TLS layer cannot check and would otherwise count as a failure. Not trusted (the
// system's store), the connection fails as a connection failure with the TLS layer's words.
TEST(Https, ATrustedServerAnswersAnUntrustedOneIsAConnectFailure) {
  http_global_init();
  test::TlsServer tls;
  ASSERT_TRUE(tls.ok());
  HttpClientSettings s;
  s.user_agent = "test-agent/1";
  s.timeout_seconds = 30;
  HttpRequest req;
  req.url = tls.url();

  s.trusted_ca_pem = tls.ca_pem();
  auto client = HttpClient::build(s);
  ASSERT_TRUE(client.ok()) << client.error();
  auto r = client->perform(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, test::TlsServer::kBody);

#ifdef VELMORA_WINE_TESTS
  GTEST_SKIP() << "Wine's Schannel accepts any certificate when it checks against the system store";
#endif
  s.trusted_ca_pem.clear();
  client = HttpClient::build(s);
  ASSERT_TRUE(client.ok()) << client.error();
  r = client->perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Connect) << r.error().message;
#ifdef _WIN32
  // Schannel's words for an authority outside the store.
  EXPECT_NE(r.error().message.find("SEC_E_UNTRUSTED_ROOT"), std::string::npos) << r.error().message;
#else
  EXPECT_NE(r.error().message.find("SSL certificate problem"), std::string::npos) << r.error().message;
#endif
}

}  // namespace
}  // namespace vm
