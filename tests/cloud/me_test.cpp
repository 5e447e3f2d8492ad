// The account reply: reading rules, and the sign-in and account calls through the stand-in.
#include <gtest/gtest.h>

#include "cloud/me.h"
#include "stand_in.h"

namespace vm {
namespace {

using testing::StandInTest;

// Reading an empty object must succeed and give a value equal to a default-built Me, so every
// member has a default and none is required; the checks after the equality pin down that the
// optional members come out empty.
TEST(MeRead, EmptyObjectGivesEveryDefault) {
  auto me = read_me("{}");
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(*me, Me{});
  EXPECT_FALSE(me->token);
  EXPECT_FALSE(me->user.paid_until);
  EXPECT_FALSE(me->limits.devices);
  EXPECT_FALSE(me->own_key);
  EXPECT_FALSE(me->own_dfs_key);
}

// Each case pairs a reply text with its own checks. The reader accepts a null or absent optional
// member, skips unknown members at any depth (here "extra" and "more"), and keeps a negative count
// as it is.
TEST(MeRead, NullsAndNestedRecords) {
  struct Case {
    const char* text;
    std::function<void(const Me&)> check;
  } cases[] = {
      {R"({"limits":{"devices":null}})", [](const Me& m) { EXPECT_FALSE(m.limits.devices); }},
      {R"({"limits":{}})", [](const Me& m) { EXPECT_FALSE(m.limits.devices); }},
      {R"({"limits":{"devices":2}})", [](const Me& m) { EXPECT_EQ(m.limits.devices, 2); }},
      {R"({"own_key":null})", [](const Me& m) { EXPECT_FALSE(m.own_key); }},
      {R"({"own_key":{}})", [](const Me& m) { EXPECT_EQ(m.own_key, OwnKey{}); }},
      {R"({"own_dfs_key":{"set":true,"login_hint":"ab…"}})",
       [](const Me& m) {
         // ASSERT rather than EXPECT, because the two checks after this one dereference the
         // optional.
         ASSERT_TRUE(m.own_dfs_key);
         EXPECT_TRUE(m.own_dfs_key->set);
         EXPECT_EQ(m.own_dfs_key->login_hint, "ab…");
       }},
      {R"({"user":{"role":"admin","paid_until":null,"extra":[1,{"x":2}]},"more":{"deep":[]}})",
       [](const Me& m) {
         EXPECT_EQ(m.user.role, "admin");
         EXPECT_FALSE(m.user.paid_until);
       }},
      {R"([null, {}, {}, {}, true])",
       [](const Me& m) {
         // An array is read by position rather than by key: the leading null leaves the token
         // empty, the fifth element sets cloud_ready, and the missing trailing elements keep their
         // defaults.
         EXPECT_FALSE(m.token);
         EXPECT_TRUE(m.cloud_ready);
         EXPECT_FALSE(m.own_keys_allowed);
         EXPECT_FALSE(m.research_ready);
       }},
      {R"({"usage":{"devices":3,"qa_today":-1}})",
       [](const Me& m) {
         EXPECT_EQ(m.usage.devices, 3);
         EXPECT_EQ(m.usage.qa_today, -1);
       }},
  };
  // Every case must read successfully. The failing text is printed so a broken case can be told
  // apart from the others in the same loop.
  for (const auto& c : cases) {
    auto me = read_me(c.text);
    ASSERT_TRUE(me.ok()) << c.text << ": " << me.error();
    c.check(*me);
  }
}

// A null nested record, a null plain flag, a fractional number for a count, a duplicate key, a
// bare string, an over-long positional array and 9223372036854775808 (one past the largest signed
// 64-bit value) all fail to read. Where message_part is empty, find("") returns 0, so only the
// failure itself is checked.
TEST(MeRead, FailingReplies) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {R"({"limits":{"devices":2.0}})", ""},
      {R"({"user":null})", "struct MeUser"},
      {R"({"usage":null})", "struct MeUsage"},
      {R"({"cloud_ready":null})", ""},
      {R"({"user":{"id":12}})", ""},
      {R"({"cloud_ready":true,"cloud_ready":false})", "duplicate field `cloud_ready`"},
      {R"({"own_key":{"set":null}})", ""},
      {R"("me")", "struct Me"},
      {R"([null,{},{},{},true,false,null,false,null,1])", ""},
      {R"({"usage":{"devices":9223372036854775808}})", ""},
  };
  for (const auto& c : cases) {
    auto me = read_me(c.text);
    ASSERT_FALSE(me.ok()) << c.text;
    EXPECT_NE(me.error().find(c.message_part), std::string::npos) << me.error();
  }
}

// The sign-in reply carries a fresh token that is fit for a header, plus the account record. A
// later GET of the account with that token returns the same user record with no token in it.
TEST_F(StandInTest, SignInGivesTokenAndAccount) {
  auto me = cloud_request_me(conn_, HttpMethod::Post, "/v1/auth/login",
                             nlohmann::json{{"email", "client@example.test"},
                                            {"password", client_password_}},
                             30);
  ASSERT_TRUE(me.ok()) << me.error().message;
  ASSERT_TRUE(me->token);
  EXPECT_TRUE(is_valid_token(*me->token));
  EXPECT_EQ(me->user.email, "client@example.test");
  EXPECT_EQ(me->user.role, "user");
  EXPECT_EQ(me->usage.devices, 1);

  // The token from the sign-in is stored on the connection so the second request is sent with it.
  conn_.token = *me->token;
  auto again = cloud_request_me(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->token);
  EXPECT_EQ(again->user, me->user);
}

// A wrong password gets the server's 401, the unauthorized flag, and a message that is not empty.
TEST_F(StandInTest, WrongPasswordIsUnauthorized) {
  auto me = cloud_request_me(conn_, HttpMethod::Post, "/v1/auth/login",
                             nlohmann::json{{"email", "client@example.test"}, {"password", "nope"}},
                             30);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().status, 401);
  EXPECT_TRUE(me.error().unauthorized);
  EXPECT_FALSE(me.error().message.empty());
}

// In the raw JSON, the escaped "\r\n" decodes to a real carriage return and line feed. That token,
// a token with a space, and an empty token are all refused after a 200 reply. The refusal is an
// unreadable-reply failure with status 0, not an HTTP failure.
TEST_F(StandInTest, TokenThatCannotTravelInAHeaderIsRefused) {
  for (const char* token : {"bad token", "line\\r\\nbreak", ""}) {
    server::Fault f;
    f.path = "/v1/me";
    f.status = 200;
    f.body = std::string(R"({"token":")") + token + R"("})";
    fault(f);
    auto me = cloud_request_me(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
    ASSERT_FALSE(me.ok()) << token;
    EXPECT_EQ(me.error().status, 0);
    EXPECT_EQ(me.error().message.rfind("Unexpected server response: ", 0), 0u);
  }
}

}  // namespace
}  // namespace vm
