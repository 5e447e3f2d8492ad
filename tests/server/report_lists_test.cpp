// The stand-in's lists of stored reports: each route holds `limit` to the count its list
// shows, an account keeps so many research runs and its oldest go, and a list's reply is
// written outside the server's lock from reports that nothing can change or free meanwhile.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "stand_in_calls.h"
#include "test_options.h"

namespace vm::server {
namespace {

class ReportLists : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o = test::test_options();
    o.test_faults = true;  // the holds
    server_ = std::make_unique<StandInServer>(o);
    ASSERT_TRUE(server_->start());
    admin_ = login(o.admin_email, o.admin_password);
    client_ = login(o.client_email, o.client_password);
    ASSERT_FALSE(admin_.empty());
    ASSERT_FALSE(client_.empty());
    std::lock_guard lk(server_->state().mu);
    client_id_ = server_->state().find_by_email(o.client_email)->id;
  }
  void TearDown() override { server_->stop(); }

  std::string login(const std::string& email, const std::string& pw) {
    return test::sign_in_token(server_->port(), email, pw);
  }
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& token,
                            const std::optional<Json>& body = std::nullopt) {
    return test::call(server_->port(), method, path, token, body);
  }
  // A quick research run of the caller's; its id.
  int64_t research(const std::string& token) {
    auto [status, body] = call("POST", "/v1/research", token, Json{{"query", "cats"}, {"depth", 1}});
    EXPECT_EQ(status, 200);
    return status == 200 ? body["report"]["id"].get<int64_t>() : 0;
  }
  static std::vector<int64_t> ids_of(const Json& list) {
    std::vector<int64_t> ids;
    for (const Json& r : list["reports"]) ids.push_back(r["id"].get<int64_t>());
    return ids;
  }
  int held() {
    std::lock_guard lk(server_->state().mu);
    return server_->state().held_now;
  }

  std::unique_ptr<StandInServer> server_;
  std::string admin_, client_, client_id_;
};

// Requests held in a list's reply, and where their replies go. Ending, on every way out of a
// test (a failed ASSERT too), it lets the holds go and waits for its threads, so none is
// left joinable or writing into replies that are gone.
class ListsInFlight {
 public:
  explicit ListsInFlight(StandInServer& server) : server_(server) {}
  ListsInFlight(const ListsInFlight&) = delete;
  ListsInFlight& operator=(const ListsInFlight&) = delete;
  ~ListsInFlight() { finish(); }

  template <class F>
  void start(F request) {
    threads_.emplace_back([this, request] {
      request();
      ++done_;
    });
  }
  // No further list is held; every one held, or about to be, is let go until all have replied.
  void finish() {
    {
      std::lock_guard lk(server_.state().mu);
      server_.state().hold_list_ms = 0;
    }
    // A request may have taken its hold before it was cleared and not yet be waiting in it,
    // so a single release could miss it.
    test::wait_until([&] {
      server_.release_holds();
      return done_ == int(threads_.size());
    });
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::vector<std::pair<int, Json>> replies;

 private:
  StandInServer& server_;
  std::vector<std::thread> threads_;
  std::atomic<int> done_{0};
};

// Whatever `limit` a list is asked for, it carries at most its own count: 100 of a client's
// own runs, 150 of the admin's lists; no number, or one that is not, asks for that count.
TEST_F(ReportLists, EveryListHoldsItsLimitToItsCount) {
  const int64_t admins_run = research(admin_);
  std::vector<int64_t> runs;
  for (int i = 0; i < 160; ++i) runs.push_back(research(client_));
  ASSERT_FALSE(HasFailure());
  {
    // QA reports as a check stores them, without drawing 155 screenshots.
    ServerState& st = server_->state();
    std::lock_guard lk(st.mu);
    for (int i = 0; i < 155; ++i) {
      const int64_t id = st.next_qa_report++;
      st.qa_reports.add(id, client_id_, QaRecord{Json{{"id", id}, {"passed", true}, {"screenshot", "iVBORw0KGgo="}}});
    }
  }

  struct Case {
    std::string path;
    bool admin;
    size_t reports;
  };
  const std::string mine = "&user=" + client_id_;
  const std::vector<Case> cases = {
      {"/v1/research?limit=500", false, 100},
      {"/v1/research?limit=101", false, 100},
      {"/v1/research?limit=100", false, 100},
      {"/v1/research?limit=7", false, 7},
      {"/v1/research?limit=0", false, 1},
      {"/v1/research?limit=0007", false, 7},
      {"/v1/research", false, 100},
      {"/v1/research?limit=-5", false, 100},
      {"/v1/research?limit=many", false, 100},
      {"/v1/research?limit=99999999999999999999999", false, 100},
      {"/v1/admin/research?limit=500", true, 150},
      {"/v1/admin/research?limit=151", true, 150},
      {"/v1/admin/research?limit=150", true, 150},
      {"/v1/admin/research?limit=3", true, 3},
      {"/v1/admin/research", true, 150},
      {"/v1/admin/research?limit=500" + mine, true, 150},
      {"/v1/admin/research?limit=500&user=u999", true, 0},
      {"/v1/admin/qa?limit=500", true, 150},
      {"/v1/admin/qa?limit=151" + mine, true, 150},
      {"/v1/admin/qa?limit=9" + mine, true, 9},
      {"/v1/admin/qa?limit=99999999999999999999999", true, 150},
  };
  for (const Case& c : cases) {
    auto [status, body] = call("GET", c.path, c.admin ? admin_ : client_);
    ASSERT_EQ(status, 200) << c.path;
    EXPECT_EQ(body["reports"].size(), c.reports) << c.path;
  }
  // Newest first.
  const std::vector<int64_t> newest(runs.rbegin(), runs.rbegin() + 100);
  EXPECT_EQ(ids_of(call("GET", "/v1/research?limit=100", client_).second), newest);
  // The admin's own run is one of theirs, never in the client's list.
  const auto all = ids_of(call("GET", "/v1/admin/research?limit=150", admin_).second);
  EXPECT_EQ(all.front(), runs.back());
  EXPECT_EQ(ids_of(call("GET", "/v1/research", admin_).second), std::vector<int64_t>{admins_run});
  // The QA list leaves the screenshots out.
  const Json listed = call("GET", "/v1/admin/qa?limit=150", admin_).second;
  for (const Json& r : listed["reports"]) ASSERT_FALSE(r.contains("screenshot"));
}

// An account keeps its newest runs, as many as the longest list shows; older ones go, every
// other account's stay.
TEST_F(ReportLists, AnAccountKeepsItsNewestRunsAndTheOldestGo) {
  const int64_t admins_run = research(admin_);
  std::vector<int64_t> runs;
  for (int i = 0; i < 165; ++i) runs.push_back(research(client_));
  ASSERT_FALSE(HasFailure());
  {
    std::lock_guard lk(server_->state().mu);
    EXPECT_EQ(server_->state().research.count_of(client_id_), 150u);
    EXPECT_EQ(server_->state().research.size(), 151u);
  }
  struct Case {
    int64_t id;
    int status;
  };
  const std::vector<Case> cases = {{runs[0], 404}, {runs[14], 404}, {runs[15], 200}, {runs.back(), 200}};
  for (const Case& c : cases) {
    const std::string path = "/v1/research/" + std::to_string(c.id);
    EXPECT_EQ(call("GET", path, client_).first, c.status) << c.id;
    EXPECT_EQ(call("GET", path, admin_).first, c.status) << c.id;
  }
  EXPECT_EQ(call("GET", "/v1/research/" + std::to_string(admins_run), admin_).first, 200);
  EXPECT_EQ(ids_of(call("GET", "/v1/admin/research?limit=150&user=" + client_id_, admin_).second).back(), runs[15]);
}

// A list's reply is written after the lock is released: while one is held at that point, a
// signed-in GET /v1/me is answered, and the reports it took stay whole even when their owner
// is deleted meanwhile.
TEST_F(ReportLists, AListBeingWrittenHoldsNoLockAndKeepsItsReports) {
  for (int i = 0; i < 3; ++i) research(client_);
  ASSERT_EQ(call("POST", "/v1/qa", client_, Json{{"video_id", "dQw4w9WgXcQ"}}).first, 200);
  struct Case {
    std::string path;
    bool admin;
  };
  const std::vector<Case> cases = {{"/v1/research?limit=100", false},
                                   {"/v1/admin/research?limit=150", true},
                                   {"/v1/admin/qa?limit=150&user=" + client_id_, true}};
  std::vector<Json> before;
  for (const Case& c : cases) before.push_back(call("GET", c.path, c.admin ? admin_ : client_).second);
  {
    std::lock_guard lk(server_->state().mu);
    server_->state().hold_list_ms = 10 * 60 * 1000;
  }
  ListsInFlight lists(*server_);
  lists.replies.resize(cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    lists.start([&, i] { lists.replies[i] = call("GET", cases[i].path, cases[i].admin ? admin_ : client_); });
  test::wait_until([&] { return held() >= int(cases.size()); });
  ASSERT_EQ(held(), int(cases.size()));

  EXPECT_EQ(call("GET", "/v1/me", admin_).first, 200);
  // The client can no longer sign in and their reports leave the store, but not the replies.
  EXPECT_EQ(call("DELETE", "/v1/admin/users/" + client_id_, admin_).first, 200);
  {
    std::lock_guard lk(server_->state().mu);
    EXPECT_EQ(server_->state().research.size(), 0u);
    EXPECT_EQ(server_->state().qa_reports.size(), 0u);
  }
  EXPECT_EQ(held(), int(cases.size()));

  lists.finish();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lists.replies[i].first, 200) << cases[i].path;
    EXPECT_EQ(lists.replies[i].second, before[i]) << cases[i].path;
    EXPECT_FALSE(before[i]["reports"].empty()) << cases[i].path;
  }
}

}  // namespace
}  // namespace vm::server
