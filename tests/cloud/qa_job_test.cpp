// The QA job client against the stand-in: start, polls, stages, failures and the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cloud/qa_job.h"
#include "platform/utf8.h"
#include "stand_in.h"

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the one QA request that most tests use. The exact search_url and field values are what
// the start-body test below expects byte for byte.
QaRequest order() {
  QaRequest q;
  q.video_id = "dQw4w9WgXcQ";
  q.search_url = "https://www.youtube.com/results?search_query=qa+test&hl=en&gl=US";
  q.query = "qa test";
  q.title = "A title";
  q.country = "US";
  q.source = "youtube";
  q.rank = 3;
  q.watch_seconds = 60;
  q.click_through = true;
  q.watch = false;
  return q;
}

// The start body is the ten request fields plus "async":true, written compactly with the keys
// sorted. An empty title is still sent as "".
TEST(QaStartBody, ElevenMembersSortedByKey) {
  QaRequest q = order();
  q.title = "";
  EXPECT_EQ(json::dump_compact(qa_start_body(q)),
            R"({"async":true,"click_through":true,"country":"US","query":"qa test","rank":3,)"
            R"("search_url":"https://www.youtube.com/results?search_query=qa+test&hl=en&gl=US",)"
            R"("source":"youtube","title":"","video_id":"dQw4w9WgXcQ","watch":false,"watch_seconds":60})");
}

// The deadline is 420 seconds when not watching. When watching, the watch time is added (60 gives
// 480 and 1 gives 421) up to a ceiling of 1320. A watch time of 0, 900 or 5000 seconds gives the
// ceiling.
TEST(QaDeadline, FromWatchAndWatchTime) {
  struct Case {
    bool watch;
    uint32_t seconds;
    uint64_t deadline;
  } cases[] = {{false, 600, 420}, {true, 60, 480}, {true, 0, 1320},
               {true, 5000, 1320}, {true, 900, 1320}, {true, 1, 421}};
  for (const auto& c : cases) {
    QaRequest q = order();
    q.watch = c.watch;
    q.watch_seconds = c.seconds;
    EXPECT_EQ(qa_deadline_seconds(q), c.deadline) << c.watch << " " << c.seconds;
  }
}

class QaJobTest : public testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    sign_in();
    // The clock starts one hour past the clock's epoch and moves only when the job client sleeps.
    timing_.now = [this] { return now_; };
    // Each sleep advances the clock by step_ when a test sets it, and otherwise by the duration
    // the client asked for. It also counts the sleeps.
    timing_.sleep = [this](Clock::duration d) {
      now_ += step_ ? *step_ : d;
      ++sleeps_;
    };
  }
  void running_polls(int n) { set_flags({.qa_running_polls = n}); }
  // The fault path is a prefix shared by every poll, so it hits polls of any job id. times is how
  // many replies it replaces.
  void job_fault(int status, int times, std::optional<std::string> body = std::nullopt) {
    server::Fault f;
    f.path = "/v1/qa-jobs/";
    f.status = status;
    f.times = times;
    f.body = body;
    fault(f);
  }
  // Counts the recorded requests whose path starts with the poll prefix. The start request goes to
  // "/v1/qa" and does not match that prefix.
  size_t polls() {
    size_t n = 0;
    for (auto& r : server_->recorded()) n += r.path.rfind("/v1/qa-jobs/", 0) == 0;
    return n;
  }
  // Runs a job with the fixture's clock and records every stage text it reports, in order.
  CloudResult<QaReport> run(const QaRequest& q = order()) {
    return run_qa_job(conn_, q, [this](std::string_view s) { stages_.emplace_back(s); }, timing_);
  }

  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
  std::optional<Clock::duration> step_;
  int sleeps_ = 0;
  QaJobTiming timing_;
  std::vector<std::string> stages_;
};

// With three running polls, the fourth poll is done, so there are four polls and four sleeps: the
// client sleeps before each poll, the first one included.
TEST_F(QaJobTest, WalksThroughStagesToTheReport) {
  running_polls(3);
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(r->opened_from, "search");
  EXPECT_GT(r->id, 0);
  EXPECT_TRUE(r->has_screenshot);
  EXPECT_FALSE(r->screenshot.empty());
  EXPECT_EQ(polls(), 4u);
  EXPECT_EQ(sleeps_, 4);
  // One stage per successful poll, the final one included.
  ASSERT_EQ(stages_.size(), 4u);
  EXPECT_EQ(stages_.back(), "Taking the screenshot");
  auto start = server_->recorded();
  auto it = std::find_if(start.begin(), start.end(), [](auto& q) { return q.path == "/v1/qa"; });
  ASSERT_NE(it, start.end());
  EXPECT_EQ(it->body, json::dump_compact(qa_start_body(order())));
}

// A report in the start reply ends the job at once. The job_id beside it is never polled and no
// sleep happens.
TEST_F(QaJobTest, StartReplyWithReportNeedsNoPolls) {
  server::Fault f;
  f.path = "/v1/qa";
  f.status = 200;
  f.body = R"({"report":{"id":77,"video_id":"dQw4w9WgXcQ"},"job_id":"ignored"})";
  fault(f);
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->id, 77);
  EXPECT_EQ(polls(), 0u);
  EXPECT_EQ(sleeps_, 0);
}

// An absent or empty job id with no report gives the "didn't start" message. A null job id or a
// reply that is not an object fails to read, so it gives the unexpected-reply message instead.
// Both have status 0, and no poll is ever made.
TEST_F(QaJobTest, StartReplyWithoutAJob) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"{}", "The server didn't start the QA check."},
      {R"({"report":null,"job_id":""})", "The server didn't start the QA check."},
      {R"({"job_id":null})", "Unexpected server response: "},
      {R"("job")", "Unexpected server response: "},
  };
  for (const auto& c : cases) {
    server::Fault f;
    f.path = "/v1/qa";
    f.status = 200;
    f.body = c.body;
    fault(f);
    auto r = run();
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().status, 0);
  }
  EXPECT_EQ(polls(), 0u);
}

// A refused start is passed on as the same error the status and server text would give anywhere
// else, and no poll follows it.
TEST_F(QaJobTest, RefusedStartIsReturnedAtOnce) {
  server::Fault f;
  f.path = "/v1/qa";
  f.status = 402;
  f.error = "Your subscription ended.";
  fault(f);
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_from_status(402, "Your subscription ended."));
  EXPECT_EQ(polls(), 0u);
}

// A job that reports an error ends after one poll. Its error text and error_status become the
// failure, and the stage sent with it is still reported.
TEST_F(QaJobTest, JobThatErrorsCarriesItsOwnStatus) {
  job_fault(200, 1, R"({"status":"error","stage":"Opening the video","error":"Video unavailable","error_status":410})");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (CloudError{"Video unavailable", 410, false}));
  EXPECT_EQ(stages_, std::vector<std::string>{"Opening the video"});
}

// An error_status of 401 inside a job's reply is kept as the status, but unauthorized stays false.
// Only an HTTP 401 reply sets unauthorized, as the poll test further down shows.
TEST_F(QaJobTest, ErrorWithUnauthorizedStatusIsNotUnauthorized) {
  job_fault(200, 1, R"({"status":"error","error":"Expired","error_status":401})");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (CloudError{"Expired", 401, false}));
}

// Empty error text, error text made only of white space (the non-breaking space included), or no
// error member all give kQaJobFailedText. The status is error_status when present, and 0
// otherwise.
TEST_F(QaJobTest, BlankErrorTextGivesAFailureTextOfItsOwn) {
  const std::pair<const char*, uint16_t> cases[] = {
      {R"({"status":"error","error":"","error_status":0})", 0},
      {R"({"status":"error","error":" \u00a0\n","error_status":402})", 402},
      {R"({"status":"error"})", 0},
  };
  for (const auto& [body, status] : cases) {
    job_fault(200, 1, body);
    auto r = run();
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error(), (CloudError{std::string(kQaJobFailedText), status, false})) << body;
  }
}

// A job's own texts are held to their places as they arrive: its error to an error's
// length, and the report's title, channel and check details to theirs.
TEST_F(QaJobTest, LongTextsOfAJobAreHeldAsTheyArrive) {
  // The texts are 2 MiB long. An error is cut to kMaxMessageChars - 1 characters plus an ellipsis,
  // which makes kMaxMessageChars characters in all.
  const std::string dots = "\u2026";
  const std::string long_text(2u << 20, 'w');
  job_fault(200, 1, nlohmann::json{{"status", "error"}, {"error", long_text}, {"error_status", 500}}.dump());
  auto failed = run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (CloudError{std::string(kMaxMessageChars - 1, 'w') + dots, 500, false}));

  nlohmann::json report = {{"id", 7}, {"video_id", "dQw4w9WgXcQ"}, {"title", long_text}, {"channel", long_text},
                           {"checks", {{{"key", "video"}, {"label", "Video player"}, {"status", "pass"},
                                        {"detail", long_text}}}}};
  // The stage text is as long as the title, and the last reported stage equals the cut title. So
  // stage texts are held to the line length as they arrive.
  job_fault(200, 1, nlohmann::json{{"status", "done"}, {"stage", long_text}, {"report", report}}.dump());
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(done->title, std::string(kMaxLineChars - 1, 'w') + dots);
  EXPECT_EQ(done->channel, done->title);
  ASSERT_EQ(done->checks.size(), 1u);
  EXPECT_EQ(done->checks[0].detail, std::string(kMaxMessageChars - 1, 'w') + dots);
  ASSERT_FALSE(stages_.empty());
  EXPECT_EQ(stages_.back(), done->title);
}

// A done status with a null report is a failure of its own, not a default report.
TEST_F(QaJobTest, DoneWithoutReport) {
  job_fault(200, 1, R"({"status":"done","report":null})");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_from_message("The QA check finished without a report."));
}

// The recording is cleared on each pass so that polls() counts only this run. A 401 or 404 poll
// ends the job after that single poll, and only 401 sets unauthorized.
TEST_F(QaJobTest, UnauthorizedOr404PollEndsAtOnce) {
  for (int status : {401, 404}) {
    server_->clear_recorded();
    job_fault(status, 1);
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, status);
    EXPECT_EQ(r.error().unauthorized, status == 401);
    EXPECT_EQ(polls(), 1u);
  }
}

// Four 500s, three empty 200s and one 503 make eight failures in a row while the job would
// otherwise keep running. The last failure, the 503, is the one returned.
TEST_F(QaJobTest, EightFailedPollsInARowEndTheJob) {
  running_polls(1000);
  // An empty 2xx body counts as a failed poll like any other.
  job_fault(500, 4);
  job_fault(200, 3, "");
  job_fault(503, 1);
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_from_status(503, "Server returned HTTP 503 Service Unavailable"));
  EXPECT_EQ(polls(), 8u);
}

// Seven failures, one running reply, seven more failures, then done: 7 + 1 + 7 + 1 = 16 polls.
// Each run of seven stays under the limit of eight because the running reply in between starts the
// count again.
TEST_F(QaJobTest, RunningPollResetsTheFailureCount) {
  running_polls(1);
  job_fault(500, 7);
  job_fault(0, 1);  // passes through: the job answers "running"
  job_fault(500, 7);
  auto r = run();  // then the job is done
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(polls(), 16u);
}

// "DONE" is not "done", so those three polls count as running and their stage is reported each
// time, with no merging of repeats. The empty status and empty stage add no stage, and the poll
// after it finishes the job.
TEST_F(QaJobTest, StatusIsCaseSensitiveAndStagesRepeat) {
  job_fault(200, 3, R"({"status":"DONE","stage":"Checking"})");
  job_fault(200, 1, R"({"status":"","stage":""})");
  job_fault(200, 1, R"({"status":"done","report":{"id":5}})");
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->id, 5);
  EXPECT_EQ(stages_, (std::vector<std::string>{"Checking", "Checking", "Checking"}));
}

// With 100-second steps, the polls land at 100, 200, 300, 400 and 500 seconds. The deadline is
// checked after each poll, so the poll at 500 is made before the wait ends.
TEST_F(QaJobTest, DeadlineEndsTheWaitAfterAPoll) {
  running_polls(1000);
  step_ = std::chrono::seconds(100);
  auto r = run();  // deadline 420: the poll at 500 s is the first past it
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_from_message("The QA check is taking too long. Its report will "
                                                "appear in the QA Checks tab when it finishes."));
  EXPECT_EQ(polls(), 5u);
}

// Four steps of 120.5 s reach 482 s. That is past the 480-second deadline, so the fourth poll is
// the last.
TEST_F(QaJobTest, DeadlineCountsWholeSecondsAndGrowsWithWatching) {
  running_polls(1000);
  QaRequest q = order();
  q.watch = true;
  q.watch_seconds = 60;  // deadline 480
  step_ = std::chrono::milliseconds(120'500);
  auto r = run(q);  // polls at 120.5, 241, 361.5, 482: 482 > 480
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(polls(), 4u);
}

TEST_F(QaJobTest, JobIdIsEncodedInThePath) {
  server::Fault f;
  f.path = "/v1/qa";
  f.status = 200;
  f.body = R"({"job_id":"a b/../c"})";
  fault(f);
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 404);  // no such job
  auto rec = server_->recorded();
  EXPECT_EQ(rec.back().path, "/v1/qa-jobs/a%20b%2F..%2Fc");
}

// A job id is a short token. A start reply whose id is longer than any id is refused before
// the job is taken or polled, so nothing keeps it; nor is such an id ever put into an address.
TEST_F(QaJobTest, AJobIdLongerThanAnIdIsRefused) {
  // An id of exactly kMaxQaJobIdBytes is accepted, and one byte more is refused. The 10 MiB case
  // checks that the refusal does not depend on how far over the limit the id is.
  const struct Case {
    size_t length;
    bool refused;
  } cases[] = {{kMaxQaJobIdBytes, false}, {kMaxQaJobIdBytes + 1, true}, {10u << 20, true}};
  const CloudError too_long = cloud_error_from_message(std::string(kQaJobIdTooLongText));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The recording is cleared on each pass so that the poll count belongs to this case only.
    server_->clear_recorded();
    const std::string id(c.length, 'j');
    server::Fault f;
    f.path = "/v1/qa";
    f.status = 200;
    f.body = nlohmann::json{{"job_id", id}}.dump();
    fault(f);
    std::string taken;
    QaJobTicket ticket;
    ticket.on_taken = [&](const std::string& job_id) { taken = job_id; };
    // The ticket is passed so that a refused id can be seen not to reach on_taken and not to open
    // the ticket.
    auto r = run_qa_job(conn_, order(), {}, timing_, &ticket);
    ASSERT_FALSE(r.ok());
    if (c.refused) {
      EXPECT_EQ(r.error(), too_long);
      EXPECT_TRUE(taken.empty());
      EXPECT_FALSE(ticket.open);
      EXPECT_EQ(polls(), 0u);
    } else {
      EXPECT_EQ(r.error().status, 404);  // a fitting id is polled: the stand-in has no such job
      EXPECT_EQ(taken, id);
      EXPECT_EQ(polls(), 1u);
    }
  }
  // fetch_qa_job and poll_qa_job also refuse an over-long id themselves, before any request, so no
  // poll is ever recorded.
  server_->clear_recorded();
  const std::string long_id(kMaxQaJobIdBytes + 1, 'j');
  auto looked = fetch_qa_job(conn_, long_id);
  ASSERT_FALSE(looked.ok());
  EXPECT_EQ(looked.error(), too_long);
  auto polled = poll_qa_job(conn_, order(), long_id, {}, timing_);
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error(), too_long);
  EXPECT_EQ(polls(), 0u);
}

}  // namespace
}  // namespace vm
