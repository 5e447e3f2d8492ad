#pragma once
// The stand-in server on a free loopback port with test faults on, and a signed-in client.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "cloud/me.h"
#include "cloud/request.h"
#include "server.h"

namespace vm {
inline void PrintTo(const CloudError& e, std::ostream* os) {
  *os << "{\"" << e.message << "\", " << e.status << ", " << (e.unauthorized ? "unauthorized" : "-")
      << "}";
}
}  // namespace vm

namespace vm::testing {

// Passwords are made per run; nothing secret is written into the tests.
inline std::string random_secret() {
  std::random_device rd;
  std::uniform_int_distribution<int> d(0, 15);
  std::string s = "pw-";
  for (int i = 0; i < 24; ++i) s += "0123456789abcdef"[d(rd)];
  return s;
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_global_init();
    server::ServerOptions o;
    o.port = 0;
    o.admin_email = "admin@example.test";
    o.admin_password = admin_password_ = random_secret();
    o.client_email = "client@example.test";
    o.client_password = client_password_ = random_secret();
    o.test_faults = true;
    o.quiet = true;
    server_ = std::make_unique<server::StandInServer>(o);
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

  server::RecordedRequest last_request() {
    auto all = server_->recorded();
    EXPECT_FALSE(all.empty());
    return all.empty() ? server::RecordedRequest{} : all.back();
  }

  std::unique_ptr<server::StandInServer> server_;
  CloudConn conn_;
  std::string admin_password_;
  std::string client_password_;
};

}  // namespace vm::testing
