// The stand-in server: start-up options, accounts and refusals, fake pages and QA reports.
#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

#include "fake.h"
#include "reply_encoding.h"
#include "server.h"
#include "test_options.h"
#include "youtube/page.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace vm::server {
namespace {

using test::random_secret;

// Every variable the parser may read is cleared first, so credentials exported in the shell
// running the tests cannot make the empty-argument case pass; the port is cleared too, so the
// default port can be checked further down.
TEST(Options, PasswordsAreRequiredAndNeverBuiltIn) {
  for (const char* var : {"VELMORA_SERVER_ADMIN_EMAIL", "VELMORA_SERVER_ADMIN_PASSWORD",
                          "VELMORA_SERVER_CLIENT_EMAIL", "VELMORA_SERVER_CLIENT_PASSWORD",
                          "VELMORA_SERVER_PORT"})
    unsetenv(var);
  // With no flags and no environment the options are refused (ok is false), so the server has no
  // password to fall back on.
  auto none = parse_server_options({});
  EXPECT_FALSE(none.ok);
  // Three of the four credentials are not enough: with the client password missing the options are
  // still refused.
  auto no_client_pw = parse_server_options(
      {"--admin-email", "a@x.test", "--admin-password", "p1", "--client-email", "c@x.test"});
  EXPECT_FALSE(no_client_pw.ok);

  // Flags alone are enough once all four credentials are given. --test-faults takes no value and
  // only switches test_faults on.
  auto flags = parse_server_options({"--port", "9001", "--admin-email", "a@x.test",
                                     "--admin-password", "p1", "--client-email", "c@x.test",
                                     "--client-password", "p2", "--test-faults"});
  ASSERT_TRUE(flags.ok) << flags.error;
  EXPECT_EQ(flags.options.port, 9001);
  EXPECT_EQ(flags.options.client_password, "p2");
  EXPECT_TRUE(flags.options.test_faults);

  // The four environment variables alone also give valid options. With no --port the port becomes
  // 8787, and test faults stay off unless the flag is given.
  setenv("VELMORA_SERVER_ADMIN_EMAIL", "a@x.test", 1);
  setenv("VELMORA_SERVER_ADMIN_PASSWORD", "p1", 1);
  setenv("VELMORA_SERVER_CLIENT_EMAIL", "c@x.test", 1);
  setenv("VELMORA_SERVER_CLIENT_PASSWORD", "p2", 1);
  auto env = parse_server_options({});
  ASSERT_TRUE(env.ok) << env.error;
  EXPECT_EQ(env.options.port, 8787);
  EXPECT_FALSE(env.options.test_faults);
  // These are refused even though the environment now holds all four credentials: a port above
  // 65535, --port with no value, a port with trailing letters, an unknown flag, and a client email
  // equal to the admin email taken from the environment.
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port"}, {"--port", "12a"}, {"--bogus"}, {"--client-email", "a@x.test"}})
    EXPECT_FALSE(parse_server_options(bad).ok) << bad[0];
  // The credentials are removed again so that later tests in the same process do not read them.
  for (const char* var : {"VELMORA_SERVER_ADMIN_EMAIL", "VELMORA_SERVER_ADMIN_PASSWORD",
                          "VELMORA_SERVER_CLIENT_EMAIL", "VELMORA_SERVER_CLIENT_PASSWORD"})
    unsetenv(var);
}

// Each test gets its own server built from the test options, a sink that collects the server's log
// lines, and an HTTP client on loopback pointed at the port the server bound.
class ServerTest : public ::testing::Test {
 protected:
  // The passwords are kept before the server is built so tests can sign in with them; test_faults
  // decides whether the /test/ routes exist.
  void start(bool test_faults = true) {
    ServerOptions o = test::test_options();
    admin_pw_ = o.admin_password;
    client_pw_ = o.client_password;
    o.test_faults = test_faults;
    server_ = std::make_unique<StandInServer>(o);
    ASSERT_TRUE(server_->start());
    // The sink is installed after start, so lines written during start-up are not collected.
    // Appends happen under log_mu_ because requests run on the server's threads while a test reads
    // log_.
    server_->state().log = [this](const std::string& line) {
      std::lock_guard lk(log_mu_);
      log_ += line + "\n";
    };
    http_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  void SetUp() override { start(); }
  // stop is called only when a server object was made.
  void TearDown() override {
    if (server_) server_->stop();
  }

  // Authorization is added only for a non-empty token, so post with no token sends an
  // unauthenticated request. extra is taken by value, so the caller's headers are left unchanged.
  httplib::Result post(const std::string& path, const Json& body, const std::string& token = "",
                       httplib::Headers extra = {}) {
    if (!token.empty()) extra.emplace("Authorization", "Bearer " + token);
    return http_->Post(path.c_str(), extra, body.dump(), "application/json");
  }
  // Unlike post, the bearer header is always sent; an empty token gives a bare "Bearer " value.
  httplib::Result get(const std::string& path, const std::string& token) {
    return http_->Get(path.c_str(), httplib::Headers{{"Authorization", "Bearer " + token}});
  }
  // Returns the token, or an empty string when there is no reply, the status is not 200, the body
  // is not a JSON object (it is parsed without throwing), or the object has no token. The device
  // headers separate sessions for the device-limit tests.
  std::string login(const std::string& email, const std::string& pw, const std::string& device = "dev-1") {
    auto r = post("/v1/auth/login", Json{{"email", email}, {"password", pw}}, "",
                  httplib::Headers{{"X-Device-Id", device}, {"X-Device-Name", "Box " + device}});
    if (!r || r->status != 200) return "";
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("token") ? j["token"].get<std::string>() : "";
  }
  std::string client() { return login("client@example.test", client_pw_); }
  // Runs f on the client's account while holding the state mutex, so handlers locking the same
  // mutex see the whole edit at once. The account is assumed to exist.
  template <class F>
  void edit_client(F f) {
    std::lock_guard lk(server_->state().mu);
    f(*server_->state().find_by_email("client@example.test"));
  }
  // Parses with exceptions on, so a body that is not JSON fails the test. The reply must exist.
  static Json body(const httplib::Result& r) { return Json::parse(r->body); }

  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<httplib::Client> http_;
  std::string admin_pw_, client_pw_;
  std::mutex log_mu_;
  std::string log_;
};

// The base URL names the loopback address and the port that was actually bound.
TEST_F(ServerTest, ListensOnLoopbackOnly) {
  EXPECT_EQ(server_->base_url(), "http://127.0.0.1:" + std::to_string(server_->port()));
}

TEST_F(ServerTest, SignInChecksPasswordAndEmailCase) {
  EXPECT_FALSE(login("client@example.test", "wrong").size());
  auto r = post("/v1/auth/login", Json{{"email", "client@example.test"}, {"password", "wrong"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_TRUE(body(r)["error"].is_string());
  // Surrounding spaces and a capitalised local part still sign in, so the email is matched after
  // trimming and without regard to case.
  EXPECT_FALSE(login("  CLIENT@example.test ", client_pw_).empty());
  auto admin = post("/v1/auth/login", Json{{"email", "admin@example.test"}, {"password", admin_pw_}});
  ASSERT_EQ(admin->status, 200);
  EXPECT_EQ(body(admin)["user"]["role"], "admin");
}

// Standing is checked on every call with the same token: 200 while valid, 401 for an unknown token
// or no header, 402 once payment has lapsed, and 403 while suspended.
TEST_F(ServerTest, RefusalsFollowTheAccountsStanding) {
  std::string token = client();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(get("/v1/me", token)->status, 200);
  EXPECT_EQ(get("/v1/me", "not-a-token")->status, 401);
  EXPECT_EQ(http_->Get("/v1/me")->status, 401);

  // A paid_until long past ends the subscription. The existing token is answered with 402 rather
  // than 401.
  edit_client([](Account& a) { a.paid_until = "2001-01-31"; });
  auto ended = get("/v1/me", token);
  EXPECT_EQ(ended->status, 402);
  EXPECT_NE(body(ended)["error"].get<std::string>().find("subscription ended"), std::string::npos);

  // Payment is moved far into the future so that only the suspension can refuse. A suspended
  // account also cannot sign in again.
  edit_client([](Account& a) { a.paid_until = "2999-12-31"; a.status = "suspended"; });
  auto suspended = get("/v1/me", token);
  EXPECT_EQ(suspended->status, 403);
  EXPECT_NE(body(suspended)["error"].get<std::string>().find("account is suspended"), std::string::npos);
  EXPECT_TRUE(login("client@example.test", client_pw_).empty());

  // Reactivating brings the earlier token back, so suspension refused requests without ending the
  // session.
  edit_client([](Account& a) { a.status = "active"; });
  EXPECT_EQ(get("/v1/me", token)->status, 200);
}

// Two devices give two sessions, and the count is 2. Signing out with a ends only a.
TEST_F(ServerTest, SignOutEndsOnlyThatToken) {
  std::string a = login("client@example.test", client_pw_, "dev-a");
  std::string b = login("client@example.test", client_pw_, "dev-b");
  EXPECT_EQ(body(get("/v1/me", a))["usage"]["devices"], 2);
  EXPECT_EQ(post("/v1/auth/logout", Json::object(), a)->status, 200);
  EXPECT_EQ(get("/v1/me", a)->status, 401);
  EXPECT_EQ(get("/v1/me", b)->status, 200);
}

// With max_devices at 2, dev-a and dev-b fill the limit.
TEST_F(ServerTest, ComputerLimitAndSigningInAgain) {
  edit_client([](Account& a) { a.max_devices = 2; });
  std::string a = login("client@example.test", client_pw_, "dev-a");
  ASSERT_FALSE(login("client@example.test", client_pw_, "dev-b").empty());
  // A third computer is refused; the first one signing in again replaces its session.
  EXPECT_TRUE(login("client@example.test", client_pw_, "dev-c").empty());
  // dev-a is already counted, so it is not a third device. Its new sign-in ends token a and the
  // count stays at 2.
  std::string a2 = login("client@example.test", client_pw_, "dev-a");
  ASSERT_FALSE(a2.empty());
  EXPECT_EQ(get("/v1/me", a)->status, 401);
  EXPECT_EQ(body(get("/v1/me", a2))["usage"]["devices"], 2);
}

// A wrong current password and a five-character new one are both refused with 400. Success returns
// a fresh token and ends every earlier token, including the one that made the change.
TEST_F(ServerTest, PasswordChangeRotatesTokensAndSignsOutOthers) {
  std::string a = login("client@example.test", client_pw_, "dev-a");
  std::string b = login("client@example.test", client_pw_, "dev-b");
  auto wrong = post("/v1/me/password", Json{{"current", "nope"}, {"next", "long-enough-1"}}, a);
  EXPECT_EQ(wrong->status, 400);
  auto short_pw = post("/v1/me/password", Json{{"current", client_pw_}, {"next", "short"}}, a);
  EXPECT_EQ(short_pw->status, 400);
  std::string next = random_secret();
  auto ok = post("/v1/me/password", Json{{"current", client_pw_}, {"next", next}}, a);
  ASSERT_EQ(ok->status, 200);
  std::string fresh = body(ok)["token"];
  EXPECT_EQ(get("/v1/me", a)->status, 401);
  EXPECT_EQ(get("/v1/me", b)->status, 401);
  EXPECT_EQ(get("/v1/me", fresh)->status, 200);
  EXPECT_TRUE(login("client@example.test", client_pw_).empty());
  EXPECT_FALSE(login("client@example.test", next).empty());
}

// Known and unknown addresses get byte-identical bodies, so the reply cannot reveal which
// addresses have accounts.
TEST_F(ServerTest, ForgotPasswordSaysTheSameForEveryAddress) {
  auto known = post("/v1/auth/password/forgot", Json{{"email", "client@example.test"}});
  auto unknown = post("/v1/auth/password/forgot", Json{{"email", "nobody@example.test"}});
  ASSERT_EQ(known->status, 200);
  EXPECT_EQ(known->body, unknown->body);
  EXPECT_EQ(body(known)["message"], "If that email has an account, a reset link is on its way.");
}

// The plain fetch returns 20 videos. The query in the URL, cat+videos, is read as "cat videos",
// and fake_video_id builds the first id from that text and index 0. Only the first video is
// verified.
TEST_F(ServerTest, CloudSearchPageReadsAsResults) {
  std::string token = client();
  const std::string url = "https://www.youtube.com/results?search_query=cat+videos&hl=en&gl=US";
  auto plain = post("/v1/search", Json{{"browser", false}, {"country", "US"}, {"scrolls", 0}, {"url", url}}, token);
  ASSERT_EQ(plain->status, 200);
  Json reply = body(plain);
  EXPECT_EQ(reply["country"], "US");
  EXPECT_TRUE(reply["elapsed_ms"].is_number_unsigned());
  ParsedPage page = parse_results_html(reply["html"].get<std::string>(), true);
  ASSERT_EQ(page.videos.size(), 20u);
  EXPECT_EQ(page.notes, "ytInitialData parsed 20 videos");
  EXPECT_EQ(page.videos[0].title, "cat videos explained");
  EXPECT_EQ(page.videos[0].video_id, fake_video_id("cat videos", 0));
  EXPECT_TRUE(page.videos[0].is_verified);
  EXPECT_FALSE(page.videos[1].is_verified);
  EXPECT_FALSE(page.videos[0].channel.empty());

  // Country "ANY" is accepted here, while "usa" is refused in the refusals test.
  auto browser = post("/v1/search", Json{{"browser", true}, {"country", "ANY"}, {"scrolls", 2}, {"url", url}}, token);
  ASSERT_EQ(browser->status, 200);
  std::string html = body(browser)["html"];
  // Two scroll passes add 12 videos, two of them Shorts.
  ParsedPage with = parse_results_html(html, true);
  EXPECT_EQ(with.videos.size(), 32u);
  EXPECT_EQ(with.notes, "ytInitialData parsed 20 videos · Scrolled results added 12 more videos");
  // Of the 12 scrolled videos, 2 are Shorts, so leaving Shorts out gives 20 + 10 = 30.
  ParsedPage without = parse_results_html(html, false);
  EXPECT_EQ(without.videos.size(), 30u);
  // Deterministic: the same request gives the same page.
  auto again = post("/v1/search", Json{{"browser", true}, {"country", "ANY"}, {"scrolls", 2}, {"url", url}}, token);
  EXPECT_EQ(body(again)["html"], html);
  // The plain, browser and repeated searches count as three; sign-in and /v1/me are not counted.
  EXPECT_EQ(body(get("/v1/me", token))["usage"]["searches_today"], 3);
}

// A URL without search_query, or a lower-case three-letter country, is refused with 400 before any
// search is counted. With daily_search_cap at 1, the second valid search gets 429.
TEST_F(ServerTest, CloudSearchRefusals) {
  std::string token = client();
  auto no_query = post("/v1/search", Json{{"url", "https://www.youtube.com/feed"}}, token);
  EXPECT_EQ(no_query->status, 400);
  auto bad_country = post("/v1/search", Json{{"url", "https://www.youtube.com/results?search_query=a"}, {"country", "usa"}}, token);
  EXPECT_EQ(bad_country->status, 400);
  edit_client([](Account& a) { a.daily_search_cap = 1; });
  Json ok = {{"url", "https://www.youtube.com/results?search_query=a"}, {"country", "US"}};
  EXPECT_EQ(post("/v1/search", ok, token)->status, 200);
  auto capped = post("/v1/search", ok, token);
  EXPECT_EQ(capped->status, 429);
  EXPECT_TRUE(body(capped)["error"].is_string());
}

// An async order returns a job id right away. Each poll reports the current stage, and here the
// fourth poll comes back done, still reporting the last stage. The limit of 10 polls makes a job
// that never finishes fail at the ASSERT instead of looping forever.
TEST_F(ServerTest, QaJobWalksStagesAndStoresItsReport) {
  std::string token = client();
  Json order = {{"async", true},       {"click_through", false}, {"country", "US"},
                {"query", ""},         {"rank", 0},              {"search_url", ""},
                {"source", "youtube"}, {"title", ""},            {"video_id", "dQw4w9WgXcQ"},
                {"watch", true},       {"watch_seconds", 30}};
  auto start = post("/v1/qa", order, token);
  ASSERT_EQ(start->status, 200);
  std::string job = body(start)["job_id"];
  std::vector<std::string> stages;
  Json last;
  for (int i = 0; i < 10; ++i) {
    auto poll = get("/v1/qa-jobs/" + job, token);
    ASSERT_EQ(poll->status, 200);
    last = body(poll);
    stages.push_back(last["stage"]);
    if (last["status"] == "done") break;
  }
  ASSERT_EQ(last["status"], "done");
  EXPECT_EQ(stages, (std::vector<std::string>{"Opening the video", "Checking the player and buttons",
                                               "Watching the video", "Taking the screenshot"}));
  // For this order, with empty query and search_url, opened_from is "direct". watch_requested
  // echoes watch_seconds, and the report names the owner's email.
  Json report = last["report"];
  EXPECT_EQ(report["video_id"], "dQw4w9WgXcQ");
  EXPECT_EQ(report["opened_from"], "direct");
  EXPECT_EQ(report["watch_requested"], 30);
  EXPECT_EQ(report["user_email"], "client@example.test");

  // The screenshot is a real PNG.
  std::string b64 = report["screenshot"];
  // EVP_DecodeBlock writes three bytes for every four input characters, so b64.size() bytes is
  // ample. It returns -1 on bad input, which fails the ASSERT, and its length counts padding as
  // zero bytes, so n may exceed the PNG by up to two.
  std::string png(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 8);
  // The first eight bytes must be the PNG file signature.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // stbi_info_from_memory reads only the header, which is enough to check the 640 by 360 size.
  int w = 0, h = 0, comp = 0;
  ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const unsigned char*>(png.data()), n, &w, &h, &comp));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);

  // The stored report, for its owner only.
  auto stored = get("/v1/qa/" + std::to_string(report["id"].get<int64_t>()), token);
  ASSERT_EQ(stored->status, 200);
  EXPECT_EQ(body(stored)["report"], report);
  std::string other = login("admin@example.test", admin_pw_);
  EXPECT_EQ(get("/v1/qa-jobs/" + job, other)->status, 404);
  EXPECT_EQ(get("/v1/qa-jobs/no-such-job", token)->status, 404);
}

// With async false the report comes back in the reply. A google source adds a google_rank of at
// least 1, and bad ids, unknown sources and malformed JSON are each refused with 400.
TEST_F(ServerTest, QaCheckAtOnceAndBadOrders) {
  std::string token = client();
  auto at_once = post("/v1/qa", Json{{"async", false}, {"video_id", "dQw4w9WgXcQ"}, {"source", "google"}}, token);
  ASSERT_EQ(at_once->status, 200);
  EXPECT_EQ(body(at_once)["report"]["source"], "google");
  EXPECT_GE(body(at_once)["report"]["google_rank"].get<int>(), 1);
  EXPECT_EQ(post("/v1/qa", Json{{"async", true}, {"video_id", "short"}}, token)->status, 400);
  EXPECT_EQ(post("/v1/qa", Json{{"async", true}, {"video_id", "dQw4w9WgXcQ"}, {"source", "bing"}}, token)->status, 400);
  EXPECT_EQ(http_->Post("/v1/qa", httplib::Headers{{"Authorization", "Bearer " + token}}, "{oops", "application/json")->status, 400);
}

// The client signs in and then changes the password, so the log has seen both passwords and a
// token. Only the request line with its status may appear.
TEST_F(ServerTest, LogLinesCarryNoSecrets) {
  std::string token = client();
  post("/v1/me/password", Json{{"current", client_pw_}, {"next", "another-secret-9"}}, token);
  std::lock_guard lk(log_mu_);
  EXPECT_NE(log_.find("POST /v1/auth/login -> 200"), std::string::npos) << log_;
  EXPECT_EQ(log_.find(client_pw_), std::string::npos) << log_;
  EXPECT_EQ(log_.find("another-secret-9"), std::string::npos) << log_;
  EXPECT_EQ(log_.find(token), std::string::npos) << log_;
}

TEST_F(ServerTest, OwnKeysKeepTheirStateAndAnswerAsTheTestAsks) {
  std::string token = client();
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  // Sends with the client's bearer header whenever h is empty, so a test passes any non-empty
  // header set, such as X-Nothing, to send a request with no token. Any method not listed is sent
  // as POST.
  auto send = [&](const char* method, const std::string& path, const std::string& payload = "",
                  const httplib::Headers& h = {}) {
    const httplib::Headers& headers = h.empty() ? auth : h;
    if (std::string_view(method) == "PUT") return http_->Put(path.c_str(), headers, payload, "application/json");
    if (std::string_view(method) == "PATCH") return http_->Patch(path.c_str(), headers, payload, "application/json");
    if (std::string_view(method) == "DELETE") return http_->Delete(path.c_str(), headers);
    return http_->Post(path.c_str(), headers, payload, "application/json");
  };
  // Random values mean a match in the log below can only come from these credentials.
  const std::string key = "sk_" + random_secret();
  const std::string dfs_password = random_secret();
  const std::string save_key = Json{{"key", key}}.dump();
  const std::string save_login = Json{{"login", "ops@agency.test"}, {"password", dfs_password}}.dump();

  // Without a token nothing is read or stored; without the right to own keys, refused.
  EXPECT_EQ(send("PUT", "/v1/me/key", save_key, httplib::Headers{{"X-Nothing", "1"}})->status, 401);
  // A signed-in account whose own_keys setting has not been allowed gets 403 rather than 401.
  EXPECT_EQ(send("PUT", "/v1/me/key", save_key)->status, 403);
  edit_client([](Account& a) { a.own_keys = "allow"; });

  ASSERT_EQ(send("PUT", "/v1/me/key", save_key)->status, 200);
  Json me = body(get("/v1/me", token));
  // The key is never echoed back; /v1/me shows only its last four characters, taken here from the
  // key itself.
  EXPECT_EQ(me["own_key"], (Json{{"set", true}, {"enabled", true}, {"last4", key.substr(key.size() - 4)}, {"active", true}}));
  ASSERT_EQ(send("PATCH", "/v1/me/key", R"({"enabled":false})")->status, 200);
  EXPECT_EQ(body(get("/v1/me", token))["own_key"]["active"], false);

  ASSERT_EQ(send("PUT", "/v1/me/keys/dataforseo", save_login)->status, 200);
  me = body(get("/v1/me", token));
  // The login hint is its first two characters followed by an ellipsis, and the full login appears
  // nowhere in /v1/me.
  EXPECT_EQ(me["own_dfs_key"]["login_hint"], "op\u2026");
  EXPECT_EQ(me["own_dfs_key"]["active"], true);
  EXPECT_EQ(me.dump().find("ops@agency.test"), std::string::npos);

  // The balance in each form a reply may carry it.
  const std::pair<const char*, bool (*)(const Json&)> forms[] = {
      {"number", [](const Json& b) { return b.contains("balance") && b["balance"].is_number_float(); }},
      {"integer", [](const Json& b) { return b.contains("balance") && b["balance"].is_number_integer(); }},
      {"text", [](const Json& b) { return b.contains("balance") && b["balance"].is_string(); }},
      {"none", [](const Json& b) { return !b.contains("balance"); }}};
  // Each post to /test/own-keys sets how the next key-test reply carries the balance: float,
  // integer, string, or left out. Each form's lambda checks the reply, and SCOPED_TRACE names the
  // form in any failure.
  for (auto [form, expected] : forms) {
    SCOPED_TRACE(form);
    ASSERT_EQ(http_->Post("/test/own-keys", Json{{"balance_form", form}}.dump(), "application/json")->status, 200);
    EXPECT_TRUE(expected(body(send("POST", "/v1/me/keys/dataforseo/test", "{}"))));
  }
  // A form that is not one of the four is refused with 400.
  EXPECT_EQ(http_->Post("/test/own-keys", R"({"balance_form":"euros"})", "application/json")->status, 400);

  // Told to, the services refuse the credentials; what was stored stays.
  ASSERT_EQ(http_->Post("/test/own-keys", R"({"refuse":"The key was revoked."})", "application/json")->status, 200);
  // While a refusal is set, saving and testing on both key routes answer 400 with exactly the
  // given message, and the key saved earlier stays set.
  for (auto [method, path, payload] : {std::tuple{"PUT", "/v1/me/key", save_key}, std::tuple{"POST", "/v1/me/key/test", std::string("{}")},
                                       std::tuple{"PUT", "/v1/me/keys/dataforseo", save_login},
                                       std::tuple{"POST", "/v1/me/keys/dataforseo/test", std::string("{}")}}) {
    auto r = send(method, path, payload);
    EXPECT_EQ(r->status, 400) << path;
    EXPECT_EQ(body(r)["error"], "The key was revoked.") << path;
  }
  EXPECT_EQ(body(get("/v1/me", token))["own_key"]["set"], true);
  // A null refusal clears it, so the key test answers 200 again.
  ASSERT_EQ(http_->Post("/test/own-keys", R"({"refuse":null})", "application/json")->status, 200);
  EXPECT_EQ(send("POST", "/v1/me/key/test", "{}")->status, 200);

  // After both deletes, /v1/me reports each key as null instead of an unset object.
  ASSERT_EQ(send("DELETE", "/v1/me/key")->status, 200);
  ASSERT_EQ(send("DELETE", "/v1/me/keys/dataforseo")->status, 200);
  me = body(get("/v1/me", token));
  EXPECT_TRUE(me["own_key"].is_null());
  EXPECT_TRUE(me["own_dfs_key"].is_null());

  // None of the key, the password or the login may appear in the log.
  std::lock_guard lk(log_mu_);
  for (const std::string& secret : {key, dfs_password, std::string("ops@agency.test")})
    EXPECT_EQ(log_.find(secret), std::string::npos) << log_;
}

// Faults are queued in order, but each applies only to requests matching its path. The pathless
// fault, with no times given, is used up by the first sign-in, while the /v1/me fault waits for
// its own path.
TEST_F(ServerTest, FaultsQueueAndApplyByPath) {
  auto set = http_->Post("/test/faults",
                         Json{{"faults", Json::array({Json{{"path", "/v1/me"}, {"status", 503}, {"times", 2}},
                                                      Json{{"status", 200}, {"body", ""}}})}}.dump(),
                         "application/json");
  ASSERT_EQ(set->status, 200);
  // The sign-in gets an empty 200, which login() reads as no token. The second sign-in then
  // passes.
  std::string token = client();  // /v1/auth/login takes the second fault: an empty 200
  EXPECT_TRUE(token.empty());
  token = client();
  EXPECT_EQ(get("/v1/me", token)->status, 503);
  auto second = get("/v1/me", token);
  EXPECT_EQ(second->status, 503);
  // A fault with no body given answers with an empty JSON object.
  EXPECT_EQ(second->body, "{}");
  // After its two uses the /v1/me fault is gone and the real route answers.
  EXPECT_EQ(get("/v1/me", token)->status, 200);
}

// A reply is compressed by the stand-in itself at its encoders' fastest levels: httplib on
// its own picks Brotli at its slowest quality, seconds for the 5,000-client list.
TEST(ReplyEncoding, ZstdWhenNamedElseGzipWhenTakenElseNone) {
  // zstd wins whenever it is acceptable at any non-zero weight, gzip comes next, and br is never
  // chosen. Names match without regard to case, x-gzip counts as gzip, spaces are ignored, and q=0
  // or q=0.0 rules a coding out. An explicit gzip;q=0 beats a * entry. For example, "zstd;q=0,
  // gzip" gives gzip, and "gzip;q=0, *" gives none.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"deflate, gzip, br, zstd", "zstd"}, {"deflate, gzip", "gzip"}, {"br", ""}, {"ZSTD;q=0.1, gzip", "zstd"},
      {"zstd;q=0, gzip", "gzip"}, {"gzip;q=0, br", ""}, {"GZIP", "gzip"}, {"x-gzip", "gzip"}, {"*", "gzip"},
      {"gzip, *;q=0", "gzip"}, {"gzip;q=0, *", ""}, {"*;q=0", ""}, {"identity", ""}, {"", ""},
      {" br , gzip ; q=0.001", "gzip"}, {"gzip;q=0.0", ""}, {"gzipx, xgzip, zstd2", ""}};
  for (const auto& [accepted, encoding] : cases) EXPECT_EQ(reply_encoding(accepted), encoding) << accepted;
}

// A reply body undone from its coding; empty when it does not decode.
std::string decoded(const std::string& body, const std::string& coding) {
  // An empty coding means the body was sent as is.
  if (coding.empty()) return body;
  std::string out;
  if (coding == "zstd") {
    // Only a frame that records its content size in its header can be decoded here. An unknown or
    // bad size gives "", as does output shorter than that size.
    const unsigned long long size = ZSTD_getFrameContentSize(body.data(), body.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "";
    out.resize(size);
    const size_t n = ZSTD_decompress(out.data(), out.size(), body.data(), body.size());
    return ZSTD_isError(n) || n != size ? "" : out;
  }
  z_stream z{};
  // A window of 15 plus 16 tells zlib to expect a gzip header and trailer. Any coding other than
  // zstd or gzip gives "".
  if (coding != "gzip" || inflateInit2(&z, 16 + 15) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  char buf[16384];
  // Inflates 16 KiB at a time until the stream ends or inflate reports anything but Z_OK. The
  // result counts only if the stream ended and all input was used, so truncated or trailing bytes
  // give "".
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.avail_in == 0 ? out : "";
}

// Routes, errors and test faults alike: the body comes back whole in the coding chosen
// (httplib would send Brotli to any list that names it), and the recorded request keeps the
// client's own Accept-Encoding.
TEST_F(ServerTest, RepliesAreCompressedByTheStandInWhateverTheClientAccepts) {
  const std::string token = client();
  ASSERT_FALSE(token.empty());
  // About 5,000 repeated rows give a body large enough that how it is compressed matters.
  const std::string big = Json{{"items", std::vector<std::string>(5000, "a row of the list")}}.dump();
  // The fault is allowed 100 uses so that every request to /v1/faulty below hits it.
  ASSERT_EQ(http_->Post("/test/faults", Json{{"path", "/v1/faulty"}, {"status", 200}, {"body", big}, {"times", 100}}.dump(),
                        "application/json")->status, 200);
  httplib::Client raw("127.0.0.1", server_->port());
  // With decompression off, the client sees the raw bytes and the real Content-Encoding.
  raw.set_decompress(false);
  // A signed-in route, an unknown route answered with an error, and a test fault must all be
  // compressed the same way.
  for (const char* path : {"/v1/me", "/v1/no/such/route", "/v1/faulty"}) {
    std::string plain;
    for (const auto& [accepted, encoding] : std::vector<std::pair<std::string, std::string>>{
             {"identity", ""}, {"deflate, gzip, br, zstd", "zstd"}, {"deflate, gzip", "gzip"},
             {"br", ""}, {"br, gzip;q=0", ""}}) {
      const httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept-Encoding", accepted}};
      // The recording is cleared before each request so that exactly one request is recorded.
      server_->clear_recorded();
      auto r = raw.Get(path, headers);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->get_header_value("Content-Encoding"), encoding) << path << " " << accepted;
      // Content-Length must match the encoded body, not the decoded one.
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size())) << path;
      const auto rec = server_->recorded();
      ASSERT_EQ(rec.size(), 1u) << path;
      // The recorded request keeps exactly one Accept-Encoding, holding the client's own value.
      EXPECT_EQ(rec[0].headers.count("Accept-Encoding"), 1u) << path;
      auto sent = rec[0].headers.find("Accept-Encoding");
      EXPECT_EQ(sent == rec[0].headers.end() ? "" : sent->second, accepted) << path;
      // identity is listed first, so plain holds the uncompressed body, and every later coding
      // must decode to it.
      if (plain.empty()) plain = r->body;
      EXPECT_EQ(decoded(r->body, encoding), plain) << path << " " << accepted;
    }
    EXPECT_FALSE(plain.empty()) << path;
    // The fault's body must arrive unchanged after decoding.
    if (std::string_view(path) == "/v1/faulty") {
      EXPECT_EQ(plain, big);
    }
  }
}

// A members value that is not an object is refused with 400. A valid patch shapes the next two
// reports: a null member removes that field, and the others replace their values as given.
TEST_F(ServerTest, QaReportPatchesShapeTheNextReports) {
  auto bad = http_->Post("/test/qa-report", R"({"members":"x"})", "application/json");
  EXPECT_EQ(bad->status, 400);
  auto set = http_->Post("/test/qa-report",
                         Json{{"members", {{"screenshot", nullptr}, {"screenshot_path", "/etc/passwd"},
                                           {"video_id", "../x"}}},
                              {"times", 2}}
                             .dump(),
                         "application/json");
  ASSERT_EQ(set->status, 200);
  std::string token = client();
  Json order = {{"async", false}, {"video_id", "dQw4w9WgXcQ"}};
  for (int i = 0; i < 2; ++i) {
    Json r = body(post("/v1/qa", order, token))["report"];
    EXPECT_FALSE(r.contains("screenshot"));
    EXPECT_EQ(r["screenshot_path"], "/etc/passwd");
    EXPECT_EQ(r["video_id"], "../x");
    // The stored copy is the patched one.
    EXPECT_EQ(body(get("/v1/qa/" + std::to_string(r["id"].get<int64_t>()), token))["report"], r);
  }
  // Once the patch's two uses are spent, a report has the normal video id and a screenshot again.
  Json plain = body(post("/v1/qa", order, token))["report"];
  EXPECT_EQ(plain["video_id"], "dQw4w9WgXcQ");
  EXPECT_TRUE(plain["screenshot"].is_string());
}

// A second stand-in on a port another already listens on refuses to start and says why,
// instead of sharing the port and answering a part of the requests.
TEST(ServerPort, APortInUseIsRefused) {
  // The first server binds a port. The second asks for that same port and must refuse, and its
  // error names the port and the --port flag.
  StandInServer first(test::test_options());
  ASSERT_TRUE(first.start());
  ServerOptions o = test::test_options();
  o.port = first.port();
  StandInServer second(o);
  std::string error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_EQ(error, fmt::format("port {} on 127.0.0.1 is already in use by another program; stop it or choose "
                               "another port with --port",
                               first.port()));
  first.stop();
}

// Built without test faults, the server answers /test/faults with 404, and the request is not
// recorded.
TEST(ServerWithoutTestMode, HasNoFaultEndpoint) {
  StandInServer s(test::test_options());
  ASSERT_TRUE(s.start());
  httplib::Client c("127.0.0.1", s.port());
  auto r = c.Post("/test/faults", R"({"status":500})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(s.recorded().empty());
  s.stop();
}

}  // namespace
}  // namespace vm::server
