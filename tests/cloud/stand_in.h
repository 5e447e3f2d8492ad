#pragma once
// The stand-in server on a free loopback port with test faults on, and a signed-in client.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/me.h"
#include "cloud/request.h"
#include "fake.h"
#include "server.h"
#include "../server/test_options.h"
#ifdef VELMORA_WINE_TESTS
#include "../server/host/remote_stand_in.h"
#endif

namespace vm {
inline void PrintTo(const CloudError& e, std::ostream* os) {
  *os << "{\"" << e.message << "\", " << e.status << ", " << (e.unauthorized ? "unauthorized" : "-")
      << "}";
}
}  // namespace vm

namespace vm::testing {

// Passwords are made per run; nothing secret is written into the tests.
using server::test::random_secret;

#ifdef VELMORA_WINE_TESTS
using StandIn = RemoteStandIn;
#else
using StandIn = server::StandInServer;
#endif

// What tests set in, or read from, the stand-in's memory.
struct StandInFlags {
  std::optional<bool> email_ready = std::nullopt;
  std::optional<bool> allow_own_keys = std::nullopt;
  std::optional<int> qa_running_polls = std::nullopt;
};
struct AccountView {
  std::string email;
  std::string own_key;
  bool paid = false;
};

// The i-th fake video of a query, as the stand-in makes it.
inline std::string stand_in_video_id(const std::string& query, int index) {
#ifdef VELMORA_WINE_TESTS
  return RemoteStandIn::fake_video_id(query, index);
#else
  return server::fake_video_id(query, index);
#endif
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_global_init();
    server::ServerOptions o = server::test::test_options();
    admin_password_ = o.admin_password;
    client_password_ = o.client_password;
    o.test_faults = true;
    server_ = std::make_unique<StandIn>(o);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    conn_.base_url = server_->base_url();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  // Signs the client in and keeps its token in conn_.
  void sign_in() {
    auto me = cloud_request_me(CloudConn{conn_.base_url, ""}, HttpMethod::Post, "/v1/auth/login",
                               nlohmann::json{{"email", "client@example.test"},
                                              {"password", client_password_}},
                               30);
    ASSERT_TRUE(me.ok()) << me.error().message;
    ASSERT_TRUE(me->token.has_value());
    conn_.token = *me->token;
  }

  void fault(server::Fault f) { server_->push_fault(std::move(f)); }

  void set_flags(const StandInFlags& f) {
#ifdef VELMORA_WINE_TESTS
    nlohmann::json j = nlohmann::json::object();
    if (f.email_ready) j["email_ready"] = *f.email_ready;
    if (f.allow_own_keys) j["allow_own_keys"] = *f.allow_own_keys;
    if (f.qa_running_polls) j["qa_running_polls"] = *f.qa_running_polls;
    server_->patch_state(j);
#else
    auto& st = server_->state();
    std::lock_guard lk(st.mu);
    if (f.email_ready) st.email_ready = *f.email_ready;
    if (f.allow_own_keys) st.allow_own_keys = *f.allow_own_keys;
    if (f.qa_running_polls) st.qa_running_polls = *f.qa_running_polls;
#endif
  }

  StandInFlags flags() {
#ifdef VELMORA_WINE_TESTS
    auto j = server_->state();
    return {j.value("email_ready", false), j.value("allow_own_keys", false), j.value("qa_running_polls", 0)};
#else
    auto& st = server_->state();
    std::lock_guard lk(st.mu);
    return {st.email_ready, st.allow_own_keys, st.qa_running_polls};
#endif
  }

  // The account with that id ("u1", "u2", ...), when there is one.
  std::optional<AccountView> account(const std::string& id) {
#ifdef VELMORA_WINE_TESTS
    auto j = server_->account(id);
    if (!j.is_object()) return std::nullopt;
    return AccountView{j.value("email", ""), j.value("own_key", ""), j.value("paid", false)};
#else
    auto& st = server_->state();
    std::lock_guard lk(st.mu);
    const auto* a = st.find_account(id);
    if (!a) return std::nullopt;
    return AccountView{a->email, a->own_key, a->paid};
#endif
  }

  server::RecordedRequest last_request() {
    auto all = server_->recorded();
    EXPECT_FALSE(all.empty());
    return all.empty() ? server::RecordedRequest{} : all.back();
  }

  std::unique_ptr<StandIn> server_;
  CloudConn conn_;
  std::string admin_password_;
  std::string client_password_;
};

// A header of a request the stand-in received, or "<none>".
inline std::string header_of(const server::RecordedRequest& r, const char* name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string("<none>") : it->second;
}

}  // namespace vm::testing
