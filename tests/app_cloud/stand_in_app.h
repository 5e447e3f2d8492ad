#pragma once
// An App in a private configuration folder, pointed at the stand-in server running
// in-process on a free loopback port, with a client and an admin account whose passwords
// are made per run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../app/harness.h"
#include "app/pump.h"
#include "app_cloud/sign_in.h"
#include "../server/test_options.h"
#include "server.h"

namespace vm::test {

using server::test::random_secret;

// The pauses between a started QA check's polls: as long as the program's own while the
// test runs, none once it ends. A check still polling then finds the stand-in stopped and
// gives up after its few failed polls at once, not after their pauses in real time.
class QaPauses {
 public:
  void pause(std::chrono::steady_clock::duration d) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d, [&] { return ended_; });
  }
  void end() {
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

class StandInApp : public ::testing::Test {
 protected:
  static constexpr const char* kClient = "client@example.test";
  static constexpr const char* kAdmin = "admin@example.test";

  void SetUp() override {
    reset_app_hooks();
    server::ServerOptions o = server::test::test_options();
    admin_password = o.admin_password;
    client_password = o.client_password;
    o.test_faults = true;
    server = std::make_unique<server::StandInServer>(o);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    app = create_app(*h.gui);
    app->config.api_url = server->base_url();
    app->config.load_thumbnails = false;  // thumbnails would go to YouTube
    app->qa_job_timing.sleep = [pauses = qa_pauses](auto d) { pauses->pause(d); };
    (void)save_config(app->config);
  }
  void TearDown() override {
    qa_pauses->end();
    if (server) server->stop();
  }

  // Frames of the pump (no drawing) until the condition holds. The bound only ends a test
  // that is stuck; it is far beyond what the slowest machine needs (5,000 clients under
  // load), so no test fails for being slow.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < end) {
      poll_worker_messages(*app, *h.gui);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Signs in through the action, as the card's button does, and waits for the account.
  void sign_in(const char* email, const std::string& password) {
    app->sign_in_email = email;
    app->sign_in_password = password;
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    ASSERT_FALSE(app->config.auth_token.empty()) << app->sign_in_error.value_or("");
    ASSERT_TRUE(pump_until([&] { return app->account.has_value(); }));
  }

  // An account of the stand-in by e-mail, changed under its lock.
  void change_account(const std::string& email, const std::function<void(server::Account&)>& change) {
    std::lock_guard lk(server->state().mu);
    server::Account* a = server->state().find_by_email(email);
    ASSERT_TRUE(a);
    change(*a);
  }

  ConfigHome home;
  Headless h;
  std::unique_ptr<server::StandInServer> server;
  std::unique_ptr<App> app;
  std::shared_ptr<QaPauses> qa_pauses = std::make_shared<QaPauses>();  // workers hold it too
  std::string admin_password;
  std::string client_password;
};

}  // namespace vm::test
