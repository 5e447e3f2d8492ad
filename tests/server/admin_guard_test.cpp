// The stand-in as the admin panel's guard: every admin route refuses whoever is not an
// admin with a text that signs nobody out; stored reports are their owner's or an admin's;
// an admin keeps their own account and the last admin stays one; no reply hands out a
// secret; and the demo clients the program starts with.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "fake.h"
#include "server.h"
#include "stand_in_calls.h"
#include "test_options.h"

namespace vm::server {
namespace {

using test::random_secret;

// Each test starts with a server holding the admin and one client, both already signed in. The
// tests treat id u1 as the admin and u2 as the client, and the next account added becomes u3.
// start() may be called again with demo clients, and the new server then replaces the one made by
// SetUp.
class AdminGuard : public ::testing::Test {
 protected:
  void start(int demo_clients = 0) {
    ServerOptions o = test::test_options();
    // The passwords are kept so tests can sign in again or give new accounts a password known to
    // work.
    admin_pw_ = o.admin_password;
    client_pw_ = o.client_password;
    o.demo_clients = demo_clients;
    server_ = std::make_unique<StandInServer>(o);
    // A fatal failure here returns only from start(); gtest then skips the test body because SetUp
    // ended with a fatal failure.
    ASSERT_TRUE(server_->start());
    http_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    admin_ = login("admin@example.test", admin_pw_);
    client_ = login("client@example.test", client_pw_);
    // An empty token means the sign-in failed.
    ASSERT_FALSE(admin_.empty());
    ASSERT_FALSE(client_.empty());
  }
  void SetUp() override { start(); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::string login(const std::string& email, const std::string& pw) {
    return test::sign_in_token(server_->port(), email, pw);
  }
  // One request with a bearer token; the status and the parsed body.
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& token,
                            const std::optional<Json>& body = std::nullopt) {
    return test::call(server_->port(), method, path, token, body);
  }
  // Holds the state mutex while adding, as every direct state change in these tests does. The
  // random password means no test can sign in as this admin.
  void add_admin(const std::string& email) {
    std::lock_guard lk(server_->state().mu);
    Account a;
    a.email = email;
    a.role = "admin";
    server_->state().add_account(std::move(a), random_secret());
  }

  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<httplib::Client> http_;
  std::string admin_pw_, client_pw_, admin_, client_;
};

// One request to try. body is empty for routes that take none.
struct Route {
  const char* method;
  const char* path;
  std::optional<Json> body;
};

std::vector<Route> admin_routes() {
  return {{"GET", "/v1/admin/overview", {}},
          {"GET", "/v1/admin/users", {}},
          {"POST", "/v1/admin/users", Json{{"email", "x@client.test"}}},
          {"PATCH", "/v1/admin/users/u2", Json{{"paid", false}}},
          {"DELETE", "/v1/admin/users/u2", {}},
          {"POST", "/v1/admin/users/u2/reset-password", Json::object()},
          {"POST", "/v1/admin/users/u2/send-setup", Json::object()},
          {"POST", "/v1/admin/users/u2/send-reset", Json::object()},
          {"POST", "/v1/admin/users/u2/sign-out", Json::object()},
          {"GET", "/v1/admin/users/u2/devices", {}},
          {"DELETE", "/v1/admin/users/u2/devices/1", {}},
          {"GET", "/v1/admin/research?limit=150", {}},
          {"GET", "/v1/admin/qa?limit=150&user=u2", {}},
          {"POST", "/v1/admin/email/test", Json{{"to", ""}}},
          {"PUT", "/v1/admin/settings", Json{{"allow_own_keys", true}}}};
}

TEST_F(AdminGuard, EveryAdminRouteRefusesAnyRoleButExactlyAdmin) {
  // An account whose role differs from "admin" only in letter case.
  const std::string capital = "capital@example.test";
  {
    std::lock_guard lk(server_->state().mu);
    Account a;
    a.email = capital;
    a.role = "Admin";  // not the admin role: the comparison is exact
    server_->state().add_account(std::move(a), client_pw_);
  }
  const std::string capital_token = login(capital, client_pw_);
  ASSERT_FALSE(capital_token.empty());
  // Both the plain client and the capitalised role are refused on every route.
  for (const std::string& token : {client_, capital_token}) {
    for (const Route& r : admin_routes()) {
      auto [status, body] = call(r.method, r.path, token, r.body);
      // 403 with "Admins only." is the refusal that must leave the caller signed in, as the /v1/me
      // check afterwards shows.
      EXPECT_EQ(status, 403) << r.method << " " << r.path;
      EXPECT_EQ(body.value("error", ""), "Admins only.") << r.path;
    }
  }
  // Nothing changed, and the client is still signed in.
  EXPECT_EQ(call("GET", "/v1/me", client_).first, 200);
  std::lock_guard lk(server_->state().mu);
  // u2 still being found and paid shows that both the PATCH and the DELETE were refused. The other
  // two checks cover the settings change and the user creation.
  EXPECT_TRUE(server_->state().find_account("u2")->paid);
  EXPECT_FALSE(server_->state().allow_own_keys);
  EXPECT_FALSE(server_->state().find_by_email("x@client.test"));
}

TEST_F(AdminGuard, StoredReportsAreTheirOwnersOrAnAdmins) {
  // async is false, so the report exists by the time the reply comes back with its id.
  auto [qa_status, qa] = call("POST", "/v1/qa", client_, Json{{"video_id", "abcdefghijk"}, {"async", false}});
  ASSERT_EQ(qa_status, 200);
  auto [rs_status, rs] = call("POST", "/v1/research", client_, Json{{"query", "cats"}, {"country", "US"}});
  ASSERT_EQ(rs_status, 200);
  const std::string qa_path = "/v1/qa/" + std::to_string(qa["report"]["id"].get<int64_t>());
  const std::string rs_path = "/v1/research/" + std::to_string(rs["report"]["id"].get<int64_t>());

  std::string other;
  {
    std::lock_guard lk(server_->state().mu);
    Account a;
    a.email = "other@example.test";
    // A second non-admin account, to show that a report is refused to anyone but its owner and an
    // admin.
    server_->state().add_account(std::move(a), client_pw_);
  }
  other = login("other@example.test", client_pw_);
  struct Case {
    const std::string* token;
    int status;
  } cases[] = {{&client_, 200}, {&admin_, 200}, {&other, 404}};
  for (const Case& c : cases)
    for (const std::string& path : {qa_path, rs_path}) EXPECT_EQ(call("GET", path, *c.token).first, c.status) << path;
}

TEST_F(AdminGuard, AnAdminKeepsTheirOwnAccountAndTheLastAdminStays) {
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    std::optional<Json> body;
    // Self-changes default to 409 with any non-empty text. The two session-ending ones expect 400
    // and an exact message.
    int status = 409;
    const char* message = nullptr;  // when a particular text is expected
  };
  const std::vector<Case> refused = {
      {"suspend yourself", "PATCH", "/v1/admin/users/u1", Json{{"status", "suspended"}}},
      {"demote yourself", "PATCH", "/v1/admin/users/u1", Json{{"role", "user"}}},
      {"delete yourself", "DELETE", "/v1/admin/users/u1", {}},
      // Either would end the caller's own session and lock them out.
      {"reset your own password", "POST", "/v1/admin/users/u1/reset-password", Json::object(), 400,
       "Change your own password in Settings."},
      {"sign yourself out everywhere", "POST", "/v1/admin/users/u1/sign-out", Json::object(), 400,
       "To sign this computer out, use Sign Out; to sign out your other computers, change your password in "
       "Settings."},
  };
  for (const Case& c : refused) {
    auto [status, body] = call(c.method, c.path, admin_, c.body);
    EXPECT_EQ(status, c.status) << c.what;
    const std::string message = body.value("error", "");
    EXPECT_FALSE(message.empty()) << c.what;
    if (c.message) {
      EXPECT_EQ(message, c.message) << c.what;
    }
    // No refusal mentions "suspended", the word the test below treats as a sign-out signal
    // together with 403.
    EXPECT_EQ(message.find("suspended"), std::string::npos) << c.what;
  }
  // The caller is still signed in with the password they had.
  EXPECT_EQ(call("GET", "/v1/me", admin_).first, 200);
  // The password the admin signed in with still works, so no refused step reset it.
  EXPECT_FALSE(login("admin@example.test", admin_pw_).empty());

  // A second admin may be demoted, suspended or deleted while another stays.
  add_admin("second@example.test");
  EXPECT_EQ(call("PATCH", "/v1/admin/users/u3", admin_, Json{{"status", "suspended"}}).first, 200);
  // One PATCH can reactivate and demote together.
  EXPECT_EQ(call("PATCH", "/v1/admin/users/u3", admin_, Json{{"status", "active"}, {"role", "user"}}).first, 200);
  EXPECT_EQ(call("DELETE", "/v1/admin/users/u3", admin_).first, 200);

  // Alone again: the caller is the last admin and stays one.
  EXPECT_EQ(call("PATCH", "/v1/admin/users/u1", admin_, Json{{"role", "user"}}).first, 409);
  std::lock_guard lk(server_->state().mu);
  EXPECT_EQ(server_->state().find_account("u1")->role, "admin");
  EXPECT_EQ(server_->state().find_account("u1")->status, "active");
}

// A limit is a signed 64-bit number: one beyond it (2^64 - 1 would read as -1, unlimited)
// is refused and the stored limits stay as they were; -1 and the largest pass.
TEST_F(AdminGuard, LimitsBeyondSixtyFourBitsAreRefused) {
  const char* caps[] = {"max_devices", "daily_search_cap", "monthly_qa_cap"};
  for (const char* cap : caps) {
    // 2^64 - 1 and 2^63 are both above INT64_MAX, and -2 is below -1, the smallest allowed value.
    for (const char* number : {"18446744073709551615", "9223372036854775808", "-2"}) {
      httplib::Request req;
      req.method = "PATCH";
      req.path = "/v1/admin/users/u2";
      req.set_header("Authorization", "Bearer " + admin_);
      req.set_header("Content-Type", "application/json");
      // The number is written into the text directly so the server parses exactly these digits.
      // The doubled braces print as single ones, giving for example
      // {"max_devices":18446744073709551615}.
      req.body = fmt::format(R"({{"{}":{}}})", cap, number);
      auto r = http_->send(req);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400) << cap << " " << number;
      EXPECT_EQ(Json::parse(r->body).value("error", ""),
                fmt::format("{} is -1 (unlimited), 0 (the server's default) or a limit.", cap));
    }
  }
  {
    std::lock_guard lk(server_->state().mu);
    const Account* a = server_->state().find_account("u2");
    // Both values are still 0 after all nine refusals.
    EXPECT_EQ(a->max_devices, 0);
    EXPECT_EQ(a->daily_search_cap, 0);
  }
  // The largest signed value and -1 are both accepted and stored exactly.
  EXPECT_EQ(call("PATCH", "/v1/admin/users/u2", admin_, Json{{"max_devices", INT64_MAX}}).first, 200);
  EXPECT_EQ(call("PATCH", "/v1/admin/users/u2", admin_, Json{{"daily_search_cap", -1}}).first, 200);
  std::lock_guard lk(server_->state().mu);
  EXPECT_EQ(server_->state().find_account("u2")->max_devices, INT64_MAX);
  EXPECT_EQ(server_->state().find_account("u2")->daily_search_cap, -1);
}

// Each case is a mistake about the target, the input or the admin's own account. None of them may
// answer with 401, 402, or a 403 that mentions "suspended".
TEST_F(AdminGuard, RefusalsAboutAClientNeverSignTheAdminOut) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    std::optional<Json> body;
  } cases[] = {
      {"unknown client", "POST", "/v1/admin/users/u404/sign-out", Json::object()},
      {"unknown computer", "DELETE", "/v1/admin/users/u2/devices/999", {}},
      {"bad status", "PATCH", "/v1/admin/users/u2", Json{{"status", "gone"}}},
      {"taken e-mail", "POST", "/v1/admin/users", Json{{"email", "client@example.test"}}},
      {"no e-mail set up", "POST", "/v1/admin/users/u2/send-reset", Json::object()},
      {"suspend yourself", "PATCH", "/v1/admin/users/u1", Json{{"status", "suspended"}}},
      {"not JSON", "PUT", "/v1/admin/settings", Json::array()},
  };
  for (const Case& c : cases) {
    auto [status, body] = call(c.method, c.path, admin_, c.body);
    EXPECT_GE(status, 400) << c.what;
    EXPECT_NE(status, 401) << c.what;
    EXPECT_NE(status, 402) << c.what;
    EXPECT_FALSE(status == 403 && body.value("error", "").find("suspended") != std::string::npos) << c.what;
  }
  // The admin is still signed in after all of the errors.
  EXPECT_EQ(call("GET", "/v1/me", admin_).first, 200);
}

// An escaped "/" stays within its segment: the id it is part of names no client, on every
// route about one, and nothing changes.
TEST_F(AdminGuard, AnIdWithAnEscapedSlashNamesNoClient) {
  // An escaped slash must not be split into a new path segment. If it were, u2%2Fdevices%2F1 would
  // reach a device route and u2%2f..%2fu2 could resolve to u2; here both name no client.
  const Route cases[] = {
      {"GET", "/v1/admin/users/a%2Fb/devices", {}},
      {"PATCH", "/v1/admin/users/a%2Fb", Json{{"paid", false}}},
      {"PATCH", "/v1/admin/users/u2%2F", Json{{"paid", false}}},
      {"DELETE", "/v1/admin/users/u2%2Fdevices%2F1", {}},
      {"DELETE", "/v1/admin/users/u2%2f..%2fu2", {}},
      {"POST", "/v1/admin/users/a%2Fb/sign-out", Json::object()},
  };
  for (const Route& r : cases) {
    auto [status, body] = call(r.method, r.path, admin_, r.body);
    EXPECT_EQ(status, 404) << r.method << " " << r.path;
    EXPECT_EQ(body.value("error", ""), "Client not found.") << r.method << " " << r.path;
  }
  // The client is still signed in, exists and is still paid, so no case reached u2.
  EXPECT_EQ(call("GET", "/v1/me", client_).first, 200);
  std::lock_guard lk(server_->state().mu);
  ASSERT_TRUE(server_->state().find_account("u2"));
  EXPECT_TRUE(server_->state().find_account("u2")->paid);
}

// Every member name at any depth of a JSON value.
void member_names(const Json& v, std::set<std::string>& out) {
  // Objects add each key and recurse into its value, arrays recurse into each element, and other
  // values add nothing.
  if (v.is_object()) {
    for (auto& [k, x] : v.items()) {
      out.insert(k);
      member_names(x, out);
    }
  } else if (v.is_array()) {
    for (auto& x : v) member_names(x, out);
  }
}

TEST_F(AdminGuard, NoReplyButTheOneThatMadeItCarriesATemporaryPasswordOrAKey) {
  auto [created_status, created] = call("POST", "/v1/admin/users", admin_, Json{{"email", "new@client.test"}});
  ASSERT_EQ(created_status, 200);
  ASSERT_TRUE(created["temp_password"].is_string());
  // The one reply allowed to carry the temporary password is this creation reply.
  const std::string temp = created["temp_password"];
  {
    std::lock_guard lk(server_->state().mu);
    Account* c = server_->state().find_account("u2");
    // Secrets are stored on u2 under the lock, so the routes below could leak them if they ever
    // serialised those fields.
    c->own_key = "sk_" + random_secret();
    c->own_key_enabled = true;
    c->dfs_login = "dfs@client.test";
    c->dfs_password = random_secret();
  }
  const std::string key = [&] {
    std::lock_guard lk(server_->state().mu);
    return server_->state().find_account("u2")->own_key;
  }();
  // The list includes u3's devices, since u3 is the account just created.
  for (const Route& r : std::vector<Route>{{"GET", "/v1/admin/overview", {}},
                                           {"GET", "/v1/admin/users", {}},
                                           {"GET", "/v1/admin/users/u3/devices", {}},
                                           {"PATCH", "/v1/admin/users/u2", Json{{"paid", true}}},
                                           {"GET", "/v1/admin/qa?limit=150", {}},
                                           {"GET", "/v1/admin/research?limit=150", {}}}) {
    auto [status, body] = call(r.method, r.path, admin_, r.body);
    ASSERT_EQ(status, 200) << r.path;
    const std::string text = body.dump();
    EXPECT_EQ(text.find(temp), std::string::npos) << r.path;  // the value itself stays out of the message
    EXPECT_EQ(text.find(key), std::string::npos) << r.path;
    std::set<std::string> names;
    member_names(body, names);
    // Checking names as well as values catches a secret field whose value the test does not know,
    // such as dfs_password.
    for (const char* secret_member : {"password", "temp_password", "own_key", "key", "dfs_password", "token"})
      EXPECT_FALSE(names.count(secret_member)) << r.path << " has " << secret_member;
  }
}

// Deleting a client takes their QA reports and research runs with them, as the
// confirmation says; other clients' stay.
TEST_F(AdminGuard, DeletingAClientTakesTheirReportsWithThem) {
  // Restarts with 60 demo clients, replacing the server made by SetUp.
  start(60);
  std::string victim;
  size_t qa_total = 0, research_total = 0, qa_theirs = 0, research_theirs = 0;
  {
    std::lock_guard lk(server_->state().mu);
    auto& st = server_->state();
    // Picks the first QA report owner who also has at least one research run.
    st.qa_reports.for_each([&](const auto& r) {
      if (victim.empty() && st.research.count_of(r.account_id) > 0) victim = r.account_id;
    });
    ASSERT_FALSE(victim.empty()) << "no demo client has both a QA report and a research run";
    qa_total = st.qa_reports.size();
    research_total = st.research.size();
    // Counts the victim's entries in each store so the exact drop can be checked later.
    st.qa_reports.for_each([&](const auto& r) { qa_theirs += r.account_id == victim; });
    st.research.for_each([&](const auto& r) { research_theirs += r.account_id == victim; });
  }
  // The victim's reports are visible before the deletion, so their absence afterwards means
  // something.
  EXPECT_FALSE(call("GET", "/v1/admin/qa?limit=150&user=" + victim, admin_).second["reports"].empty());
  ASSERT_EQ(call("DELETE", "/v1/admin/users/" + victim, admin_).first, 200);
  EXPECT_TRUE(call("GET", "/v1/admin/qa?limit=150&user=" + victim, admin_).second["reports"].empty());
  EXPECT_TRUE(call("GET", "/v1/admin/research?limit=150&user=" + victim, admin_).second["reports"].empty());
  std::lock_guard lk(server_->state().mu);
  // The totals drop by exactly the victim's counts, so other clients' reports stay.
  EXPECT_EQ(server_->state().qa_reports.size(), qa_total - qa_theirs);
  EXPECT_EQ(server_->state().research.size(), research_total - research_theirs);
}

// The sessions kept by token and by account agree through every change: each account's
// computers are what a scan of all sessions finds.
TEST(SessionTable, EveryAccountsComputersMatchAScan) {
  // A std::map keyed by token is the model that SessionTable must agree with after every step.
  SessionTable table;
  std::map<std::string, Session> plain;
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run repeats the same 3000 steps. The
  // higher bits are taken before the modulo.
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    // Seven accounts and forty tokens, so tokens are reused often and a token can move from one
    // account to another.
    const std::string account = "u" + std::to_string(next(7));
    const std::string token = "t" + std::to_string(next(40));
    switch (next(4)) {
      case 0:
      case 1: {
        Session s;
        s.token = token;
        s.account_id = account;
        s.device = next(1000);
        table.add(s);
        // Adding an existing token replaces it in the model, so the table must drop the old
        // account's entry as well.
        plain[token] = s;
        break;
      }
      case 2:
        // erase reports whether anything was removed, matching the model's count of 0 or 1.
        EXPECT_EQ(table.erase(token), plain.erase(token) == 1);
        break;
      default: {
        const int64_t device = next(1000);
        auto pick = [&](const Session& s) { return s.device < device; };
        // Removes the account's sessions whose device is below the threshold. erase_of must return
        // the same count.
        const size_t n = std::erase_if(plain, [&](const auto& kv) { return kv.second.account_id == account && pick(kv.second); });
        EXPECT_EQ(table.erase_of(account, pick), n);
      }
    }
    ASSERT_EQ(table.size(), plain.size());
    for (int a = 0; a < 7; ++a) {
      const std::string id = "u" + std::to_string(a);
      std::vector<std::string> expected, got;
      // The model is a map, so its tokens come out sorted, and the table's tokens are sorted to
      // match.
      for (const auto& [t, s] : plain)
        if (s.account_id == id) expected.push_back(t);
      for (const Session* s : table.of(id)) got.push_back(s->token);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << "step " << step;
      ASSERT_EQ(table.count_of(id), expected.size());
    }
  }
}

TEST(AdminSeed, DemoClientsFillThePanelAndCannotSignIn) {
  ServerOptions o = test::test_options();
  o.demo_clients = 300;
  StandInServer srv(o);
  ASSERT_TRUE(srv.start());
  httplib::Client http("127.0.0.1", srv.port());
  auto login = http.Post("/v1/auth/login", Json{{"email", "admin@example.test"}, {"password", o.admin_password}}.dump(),
                         "application/json");
  ASSERT_TRUE(login && login->status == 200);
  const httplib::Headers auth{{"Authorization", "Bearer " + Json::parse(login->body)["token"].get<std::string>()}};
  auto users = http.Get("/v1/admin/users", auth);
  ASSERT_TRUE(users && users->status == 200);
  const Json list = Json::parse(users->body)["users"];
  // The list holds the admin, the fixture client and the 300 demo clients, 302 in all, each with a
  // different e-mail address.
  ASSERT_EQ(list.size(), 302u);
  size_t with_computers = 0, suspended = 0, with_notes = 0;
  std::set<std::string> emails;
  for (const Json& u : list) {
    emails.insert(u["email"]);
    with_computers += u["devices"].get<int64_t>() > 0;
    suspended += u["status"] == "suspended";
    with_notes += !u["notes"].get<std::string>().empty();
  }
  EXPECT_EQ(emails.size(), 302u);
  // The seeded clients must vary enough in devices, suspensions and notes to fill the panel.
  EXPECT_GT(with_computers, 50u);
  EXPECT_GT(suspended, 5u);
  EXPECT_GT(with_notes, 30u);
  auto qa = http.Get("/v1/admin/qa?limit=150", auth);
  auto research = http.Get("/v1/admin/research?limit=150", auth);
  ASSERT_TRUE(qa && research);
  EXPECT_GT(Json::parse(qa->body)["reports"].size(), 50u);
  EXPECT_GT(Json::parse(research->body)["reports"].size(), 20u);
  // A listed report fetched whole carries its picture, the one its video always gets.
  const Json listed = Json::parse(qa->body)["reports"][7];
  // The list leaves the screenshot out, and the single-report fetch adds it.
  EXPECT_FALSE(listed.contains("screenshot"));
  auto whole = http.Get("/v1/qa/" + std::to_string(listed["id"].get<int64_t>()), auth);
  ASSERT_TRUE(whole && whole->status == 200);
  const Json report = Json::parse(whole->body)["report"];
  EXPECT_TRUE(report["has_screenshot"].get<bool>());
  // The picture is exactly the one derived from the report's video id.
  EXPECT_EQ(report.value("screenshot", ""), fake_screenshot_base64(listed["video_id"].get<std::string>()));
  auto overview = http.Get("/v1/admin/overview", auth);
  ASSERT_TRUE(overview);
  // The overview counts 301 users, one fewer than the list's 302.
  EXPECT_EQ(Json::parse(overview->body)["users"], 301);
  // No demo client has a password to sign in with.
  for (const char* password : {"", "password", "demo"}) {
    // Common guesses, including an empty password, all fail for a demo client.
    auto demo = http.Post("/v1/auth/login", Json{{"email", list[5]["email"]}, {"password", password}}.dump(),
                          "application/json");
    ASSERT_TRUE(demo);
    EXPECT_NE(demo->status, 200);
  }
  srv.stop();
}

// The client list is written straight as text: it reads as the same JSON, byte for byte, as
// the clients put in a tree and printed, whatever their texts hold.
TEST(AdminSeed, TheClientListTextIsTheClientsJson) {
  ServerState st;
  std::lock_guard lk(st.mu);
  // Forty seeded clients, plus the odd ones below, whose names and notes hold quotes, backslashes,
  // control bytes, non-ASCII text, broken UTF-8 and empty strings.
  seed_demo_clients(st, 40);
  const struct {
    const char* name;
    const char* notes;
  } odd[] = {{"Quote \" and back\\slash", "tab\there\nnew line\r\b\f"},
             {"Control \x01\x1f\x7f", ""},
             {"Zo\u00eb M\u00fcller \u4e2d\u6587", "emoji \U0001F600"},
             {"Broken \xc3\x28 UTF-8 \xff", "half \xe2\x82"},
             {"", ""}};
  for (const auto& o : odd) {
    Account a;
    a.email = std::string("odd") + std::to_string(st.accounts.size()) + "@client.test";
    a.name = o.name;
    a.notes = o.notes;
    a.paid_until = "2030-01-02";
    a.last_login_at = "2026-01-01T00:00:00Z";
    st.add_account(std::move(a), random_secret());
  }
  Json tree = {{"users", Json::array()}};
  std::vector<const Account*> order;
  for (const auto& [id, a] : st.accounts) order.push_back(&a);
  // Sorting by id length and then by id puts u2 before u10, the order the text must follow.
  std::sort(order.begin(), order.end(), [](const Account* x, const Account* y) {
    return std::make_pair(x->id.size(), x->id) < std::make_pair(y->id.size(), y->id);
  });
  for (const Account* a : order) tree["users"].push_back(admin_user_json(st, *a));
  // A compact dump that replaces invalid UTF-8 is the reference, and the handwritten text must
  // equal it byte for byte.
  EXPECT_EQ(admin_users_text(st), tree.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace vm::server
