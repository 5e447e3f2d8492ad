// Every server call through the real client against the stand-in: what goes on the wire
// (method, path with query, body) and what comes back as a record.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "cloud/api.h"
#include "fake.h"
#include "stand_in.h"

namespace vm {
namespace {

// Keeps only the outcome of a result of any type. This lets calls returning different types share
// one table of CloudResult<Unit> functions.
template <class T>
CloudResult<Unit> as_unit(CloudResult<T> r) {
  if (r.ok()) return Unit{};
  return Err{std::move(r.error())};
}

using testing::header_of;

class Api : public testing::StandInTest {
 protected:
  // Signs in the client (u2) through the base fixture and keeps that connection. It then signs the
  // admin in with an empty token and clears the recorded requests, so last_request and
  // request_count see only the test's own calls.
  void SetUp() override {
    StandInTest::SetUp();
    sign_in();
    client_ = conn_;
    auto me = api_sign_in(CloudConn{conn_.base_url, ""}, "admin@example.test", admin_password_);
    ASSERT_TRUE(me.ok()) << me.error().message;
    // If the sign-in reply had no token, the admin connection would carry an empty one.
    admin_ = CloudConn{conn_.base_url, me->token.value_or("")};
    server_->clear_recorded();
  }

  // The last request: its method, path (with query) and body ("" for none).
  void expect_wire(const char* method, const std::string& path, const std::string& body,
                   const CloudConn* as = nullptr) {
    // Checks the most recent recorded request only, so it must follow the call it describes with
    // no other request in between.
    auto r = last_request();
    EXPECT_EQ(r.method, method) << path;
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.body, body) << path;
    EXPECT_EQ(header_of(r, "Content-Type"), body.empty() ? "<none>" : "application/json") << path;
    // Authorization is checked only when a connection is passed in. Calls made without a session
    // are checked for the header's absence separately.
    if (as) {
      EXPECT_EQ(header_of(r, "Authorization"), "Bearer " + as->token) << path;
    }
  }

  // Counts every request recorded since SetUp cleared the log.
  size_t request_count() { return server_->recorded().size(); }

  // The client account u2, signed in during SetUp.
  CloudConn client_;
  // The admin account u1, with the token from its own sign-in.
  CloudConn admin_;
};

// ---- Sign-in and account ----

TEST_F(Api, SignInForgotMeChangePasswordSignOut) {
  // A stale token in the connection never goes out with the sign-in.
  auto me = api_sign_in(CloudConn{conn_.base_url, "stale-token"}, "  client@example.test\t",
                        client_password_);
  // The address had spaces and a tab around it. The body below shows it trimmed, and the password
  // sent as given.
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_EQ(me->user.email, "client@example.test");
  EXPECT_EQ(me->user.role, "user");
  ASSERT_TRUE(me->token.has_value());
  expect_wire("POST", "/v1/auth/login",
              R"({"email":"client@example.test","password":")" + client_password_ + R"("})");
  // The connection held a token, yet the sign-in goes out with no Authorization header.
  EXPECT_EQ(header_of(last_request(), "Authorization"), "<none>");
  CloudConn conn{conn_.base_url, *me->token};

  // The forgot-password call trims its address too and is also sent without a token. The returned
  // text is the server's message.
  auto forgot = api_forgot_password(conn, " someone@example.test ");
  ASSERT_TRUE(forgot.ok()) << forgot.error().message;
  EXPECT_EQ(*forgot, "If that email has an account, a reset link is on its way.");
  expect_wire("POST", "/v1/auth/password/forgot", R"({"email":"someone@example.test"})");
  EXPECT_EQ(header_of(last_request(), "Authorization"), "<none>");

  auto again = api_me(conn);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->user.email, "client@example.test");
  // Only sign-in replies carry a token, so /v1/me returns the user without one.
  EXPECT_FALSE(again->token.has_value());
  expect_wire("GET", "/v1/me", "", &conn);

  std::string next = testing::random_secret();
  // A password change returns a new token, which replaces the old one in the connection. The body
  // names the current password first, then the next.
  auto token = api_change_password(conn, client_password_, next);
  ASSERT_TRUE(token.ok()) << token.error().message;
  EXPECT_FALSE(token->empty());
  expect_wire("POST", "/v1/me/password",
              R"({"current":")" + client_password_ + R"(","next":")" + next + R"("})", &conn);
  conn.token = *token;

  // Sign-out posts an empty object with the token it ends. Afterwards /v1/me fails with
  // `unauthorized` set.
  ASSERT_TRUE(api_sign_out(conn).ok());
  expect_wire("POST", "/v1/auth/logout", "{}", &conn);  // carries the token it ends
  auto after = api_me(conn);
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(after.error().unauthorized);
}

// ---- Own API keys ----

TEST_F(Api, OwnScrapelessKeyIsStoredAndShownOnlyMasked) {
  // Own keys are refused until the admin setting allows them.
  ASSERT_TRUE(api_admin_save_settings(admin_, true).ok());
  const std::string key = "sk_" + testing::random_secret();

  // The key is sent trimmed.
  ASSERT_TRUE(api_save_own_key(client_, "  " + key + "  ").ok());
  expect_wire("PUT", "/v1/me/key", R"({"key":")" + key + R"("})", &client_);
  auto me = api_me(client_);
  ASSERT_TRUE(me.ok() && me->own_key.has_value());
  EXPECT_TRUE(me->own_key->set);
  EXPECT_TRUE(me->own_key->active);
  // Only the key's last four characters come back.
  EXPECT_EQ(me->own_key->last4, key.substr(key.size() - 4));
  auto raw = cloud_request_json(client_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_TRUE(raw.ok());
  // The raw /v1/me reply must not contain the whole key anywhere, whatever member it might sit in.
  EXPECT_EQ(raw->dump().find(key), std::string::npos);  // shown back only masked
  // The server-side account does hold the whole key. value_or makes a missing account fail the
  // comparison instead of throwing.
  EXPECT_EQ(account("u2").value_or(testing::AccountView{}).own_key, key);

  // Disabling keeps the key stored but turns `active` off.
  ASSERT_TRUE(api_set_own_key_enabled(client_, false).ok());
  expect_wire("PATCH", "/v1/me/key", R"({"enabled":false})", &client_);
  EXPECT_FALSE(api_me(client_)->own_key->active);

  ASSERT_TRUE(api_test_own_key(client_).ok());
  expect_wire("POST", "/v1/me/key/test", "{}", &client_);

  // Removal is a DELETE without a body. After it, `own_key` is gone and testing the key fails with
  // 400.
  ASSERT_TRUE(api_remove_own_key(client_).ok());
  expect_wire("DELETE", "/v1/me/key", "", &client_);
  EXPECT_FALSE(api_me(client_)->own_key.has_value());

  auto test = api_test_own_key(client_);
  ASSERT_FALSE(test.ok());
  EXPECT_EQ(test.error().status, 400);
}

TEST_F(Api, OwnDataForSeoLoginGivesABalance) {
  ASSERT_TRUE(api_admin_save_settings(admin_, true).ok());
  const std::string password = testing::random_secret();
  // Login and password are both trimmed before sending. The reply is a balance, which must be
  // positive for a working login.
  auto saved = api_save_dfs_login(client_, " research@client.test ", " " + password + " ");
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  expect_wire("PUT", "/v1/me/keys/dataforseo",
              R"({"login":"research@client.test","password":")" + password + R"("})", &client_);
  EXPECT_GT(*saved, 0.0);

  auto tested = api_test_dfs_login(client_);
  ASSERT_TRUE(tested.ok());
  // Testing the stored login gives back the same balance it was saved with.
  EXPECT_DOUBLE_EQ(*tested, *saved);  // the same login, the same balance
  expect_wire("POST", "/v1/me/keys/dataforseo/test", "{}", &client_);

  auto me = api_me(client_);
  ASSERT_TRUE(me->own_dfs_key.has_value());
  EXPECT_TRUE(me->own_dfs_key->active);
  // The login hint shown back must not contain the login's domain.
  EXPECT_EQ(me->own_dfs_key->login_hint.find("client.test"), std::string::npos);

  // The enable switch and removal follow the same PATCH and DELETE pattern as the own key.
  ASSERT_TRUE(api_set_dfs_login_enabled(client_, false).ok());
  expect_wire("PATCH", "/v1/me/keys/dataforseo", R"({"enabled":false})", &client_);
  ASSERT_TRUE(api_remove_dfs_login(client_).ok());
  expect_wire("DELETE", "/v1/me/keys/dataforseo", "", &client_);
  EXPECT_FALSE(api_me(client_)->own_dfs_key.has_value());
}

// A policy refusal is 403 without `unauthorized` and without the word "suspended", so the program
// does not sign its user out.
TEST_F(Api, OwnKeysRefusedByPolicyWithoutSigningOut) {
  // The server setting is off by default; the refusal must not read as a suspension.
  auto r = api_save_own_key(client_, "sk_0123456789abcdef");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(r.error().message.find("suspended"), std::string::npos);
  EXPECT_FALSE(r.error().unauthorized);
}

// ---- Research ----

TEST_F(Api, CompetitorResearchIsMadeFromTheQueryAndStored) {
  // Takes the video id the server places at index 4 of the results for this query.
  std::string target = testing::stand_in_video_id("home espresso", 4);
  // Query, country, depth 40, deep, and the video to find.
  ResearchRequest order{"home espresso", "GB", 40, true, target};
  auto first = api_research(client_, order);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Body keys go out in ascending order: country, deep, depth, query, target.
  expect_wire("POST", "/v1/research",
              R"({"country":"GB","deep":true,"depth":40,"query":"home espresso","target":")" +
                  target + R"("})",
              &client_);
  const ResearchReport& r = *first;
  EXPECT_GT(r.id, 0);
  EXPECT_EQ(r.query, "home espresso");
  EXPECT_EQ(r.country, "GB");
  EXPECT_EQ(r.location, "United Kingdom");
  EXPECT_EQ(r.depth, 40);
  EXPECT_TRUE(r.deep);
  // One video per requested depth.
  ASSERT_EQ(r.videos.size(), 40u);
  EXPECT_EQ(r.stats.results, 40);
  EXPECT_EQ(r.user_email, "client@example.test");
  EXPECT_FALSE(r.created_at.empty());
  EXPECT_EQ(r.target_video_id, target);
  // Index 4 is the fifth organic video, so its rank is 5, or 6 with an advertisement ahead of it.
  ASSERT_GE(r.target_rank, 5);  // fifth organic video: rank 5, or 6 behind an advertisement
  // Ranks start at 1, so the target's entry is at rank - 1.
  EXPECT_TRUE(r.videos[r.target_rank - 1].is_target);
  for (size_t i = 0; i < r.videos.size(); ++i) EXPECT_EQ(r.videos[i].rank, i + 1);
  EXPECT_EQ(r.youtube_trend.size(), 12u);
  EXPECT_FALSE(r.insights.empty());
  EXPECT_LE(r.stats.top_channels.size(), 5u);

  // The same query gives the same figures; only the run's own id and time differ.
  auto second = api_research(client_, order);
  ASSERT_TRUE(second.ok());
  ResearchReport same = *second;
  EXPECT_NE(same.id, r.id);
  same.id = r.id;
  same.created_at = r.created_at;
  EXPECT_EQ(same, r);

  // Fetching by id gives back the stored report unchanged.
  auto fetched = api_research_report(client_, r.id);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  expect_wire("GET", "/v1/research/" + std::to_string(r.id), "", &client_);
  EXPECT_EQ(*fetched, r);

  // The history request asks for at most 100 items and lists the newest run first. Both runs count
  // toward the day's usage.
  auto history = api_research_history(client_);
  ASSERT_TRUE(history.ok()) << history.error().message;
  expect_wire("GET", "/v1/research?limit=100", "", &client_);
  ASSERT_EQ(history->items.size(), 2u);
  EXPECT_EQ(history->items[0].id, second->id);  // newest first
  EXPECT_EQ(api_me(client_)->usage.research_today, 2);
}

TEST_F(Api, KeywordVolumesAndIdeas) {
  // Two keywords, a seed with spaces around it, a country, and a limit of 100 ideas.
  KeywordResearchRequest order{{"latte art", "milk frother"}, "  espresso  ", "US", 100};
  auto k = api_keyword_research(client_, order);
  ASSERT_TRUE(k.ok()) << k.error().message;
  // The seed is trimmed, and the keywords keep their order in the array.
  expect_wire("POST", "/v1/research/keywords",
              R"({"country":"US","keywords":["latte art","milk frother"],"limit":100,"seed":"espresso"})",
              &client_);
  ASSERT_EQ(k->volumes.size(), 2u);
  EXPECT_EQ(k->volumes[0].keyword, "latte art");
  EXPECT_EQ(k->volumes[0].monthly.size(), 12u);
  EXPECT_FALSE(k->ideas.empty());
  EXPECT_LE(k->ideas.size(), 100u);
  // Ideas come sorted by search volume, highest first.
  for (size_t i = 1; i < k->ideas.size(); ++i)
    EXPECT_GE(k->ideas[i - 1].search_volume, k->ideas[i].search_volume);
  EXPECT_EQ(k->location, "United States");
  EXPECT_FALSE(k->warning.has_value());

  // Volumes are a keyword's own: asked again, alone, they come back the same.
  auto alone = api_keyword_research(client_, KeywordResearchRequest{{"latte art"}, "", "US", 100});
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->volumes.at(0), k->volumes[0]);
  EXPECT_TRUE(alone->ideas.empty());
}

TEST_F(Api, ResearchRefusalsCarryTheServersText) {
  // A query of spaces counts as empty, and the server's own refusal text comes back as the error
  // message.
  auto empty = api_research(client_, ResearchRequest{"   ", "US", 20, false, ""});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().status, 400);
  EXPECT_EQ(empty.error().message, "Enter a YouTube search to research.");
  // A search too long is told its limit, not that it is missing; the limit counts
  // characters, so 200 of two bytes each still go.
  auto too_long = api_research(client_, ResearchRequest{std::string(250, 'a'), "US", 20, false, ""});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().status, 400);
  EXPECT_EQ(too_long.error().message, "A research search can be at most 200 characters long.");
  std::string wide;
  // 200 'é' characters are 400 bytes, yet the run goes through, because the 200 limit counts
  // characters.
  for (int i = 0; i < 200; ++i) wide += "é";
  EXPECT_TRUE(api_research(client_, ResearchRequest{wide, "US", 20, false, ""}).ok());

  // 501 keywords is one over the limit of 500.
  std::vector<std::string> many(501, "kw");
  auto too_many = api_keyword_research(client_, KeywordResearchRequest{many, "", "US", 100});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message, "Up to 500 keywords at a time.");

  // An unknown report id gives 404.
  auto missing = api_research_report(client_, 987654);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().status, 404);
}

// ---- QA reports ----

TEST_F(Api, QaReportByIdAndTheAdminsList) {
  // A QA run is started with a raw request and a synchronous flag, so the report exists once the
  // call returns.
  auto started = cloud_request_json(
      client_, HttpMethod::Post, "/v1/qa",
      nlohmann::json{{"video_id", "abcdefghijk"}, {"source", "youtube"}, {"async", false}}, 200);
  ASSERT_TRUE(started.ok()) << started.error().message;
  int64_t id = (*started)["report"]["id"];

  auto report = api_qa_report(client_, id);
  ASSERT_TRUE(report.ok()) << report.error().message;
  expect_wire("GET", "/v1/qa/" + std::to_string(id), "", &client_);
  EXPECT_EQ(report->id, id);
  EXPECT_EQ(report->video_id, "abcdefghijk");

  // An empty filter leaves `user` out of the query.
  auto all = api_admin_qa_reports(admin_, "");
  ASSERT_TRUE(all.ok()) << all.error().message;
  expect_wire("GET", "/v1/admin/qa?limit=150", "", &admin_);
  ASSERT_EQ(all->items.size(), 1u);
  EXPECT_EQ(all->items[0].id, id);
  EXPECT_EQ(all->items[0].user_email, "client@example.test");

  // Filtering by u2 finds the client's report; filtering by u1, the admin, finds none.
  auto mine = api_admin_qa_reports(admin_, "u2");
  ASSERT_TRUE(mine.ok());
  expect_wire("GET", "/v1/admin/qa?limit=150&user=u2", "", &admin_);
  EXPECT_EQ(mine->items.size(), 1u);
  auto others = api_admin_qa_reports(admin_, "u1");
  ASSERT_TRUE(others.ok());
  EXPECT_TRUE(others->items.empty());
}

// ---- Admin panel ----

TEST_F(Api, OverviewAndClientList) {
  auto o = api_admin_overview(admin_);
  ASSERT_TRUE(o.ok()) << o.error().message;
  expect_wire("GET", "/v1/admin/overview", "", &admin_);
  // The overview counts client accounts only, though the users list below also holds the admin.
  EXPECT_EQ(o->users, 1);  // client accounts only
  EXPECT_EQ(o->active, 1);
  EXPECT_EQ(o->paid, 1);
  EXPECT_TRUE(o->cloud_ready);
  EXPECT_FALSE(o->settings.allow_own_keys);

  auto users = api_admin_users(admin_);
  ASSERT_TRUE(users.ok()) << users.error().message;
  expect_wire("GET", "/v1/admin/users", "", &admin_);
  ASSERT_EQ(users->items.size(), 2u);
  // The admin account is listed first.
  EXPECT_EQ(users->items[0].role, "admin");
  const AdminUser& c = users->items[1];
  EXPECT_EQ(c.id, "u2");
  EXPECT_EQ(c.email, "client@example.test");
  EXPECT_EQ(c.status, "active");
  // The one device is the one SetUp's client sign-in registered.
  EXPECT_EQ(c.devices, 1);  // signed in by the fixture
  EXPECT_TRUE(c.created_at.has_value());
  EXPECT_TRUE(c.last_login_at.has_value());

  // Saving the setting sends the flag as a one-member object, and the overview reflects it.
  ASSERT_TRUE(api_admin_save_settings(admin_, true).ok());
  expect_wire("PUT", "/v1/admin/settings", R"({"allow_own_keys":true})", &admin_);
  EXPECT_TRUE(api_admin_overview(admin_)->settings.allow_own_keys);
}

TEST_F(Api, CreateClientWithATemporaryPassword) {
  // Only email, name, two limits and send_email are set. The blank plan becomes "standard" in the
  // payload.
  ClientForm form;
  form.email = " new@client.test ";
  form.name = "New Co";
  form.max_devices = 2;
  form.daily_qa_cap = -1;
  form.send_email = true;  // e-mail is not set up on the stand-in by default
  auto payload = admin_client_payload(form, true);
  auto created = api_admin_create_user(admin_, payload);
  ASSERT_TRUE(created.ok()) << created.error().message;
  // The body on the wire is exactly the payload's compact dump.
  expect_wire("POST", "/v1/admin/users", json::dump_compact(payload), &admin_);
  EXPECT_EQ(created->user.email, "new@client.test");
  EXPECT_EQ(created->user.plan, "standard");
  EXPECT_EQ(created->user.max_devices, 2);
  EXPECT_EQ(created->user.daily_qa_cap, -1);
  // Without a chosen password, the server makes a temporary one of at least 12 characters. E-mail
  // is off, so sending fails with the server's reason while the account is still created.
  ASSERT_TRUE(created->temp_password.has_value());
  EXPECT_GE(created->temp_password->size(), 12u);
  EXPECT_FALSE(created->email_sent);
  EXPECT_EQ(created->email_error, "E-mail is not set up on the server.");

  // The temporary password signs the new client in.
  auto me = api_sign_in(CloudConn{conn_.base_url, ""}, "new@client.test", *created->temp_password);
  ASSERT_TRUE(me.ok()) << me.error().message;

  // With a password of the admin's choosing, none is made up; e-mail now works.
  set_flags({.email_ready = true});
  form.email = "second@client.test";
  form.password = testing::random_secret();
  auto second = api_admin_create_user(admin_, admin_client_payload(form, true));
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_FALSE(second->temp_password.has_value());
  EXPECT_TRUE(second->email_sent);
  EXPECT_FALSE(second->email_error.has_value());

  // Creating the same address twice gives 409.
  auto duplicate = api_admin_create_user(admin_, admin_client_payload(form, true));
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().status, 409);
}

TEST_F(Api, UpdateClientByPayloadStatusAndPaid) {
  ClientForm form;
  form.email = "client@example.test";
  form.name = "Renamed Ltd";
  form.status = "active";
  form.plan = "pro";
  form.paid = true;
  form.paid_until = "2099-12-31";
  form.notes = " invoice ";
  form.own_keys = "deny";
  form.monthly_search_cap = 700;
  auto payload = admin_client_payload(form, false);
  // Every member in the payload is applied. Notes go out as `note`, keep their spaces, and come
  // back as `notes`.
  auto edited = admin_update_user(admin_, "u2", payload);
  ASSERT_TRUE(edited.ok()) << edited.error().message;
  expect_wire("PATCH", "/v1/admin/users/u2", json::dump_compact(payload), &admin_);
  EXPECT_EQ(edited->name, "Renamed Ltd");
  EXPECT_EQ(edited->plan, "pro");
  EXPECT_EQ(edited->paid_until, "2099-12-31");
  EXPECT_EQ(edited->notes, " invoice ");  // sent as `note`, read back as `notes`
  EXPECT_EQ(edited->own_keys, "deny");
  EXPECT_EQ(edited->monthly_search_cap, 700);

  // A PATCH body naming one member changes only that member; the earlier name stays.
  auto suspended = admin_update_user(admin_, "u2", nlohmann::json{{"status", "suspended"}});
  ASSERT_TRUE(suspended.ok()) << suspended.error().message;
  expect_wire("PATCH", "/v1/admin/users/u2", R"({"status":"suspended"})", &admin_);
  EXPECT_EQ(suspended->status, "suspended");
  EXPECT_EQ(suspended->name, "Renamed Ltd");  // only what the body names changes

  auto unpaid = admin_update_user(admin_, "u2", nlohmann::json{{"paid", false}});
  ASSERT_TRUE(unpaid.ok());
  expect_wire("PATCH", "/v1/admin/users/u2", R"({"paid":false})", &admin_);
  EXPECT_FALSE(unpaid->paid);

  // A status outside the known ones is refused with 400.
  auto bad = admin_update_user(admin_, "u2", nlohmann::json{{"status", "gone"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().status, 400);
}

TEST_F(Api, ClientActions) {
  // E-mail is turned on so the setup and reset links can be sent.
  set_flags({.email_ready = true});
  struct Case {
    const char* what;
    std::function<CloudResult<Unit>()> call;
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"setup link", [&] { return api_admin_send_setup_link(admin_, "u2"); }, "POST",
       "/v1/admin/users/u2/send-setup", "{}"},
      {"reset link", [&] { return api_admin_send_reset_link(admin_, "u2"); }, "POST",
       "/v1/admin/users/u2/send-reset", "{}"},
      {"sign out everywhere", [&] { return api_admin_sign_out_user(admin_, "u2"); }, "POST",
       "/v1/admin/users/u2/sign-out", "{}"},
  };
  // Each action posts an empty object to its own path under the client's id.
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    expect_wire(c.method, c.path, c.body, &admin_);
  }
  // Signed out everywhere: the client's token no longer works.
  EXPECT_TRUE(api_me(client_).error().unauthorized);

  // An admin reset returns a temporary password. It signs in, and the old password no longer does.
  auto temp = api_admin_reset_password(admin_, "u2");
  ASSERT_TRUE(temp.ok()) << temp.error().message;
  expect_wire("POST", "/v1/admin/users/u2/reset-password", "{}", &admin_);
  ASSERT_TRUE(temp->has_value());
  EXPECT_TRUE(api_sign_in(CloudConn{conn_.base_url, ""}, "client@example.test", **temp).ok());
  EXPECT_FALSE(api_sign_in(CloudConn{conn_.base_url, ""}, "client@example.test", client_password_).ok());

  // An empty `to` sends the test mail to the admin's own address, which comes back as the reply.
  auto to = api_admin_send_test_email(admin_);
  ASSERT_TRUE(to.ok()) << to.error().message;
  expect_wire("POST", "/v1/admin/email/test", R"({"to":""})", &admin_);
  EXPECT_EQ(*to, "admin@example.test");

  // After deletion only the admin is listed, and deleting again gives 404.
  ASSERT_TRUE(api_admin_delete_user(admin_, "u2").ok());
  expect_wire("DELETE", "/v1/admin/users/u2", "", &admin_);
  EXPECT_EQ(api_admin_users(admin_)->items.size(), 1u);
  auto gone = api_admin_delete_user(admin_, "u2");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().status, 404);
}

TEST_F(Api, ComputersListedAndRemoved) {
  // The client's one computer is the one registered when SetUp signed it in.
  auto devices = api_admin_devices(admin_, "u2");
  ASSERT_TRUE(devices.ok()) << devices.error().message;
  expect_wire("GET", "/v1/admin/users/u2/devices", "", &admin_);
  ASSERT_EQ(devices->items.size(), 1u);
  const Device& d = devices->items[0];
  EXPECT_GT(d.id, 0);
  EXPECT_FALSE(d.name.empty());
  EXPECT_EQ(d.app_version, "1.4.5");
  EXPECT_FALSE(d.legacy);
  // `current` is judged from the connection that asks, and the admin's connection is not this
  // computer.
  EXPECT_FALSE(d.current);  // the admin's own computer is not this one
  EXPECT_TRUE(d.first_seen.has_value());

  // Removing the computer ends the client's session there, so the client's /v1/me is refused.
  ASSERT_TRUE(api_admin_remove_device(admin_, "u2", d.id).ok());
  expect_wire("DELETE", "/v1/admin/users/u2/devices/" + std::to_string(d.id), "", &admin_);
  EXPECT_TRUE(api_admin_devices(admin_, "u2")->items.empty());
  EXPECT_TRUE(api_me(client_).error().unauthorized);

  auto again = api_admin_remove_device(admin_, "u2", d.id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().status, 404);
}

TEST_F(Api, ResearchRunsOfAllClientsOrOne) {
  ASSERT_TRUE(api_research(client_, ResearchRequest{"trail running", "US", 20, false, ""}).ok());
  // The admin's own runs appear in the admin list too, the later run first.
  ASSERT_TRUE(api_research(admin_, ResearchRequest{"road bikes", "US", 20, false, ""}).ok());

  auto all = api_admin_research(admin_, "");
  ASSERT_TRUE(all.ok()) << all.error().message;
  expect_wire("GET", "/v1/admin/research?limit=150", "", &admin_);
  ASSERT_EQ(all->items.size(), 2u);
  EXPECT_EQ(all->items[0].query, "road bikes");

  auto one = api_admin_research(admin_, "u2");
  ASSERT_TRUE(one.ok());
  expect_wire("GET", "/v1/admin/research?limit=150&user=u2", "", &admin_);
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].user_email, "client@example.test");

  // An admin may open any client's run by its id.
  EXPECT_TRUE(api_research_report(admin_, one->items[0].id).ok());
}

// ---- Members picked from replies ----

TEST_F(Api, RepliesGiveTheirMemberOrTheFallback) {
  // Installs a fault for one path, so the next request there gets the given status and body
  // instead of the normal reply.
  auto reply = [&](const char* path, const char* body, int status = 200) {
    server::Fault f;
    f.path = path;
    f.status = status;
    f.body = body;
    fault(f);
  };
  struct Text {
    const char* body;
    const char* expected;
  };
  // A `message` is taken only when it is a string, even an empty one. A number, or a reply that is
  // not an object, gives the fixed fallback text.
  for (auto [body, expected] : {Text{R"({"message":5})", "If that email has an account, a reset link is on its way."},
                                Text{R"({"message":""})", ""},
                                Text{R"(["message"])", "If that email has an account, a reset link is on its way."},
                                Text{R"({"message":"Check your inbox."})", "Check your inbox."}}) {
    reply("/v1/auth/password/forgot", body);
    auto r = api_forgot_password(client_, "a@b.test");
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_EQ(*r, expected) << body;
  }
  struct Balance {
    const char* body;
    double expected;
  };
  // A balance counts only as a JSON number. A quoted number, a missing or null balance, or a bare
  // top-level 7 all give 0.0.
  for (auto [body, expected] : {Balance{R"({"balance":"12"})", 0.0}, Balance{R"({"balance":3})", 3.0},
                                Balance{R"({"balance":2.5})", 2.5}, Balance{R"({})", 0.0},
                                Balance{R"({"balance":null})", 0.0}, Balance{"7", 0.0}}) {
    reply("/v1/me/keys/dataforseo/test", body);
    auto r = api_test_dfs_login(client_);
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_DOUBLE_EQ(*r, expected) << body;
  }
  // 1e2 is read as the number 100.
  reply("/v1/me/keys/dataforseo", R"({"balance":1e2})");
  EXPECT_DOUBLE_EQ(*api_save_dfs_login(client_, "l", "p"), 100.0);

  // A temporary password that is not a string reads as none.
  reply("/v1/admin/users/u2/reset-password", R"({"temp_password":12})");
  EXPECT_FALSE(api_admin_reset_password(admin_, "u2")->has_value());
  // A reply without `to` gives an empty address.
  reply("/v1/admin/email/test", R"({"ok":true})");
  EXPECT_EQ(*api_admin_send_test_email(admin_), "");
  // A token that is not a string gives an empty token rather than an error.
  reply("/v1/me/password", R"({"token":7})");
  EXPECT_EQ(*api_change_password(client_, "a", "b"), "");
  // A string token is still refused when it holds a space or a line break. The error starts with
  // "Unexpected server response: ".
  for (const char* bad : {R"({"token":"two words"})", R"({"token":"line
X-Evil: 1"})"}) {
    reply("/v1/me/password", bad);
    auto r = api_change_password(client_, "a", "b");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("Unexpected server response: ")) << r.error().message;
  }

  // Devices may be missing or null; the records the other replies name may not.
  reply("/v1/admin/users/u2/devices", R"({"other":1})");
  // A missing or null devices member reads as an empty list, but an object fails.
  EXPECT_TRUE(api_admin_devices(admin_, "u2")->items.empty());
  reply("/v1/admin/users/u2/devices", R"({"devices":null})");
  EXPECT_TRUE(api_admin_devices(admin_, "u2")->items.empty());
  reply("/v1/admin/users/u2/devices", R"({"devices":{}})");
  EXPECT_FALSE(api_admin_devices(admin_, "u2").ok());

  struct Bad {
    const char* path;
    const char* body;
    std::function<CloudError()> call;
    const char* message_start;
  } bad[] = {
      {"/v1/qa/5", "{}", [&] { return api_qa_report(client_, 5).error(); },
       "Unexpected server response: missing field `report`"},
      {"/v1/research/5", R"({"report":null})", [&] { return api_research_report(client_, 5).error(); },
       "Unexpected server response: invalid type: null, expected struct ResearchReport"},
      {"/v1/admin/users/u2", "{}",
       [&] { return admin_update_user(admin_, "u2", nlohmann::json{{"paid", true}}).error(); },
       "Unexpected server response: missing field `user`"},
      {"/v1/admin/users/u2", "[]",
       [&] { return admin_update_user(admin_, "u2", nlohmann::json{{"paid", true}}).error(); },
       "Unexpected server response: invalid length 0, expected struct R with 1 element"},
      {"/v1/admin/users", R"({"users":[],"users":[]})", [&] { return api_admin_users(admin_).error(); },
       "Unexpected server response: duplicate field `users`"},
      {"/v1/admin/users", R"({"temp_password":"x"})",
       [&] { return api_admin_create_user(admin_, nlohmann::json::object()).error(); },
       "Unexpected server response: missing field `user`"},
      {"/v1/admin/users", R"({"user":{},"temp_password":5})",
       [&] { return api_admin_create_user(admin_, nlohmann::json::object()).error(); },
       "Unexpected server response: invalid type: integer `5`"},
      {"/v1/admin/users", "[]",
       [&] { return api_admin_create_user(admin_, nlohmann::json::object()).error(); },
       "Unexpected server response: invalid length 0, expected struct R with 4 elements"},
      {"/v1/admin/research", "{}", [&] { return api_admin_research(admin_, "").error(); },
       "Unexpected server response: missing field `reports`"},
      {"/v1/me/key", "", [&] { return api_remove_own_key(client_).error(); },
       "Unexpected server response: "},  // a dropped reply still has to be JSON
  };
  for (auto& b : bad) {
    reply(b.path, b.body);
    CloudError e = b.call();
    // rfind from position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(e.message.rfind(b.message_start, 0), 0u) << b.path << " " << b.body << " -> " << e.message;
    EXPECT_EQ(e.status, 0);
  }

  // A user reply with a member the program does not know is fine.
  reply("/v1/admin/users/u2", R"({"user":{"id":"u2","email":"x@y.test"},"audit":[1]})");
  auto ok = admin_update_user(admin_, "u2", nlohmann::json{{"paid", true}});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->email, "x@y.test");
  reply("/v1/admin/users", R"(["bad"] )");
}

// ---- Ids and filters on the wire ----

TEST(AdminListPath, FilterIsPercentEncodedOrLeftOut) {
  // An empty filter leaves out `user`. Any other filter is percent-encoded untrimmed, with
  // upper-case hex and with - . _ ~ left as they are. A space becomes %20, not '+', and each byte
  // of a multi-byte character is encoded on its own.
  struct Case {
    const char* list;
    const char* filter;
    const char* path;
  } cases[] = {
      {"qa", "", "/v1/admin/qa?limit=150"},
      {"research", "", "/v1/admin/research?limit=150"},
      {"qa", "u2", "/v1/admin/qa?limit=150&user=u2"},
      {"research", "a b&c", "/v1/admin/research?limit=150&user=a%20b%26c"},
      {"qa", "x=1#/?", "/v1/admin/qa?limit=150&user=x%3D1%23%2F%3F"},
      {"qa", " -._~ ", "/v1/admin/qa?limit=150&user=%20-._~%20"},  // not trimmed
      {"qa", "\xc3\xa9", "/v1/admin/qa?limit=150&user=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin_list_path(c.list, c.filter), c.path) << c.filter;
}

TEST_F(Api, FilterAndIdsGoOutEncoded) {
  // The whole filter, `&` and `=` included, becomes one encoded value, so no run matches it and
  // u1's runs are not listed.
  auto listed = api_admin_research(admin_, "u 2&user=u1");
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  expect_wire("GET", "/v1/admin/research?limit=150&user=u%202%26user%3Du1", "", &admin_);
  EXPECT_TRUE(listed->items.empty());  // one filter value, not two

  // A crafted id stays one path segment: it can never reach another path.
  struct Case {
    const char* id;
    const char* segment;
  } cases[] = {{"../u1", "..%2Fu1"}, {"u2/devices/1", "u2%2Fdevices%2F1"}, {"u2?x=1", "u2%3Fx%3D1"}};
  // Each id, with its slashes, `?` and `..` encoded, names one user that does not exist. Update
  // and delete both give 404, and u1 and u2 are unchanged afterwards.
  for (const auto& c : cases) {
    auto r = admin_update_user(admin_, c.id, nlohmann::json{{"paid", false}});
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().status, 404) << c.id;
    // No connection is passed, so only method, path and body are checked here.
    expect_wire("PATCH", std::string("/v1/admin/users/") + c.segment, R"({"paid":false})");
    auto d = api_admin_delete_user(admin_, c.id);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().status, 404);
  }
  EXPECT_TRUE(account("u1").has_value());
  EXPECT_TRUE(account("u2").value_or(testing::AccountView{}).paid);
}

TEST_F(Api, EmptyIdIsRefusedBeforeAnyRequest) {
  // Every call with an empty id must fail on the client side: status 0, not unauthorized, and with
  // a message. The request count must not move.
  size_t before = request_count();
  std::vector<std::pair<const char*, std::function<CloudError()>>> calls = {
      {"update", [&] { return admin_update_user(admin_, "", nlohmann::json{{"paid", true}}).error(); }},
      {"delete", [&] { return api_admin_delete_user(admin_, "").error(); }},
      {"reset", [&] { return api_admin_reset_password(admin_, "").error(); }},
      {"setup", [&] { return api_admin_send_setup_link(admin_, "").error(); }},
      {"reset link", [&] { return api_admin_send_reset_link(admin_, "").error(); }},
      {"sign out", [&] { return api_admin_sign_out_user(admin_, "").error(); }},
      {"devices", [&] { return api_admin_devices(admin_, "").error(); }},
      {"remove device", [&] { return api_admin_remove_device(admin_, "", 1).error(); }},
  };
  for (auto& [what, call] : calls) {
    CloudError e = call();
    EXPECT_EQ(e.status, 0) << what;
    EXPECT_FALSE(e.unauthorized) << what;
    EXPECT_FALSE(e.message.empty()) << what;
  }
  EXPECT_EQ(request_count(), before);

  // Without a server address that text comes first, as for every request.
  auto no_address = admin_update_user(CloudConn{"  ", "t"}, "", nlohmann::json::object());
  EXPECT_EQ(no_address.error(), cloud_error_from_message("Set the Velmora server address first."));
  auto no_address2 = admin_update_user(CloudConn{"", "t"}, "u2", nlohmann::json::object());
  EXPECT_EQ(no_address2.error(), cloud_error_from_message("Set the Velmora server address first."));
}

// ---- Refusals ----

TEST_F(Api, AdminPathsRefuseAClientWithoutSigningItOut) {
  // Every admin call made with the client's token is refused.
  std::vector<std::pair<const char*, std::function<CloudError()>>> calls = {
      {"overview", [&] { return api_admin_overview(client_).error(); }},
      {"users", [&] { return api_admin_users(client_).error(); }},
      {"create", [&] { return api_admin_create_user(client_, admin_client_payload(ClientForm{}, true)).error(); }},
      {"update", [&] { return admin_update_user(client_, "u2", nlohmann::json{{"paid", true}}).error(); }},
      {"delete", [&] { return api_admin_delete_user(client_, "u1").error(); }},
      {"reset", [&] { return api_admin_reset_password(client_, "u1").error(); }},
      {"setup", [&] { return api_admin_send_setup_link(client_, "u1").error(); }},
      {"reset link", [&] { return api_admin_send_reset_link(client_, "u1").error(); }},
      {"sign out", [&] { return api_admin_sign_out_user(client_, "u1").error(); }},
      {"devices", [&] { return api_admin_devices(client_, "u1").error(); }},
      {"remove device", [&] { return api_admin_remove_device(client_, "u1", 1).error(); }},
      {"research", [&] { return api_admin_research(client_, "").error(); }},
      {"qa", [&] { return api_admin_qa_reports(client_, "u1").error(); }},
      {"test email", [&] { return api_admin_send_test_email(client_).error(); }},
      {"settings", [&] { return api_admin_save_settings(client_, true).error(); }},
  };
  for (auto& [what, call] : calls) {
    CloudError e = call();
    // The refusal is 403 without `unauthorized` and without "suspended", so the client keeps its
    // session.
    EXPECT_EQ(e.status, 403) << what;
    EXPECT_FALSE(e.unauthorized) << what;
    EXPECT_FALSE(e.message.empty()) << what;
    EXPECT_EQ(e.message.find("suspended"), std::string::npos) << what << ": " << e.message;
  }
  // None of the refused calls changed anything on the server. value_or(true) means a missing flag
  // would fail the check, so allow_own_keys must be explicitly false.
  EXPECT_TRUE(account("u2").value_or(testing::AccountView{}).paid);  // nothing changed
  EXPECT_FALSE(flags().allow_own_keys.value_or(true));
  EXPECT_TRUE(api_me(client_).ok());  // and the client is still signed in
}

TEST_F(Api, RefusalsAboutAClientNeverLookLikeTheAdminsOwn) {
  // The program signs its own user out on 401, 402 and 403 "suspended"; none of these
  // refusals is about the admin's session.
  ASSERT_TRUE(admin_update_user(admin_, "u2", nlohmann::json{{"status", "suspended"}}).ok());
  ASSERT_TRUE(admin_update_user(admin_, "u2", nlohmann::json{{"paid_until", "2001-01-01"}}).ok());
  // Each call fails for a reason about the client, about mail, or about the admin's own account.
  // None may answer 401, 402, or 403 with "suspended", which the program would take as its own
  // user being shut out.
  std::vector<std::pair<const char*, std::function<CloudResult<Unit>()>>> calls = {
      {"setup link (no e-mail)", [&] { return api_admin_send_setup_link(admin_, "u2"); }},
      {"reset link (no e-mail)", [&] { return api_admin_send_reset_link(admin_, "u2"); }},
      {"test e-mail (no e-mail)", [&] { return as_unit(api_admin_send_test_email(admin_)); }},
      {"suspend yourself",
       [&] { return as_unit(admin_update_user(admin_, "u1", nlohmann::json{{"status", "suspended"}})); }},
      {"delete yourself", [&] { return api_admin_delete_user(admin_, "u1"); }},
      {"unknown client", [&] { return api_admin_sign_out_user(admin_, "u404"); }},
      {"unknown computer", [&] { return api_admin_remove_device(admin_, "u2", 999); }},
      {"bad limit",
       [&] { return as_unit(admin_update_user(admin_, "u2", nlohmann::json{{"max_devices", -2}})); }},
  };
  for (auto& [what, call] : calls) {
    auto r = call();
    ASSERT_FALSE(r.ok()) << what;
    const CloudError& e = r.error();
    EXPECT_NE(e.status, 401) << what;
    EXPECT_NE(e.status, 402) << what;
    EXPECT_FALSE(e.status == 403 && e.message.find("suspended") != std::string::npos) << what;
  }
  // Acting on a suspended client whose paid time has ended works as on any other.
  EXPECT_TRUE(api_admin_devices(admin_, "u2").ok());
  EXPECT_TRUE(api_admin_reset_password(admin_, "u2").ok());
  EXPECT_TRUE(api_admin_sign_out_user(admin_, "u2").ok());
  EXPECT_TRUE(api_me(admin_).ok());
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

// The stand-in's own log: every request is there, no secret is.
TEST(StandInLog, RedactsPasswordsTokensAndKeys) {
#ifdef VELMORA_WINE_TESTS
  GTEST_SKIP() << "reads the stand-in's log lines as they are made, which only a stand-in in this "
                  "process shows; under Wine the stand-in runs as a Linux program beside the test";
#else
  // This test builds its own server instead of using the fixture, so it sets up the HTTP layer
  // itself before any request.
  http_global_init();
  std::mutex mu;
  std::vector<std::string> lines;
  const server::ServerOptions o = server::test::test_options();
  const std::string admin_password = o.admin_password, client_password = o.client_password;
  server::StandInServer srv(o);
  // Log lines are collected under the mutex, since the server calls this callback while it handles
  // requests.
  srv.state().log = [&](const std::string& line) {
    std::lock_guard lk(mu);
    lines.push_back(line);
  };
  // Own keys and e-mail are turned on so every call below succeeds and puts its secret on the
  // wire.
  srv.state().allow_own_keys = true;
  srv.state().email_ready = true;
  ASSERT_TRUE(srv.start());
  const std::string base = srv.base_url();

  auto admin_me = api_sign_in(CloudConn{base, ""}, "admin@example.test", admin_password);
  auto client_me = api_sign_in(CloudConn{base, ""}, "client@example.test", client_password);
  ASSERT_TRUE(admin_me.ok() && client_me.ok());
  CloudConn admin{base, *admin_me->token}, client{base, *client_me->token};

  // Each secret is random, so finding one in a log line cannot happen by chance.
  const std::string key = "sk_" + testing::random_secret();
  const std::string dfs_login = "dfs-" + testing::random_secret() + "@client.test";
  const std::string dfs_password = testing::random_secret();
  const std::string new_password = testing::random_secret();
  ASSERT_TRUE(api_save_own_key(client, key).ok());
  ASSERT_TRUE(api_save_dfs_login(client, dfs_login, dfs_password).ok());
  ClientForm form;
  form.email = "third@client.test";
  form.password = new_password;
  // The new client becomes u3, after the admin (u1) and the client (u2), which is why the reset
  // below targets u3.
  ASSERT_TRUE(api_admin_create_user(admin, admin_client_payload(form, true)).ok());
  auto temp = api_admin_reset_password(admin, "u3");
  ASSERT_TRUE(temp.ok() && temp->has_value());
  ASSERT_TRUE(api_admin_send_setup_link(admin, "u2").ok());
  auto token = api_change_password(client, client_password, new_password);
  ASSERT_TRUE(token.ok());
  // The server is stopped before the lines are read, so no further line can arrive during the
  // checks.
  srv.stop();

  std::lock_guard lk(mu);
  ASSERT_GE(lines.size(), 9u);
  // Both sign-in tokens and the token from the password change are checked alongside the
  // passwords, keys and logins.
  const std::string secrets[] = {admin_password, client_password, key, dfs_login, dfs_password,
                                 new_password, **temp, *token, admin.token, client.token};
  bool mail_recorded = false;
  for (const auto& line : lines) {
    for (const auto& secret : secrets)
      EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in the log: " << line;
    // The log must still record the setup mail by its recipient, so redaction cannot hide what
    // happened.
    mail_recorded = mail_recorded || line.find("setup e-mail to client@example.test") != std::string::npos;
  }
  EXPECT_TRUE(mail_recorded);
#endif
}

}  // namespace
}  // namespace vm
