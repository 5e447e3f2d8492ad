// QA checks: a job that walks through a few stages over a few polls and ends with a report.
#include <fmt/format.h>

#include "fake.h"
#include "server.h"

namespace vm::server {

namespace {

// Accepts exactly eleven characters, each a digit, an ASCII letter, '-' or '_', so an empty ID
// fails on its length.
bool video_id_ok(const std::string& id) {
  if (id.size() != 11) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          c == '-' || c == '_'))
      return false;
  return true;
}

// What a job keeps of its start request: the members its report reads, each text held to a
// length that fits where the report shows it.
Json qa_order(const Json& body) {
  // Only the listed members are copied, so any other member of the request never reaches the
  // stored job or the report.
  Json order = Json::object();
  // These are copied as they are, which is why start checks their types before the order is built.
  for (const char* key : {"click_through", "watch", "watch_seconds", "rank", "video_id", "source"})
    if (auto it = body.find(key); it != body.end()) order[key] = *it;
  // A text longer than its limit is cut by held_to, and a member of another type is dropped.
  for (auto [key, limit] : {std::pair{"title", size_t{300}}, {"query", size_t{300}}, {"country", size_t{16}},
                            {"search_url", size_t{2048}}})
    if (auto it = body.find(key); it != body.end() && it->is_string())
      order[key] = held_to(it->get_ref<const std::string&>(), limit);
  return order;
}

// Makes the report, stores it and counts it. Needs `mu`.
Json finish_report(ServerState& st, const Json& order, const Account& a) {
  // Each report takes the next number from the shared counter, and because this runs under mu no
  // two reports get the same one.
  int64_t id = st.next_qa_report++;
  Json report = fake_qa_report(order, id, a.email);
  // Test patches queue up: the oldest is merged into each new report until its times run out, so a
  // patch with times 3 shapes the next three reports and then the next patch takes over.
  if (!st.qa_report_patches.empty()) {
    QaReportPatch& patch = st.qa_report_patches.front();
    report.merge_patch(patch.members);
    if (--patch.times <= 0) st.qa_report_patches.pop_front();
  }
  st.qa_reports.add(id, a.id, QaRecord{report});
  // The account is looked up again by ID, so the count lands on the stored account and is skipped
  // if that account is gone; only a report whose "passed" is true raises it.
  if (Account* acc = st.find_account(a.id); acc && report.value("passed", false))
    ++acc->qa_passed_30d;
  return report;
}

// Checks the request, charges one "qa" use, then either makes the report at once or, with async
// true, stores a job that poll finishes later.
void start(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  auto body = json_body(req, res);
  if (!body) return;
  // The order is kept for the job's polls: every member it has must already be of its type.
  if (!check_member_types(*body,
                          {{"async", MemberType::Bool},
                           {"click_through", MemberType::Bool},
                           {"watch", MemberType::Bool},
                           {"watch_seconds", MemberType::Count},
                           {"rank", MemberType::Count},
                           {"video_id", MemberType::Text},
                           {"search_url", MemberType::Text},
                           {"query", MemberType::Text},
                           {"title", MemberType::Text},
                           {"country", MemberType::Text},
                           {"source", MemberType::Text}},
                          res))
    return;
  // A missing or malformed video ID stops the request before any use is charged.
  if (!video_id_ok(str_member(*body, "video_id"))) {
    reply_error(res, 400, "A QA check needs a valid video ID.");
    return;
  }
  std::string source = str_member(*body, "source", "youtube");
  if (source != "youtube" && source != "google") {
    reply_error(res, 400, "Unknown QA source.");
    return;
  }
  // One lock covers the readiness check, the use count and the job table.
  std::lock_guard lk(st.mu);
  if (!st.cloud_ready) {
    reply_error(res, 503, "Velmora Cloud is not set up on the server yet.");
    return;
  }
  Account* a = st.find_account(c->account.id);
  // The use is charged here, before the sync and async paths split, so an async job that is never
  // polled still counts.
  if (!a || !count_use(st, *a, "qa", res)) return;
  if (!body->value("async", false)) {
    reply_json(res, 200, Json{{"report", finish_report(st, qa_order(*body), *a)}});
    return;
  }
  QaJob job;
  // The job ID is "qa-" followed by the first 24 characters of a new token.
  job.id = "qa-" + new_token().substr(0, 24);
  job.account_id = a->id;
  job.order = qa_order(*body);
  // In test mode a job can be held running for hold_qa_ms; release_at_start keeps the current
  // hold_release so a later change to it frees the job early, and the live and peak counters
  // follow open jobs.
  if (st.test_mode) {
    job.held_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.hold_qa_ms);
    job.release_at_start = st.hold_release;
    st.qa_jobs_peak = std::max(st.qa_jobs_peak, ++st.qa_jobs_live);
  }
  // The ID is copied first because the job itself is moved into the table on the next line.
  std::string id = job.id;
  st.qa_jobs[id] = std::move(job);
  reply_json(res, 200, Json{{"job_id", id}});
}

// Each poll counts one more; while qa_running_polls have not passed or a hold is in force it
// answers "running" with a stage, the next poll makes and stores the report, and every later poll
// returns that same stored report.
void poll(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  std::vector<std::string> stages;
  ReportStore<QaRecord>::Handle done;
  {
    std::lock_guard lk(st.mu);
    auto it = st.qa_jobs.find(req.path_params.at(0));
    // A job of another account answers exactly like a missing one.
    if (it == st.qa_jobs.end() || it->second.account_id != c->account.id) {
      reply_error(res, 404, "QA job not found.");
      return;
    }
    QaJob& job = it->second;
    stages = fake_qa_stages(job.order);
    ++job.polls;
    // Held only while the deadline is still ahead and hold_release still equals the value recorded
    // at start.
    const bool held = std::chrono::steady_clock::now() < job.held_until && job.release_at_start == st.hold_release;
    if (job.report_id == 0 && (job.polls <= st.qa_running_polls || held)) {
      // Poll 1 shows stage 0, poll 2 stage 1, and so on, but never the last stage, which is kept
      // for the done reply: with four stages, poll 5 still shows stage 2.
      size_t k = std::min<size_t>(job.polls - 1, stages.size() - 2);
      reply_json(res, 200, Json{{"status", "running"}, {"stage", stages[k]}});
      return;
    }
    // report_id 0 marks a job whose report is not made yet, so this branch runs once per job.
    if (job.report_id == 0) {
      job.report_id = finish_report(st, job.order, c->account)["id"];
      job.order = Json::object();  // the report is stored: the order is of no further use
      if (st.test_mode) --st.qa_jobs_live;
      // This job is the newest at the back: only older ones go.
      st.finished_qa_jobs.push_back(job.id);
      // The bound is at least 1 so a setting of 0 still keeps the job just finished, whose
      // reference is used again below.
      while (st.finished_qa_jobs.size() > std::max<size_t>(st.finished_qa_jobs_kept, 1)) {
        st.qa_jobs.erase(st.finished_qa_jobs.front());
        st.finished_qa_jobs.pop_front();
      }
    }
    // done keeps the stored report alive after the lock is released; if the store no longer has
    // it, the poll answers with an error status inside a 200 reply.
    if (const auto* stored = st.qa_reports.find(job.report_id)) done = stored->report;
  }
  if (!done) {
    reply_json(res, 200, Json{{"status", "error"}, {"error", "The QA report was lost."}, {"error_status", 500}});
    return;
  }
  // Written outside the lock: the stored report is shared, never changed.
  std::string out = "{\"report\":";
  append_json_text(out, done->report);
  out += ",\"stage\":";
  append_json_text(out, Json(stages.back()));
  out += ",\"status\":\"done\"}";
  reply_json_text(res, 200, std::move(out));
}

// Owners see their own reports and the admin flag lets admins see others'; with picture_on_fetch
// set, each fetch adds a screenshot to a copy and the stored report stays as it was made.
void report(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  reply_owned_report(st, c->account.id, c->account.role == "admin", req, res, &ServerState::qa_reports,
                     "QA report not found.", +[](std::string& out, const QaRecord& stored) {
                       if (!stored.picture_on_fetch) return append_json_text(out, stored.report);
                       Json report = stored.report;
                       add_fake_screenshot(report);
                       append_json_text(out, report);
                     });
}

}  // namespace

// Binds the three QA routes: start a check, poll a job by its ID, and fetch a stored report by
// number.
void register_qa_routes(HttpServer& svr, ServerState& st) {
  svr.Post("/v1/qa", [&st](auto& req, auto& res) { start(st, req, res); });
  svr.Get("/v1/qa-jobs/{id}", [&st](auto& req, auto& res) { poll(st, req, res); });
  svr.Get("/v1/qa/{n}", [&st](auto& req, auto& res) { report(st, req, res); });
}

}  // namespace vm::server
