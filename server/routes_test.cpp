// Test mode only (--test-faults): records every request and lets tests make the next
// replies fail in chosen ways through POST /test/faults.
#include <algorithm>
#include <iterator>
#include <memory>

#include "server.h"

namespace vm::server {

namespace {

bool parse_fault(const Json& j, Fault& f, std::string& why) {
  if (!j.is_object()) {
    why = "a fault must be an object";
    return false;
  }
  auto get_int = [&](const char* k, int& out) {
    if (j.contains(k)) {
      if (!j[k].is_number_integer()) return false;
      out = j[k].get<int>();
    }
    return true;
  };
  if (!get_int("status", f.status) || !get_int("delay_ms", f.delay_ms) ||
      !get_int("stall_ms", f.stall_ms) || !get_int("times", f.times)) {
    why = "status, delay_ms, stall_ms and times are integers";
    return false;
  }
  f.path = str_member(j, "path");
  if (j.contains("error")) f.error = j["error"];
  if (j.contains("body")) {
    if (!j["body"].is_string()) {
      why = "body is a string";
      return false;
    }
    f.body = j["body"].get<std::string>();
  }
  f.content_type = str_member(j, "content_type", f.content_type);
  f.location = str_member(j, "location");
  if (f.times < 1) f.times = 1;
  if (f.stall_ms > 0 && f.status == 0) f.status = 200;
  return true;
}

// Takes the first fault that applies to the path. Needs `mu`.
std::optional<Fault> take_fault(ServerState& st, const std::string& path) {
  for (auto it = st.faults.begin(); it != st.faults.end(); ++it) {
    if (path.compare(0, it->path.size(), it->path) != 0) continue;
    Fault f = *it;
    if (--it->times <= 0) st.faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// True when a fault answered the request.
bool pre_route(ServerState& st, const Request& req, Response& res) {
  std::optional<Fault> fault;
  {
    std::lock_guard lk(st.mu);
    if (req.path.rfind("/test/", 0) != 0) fault = take_fault(st, req.path);
  }
  if (!fault) return false;
  st.sleep_ms(fault->delay_ms);
  if (fault->status == 0 && !fault->body) return false;

  std::string body;
  if (fault->body) {
    body = *fault->body;
  } else if (fault->error) {
    body = Json{{"error", *fault->error}}.dump();
  } else {
    body = "{}";
  }
  res.status = fault->status ? fault->status : 200;
  res.set_header("X-Test-Fault", "1");  // keeps the error handler off an intended empty body
  if (!fault->location.empty()) res.set_header("Location", fault->location);
  res.set_content(std::move(body), fault->content_type);
  // The head and half the body go out at once; the rest only after the stall.
  res.stall = std::chrono::milliseconds(fault->stall_ms);
  return true;
}

}  // namespace

void register_test_routes(HttpServer& svr, ServerState& st) {
  // Recorded after routing, when the body has been read, and before the reply goes out.
  svr.set_post_routing_handler([&st](const Request& req, Response& res) {
    if (req.path.rfind("/test/", 0) == 0) return;
    std::lock_guard lk(st.mu);
    std::string target = req.target.empty() ? req.path : req.target;
    st.recorded.push_back(RecordedRequest{req.method, target, req.headers, req.body, res.has_header("X-Test-Fault")});
  });
  svr.set_pre_routing_handler(
      [&st](const Request& req, Response& res) { return pre_route(st, req, res); });
  svr.Post("/test/faults", [&st](const Request& req, Response& res) {
    auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      reply_error(res, 400, "The request body must be JSON.");
      return;
    }
    Json list = body.is_object() && body.contains("faults") ? body["faults"] : body;
    if (!list.is_array()) list = Json::array({list});
    std::vector<Fault> faults;
    for (auto& j : list) {
      Fault f;
      std::string why;
      if (!parse_fault(j, f, why)) {
        reply_error(res, 400, why);
        return;
      }
      faults.push_back(std::move(f));
    }
    std::lock_guard lk(st.mu);
    for (auto& f : faults) st.faults.push_back(std::move(f));
    reply_json(res, 200, Json{{"queued", st.faults.size()}});
  });
  svr.Delete("/test/faults", [&st](const Request&, Response& res) {
    std::lock_guard lk(st.mu);
    st.faults.clear();
    st.qa_report_patches.clear();
    reply_json(res, 200, Json{{"queued", 0}});
  });
  // {"search_ms": n, "qa_ms": n, "release": bool}: how long searches and QA jobs are held
  // from now on; "release" lets the ones held now go.
  svr.Post("/test/hold", [&st](const Request& req, Response& res) {
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      reply_error(res, 400, "The request body must be a JSON object.");
      return;
    }
    for (const char* k : {"search_ms", "qa_ms"})
      if (body.contains(k) && !body[k].is_number_integer()) {
        reply_error(res, 400, "search_ms and qa_ms are integers");
        return;
      }
    {
      std::lock_guard lk(st.mu);
      st.hold_search_ms = std::max(0, body.value("search_ms", st.hold_search_ms));
      st.hold_qa_ms = std::max(0, body.value("qa_ms", st.hold_qa_ms));
    }
    if (body.value("release", false)) st.release_holds();
    reply_json(res, 200, Json::object());
  });
  // {"refuse": text or null, "balance_form": "number", "integer", "text" or "none"}: how the
  // outside key services answer the saves and tests of own keys from now on.
  svr.Post("/test/own-keys", [&st](const Request& req, Response& res) {
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return reply_error(res, 400, "The request body must be a JSON object.");
    std::lock_guard lk(st.mu);
    if (body.contains("refuse")) {
      const Json& r = body["refuse"];
      if (!r.is_null() && !r.is_string()) return reply_error(res, 400, "refuse is a text or null");
      st.refuse_own_keys = r.is_string() ? std::optional<std::string>(r.get<std::string>()) : std::nullopt;
    }
    if (body.contains("balance_form")) {
      const Json& f = body["balance_form"];
      static const char* kForms[] = {"number", "integer", "text", "none"};
      if (!f.is_string() || std::find(std::begin(kForms), std::end(kForms), f.get<std::string>()) == std::end(kForms))
        return reply_error(res, 400, "balance_form is number, integer, text or none");
      st.dfs_balance_form = f.get<std::string>();
    }
    reply_json(res, 200, Json{{"balance_form", st.dfs_balance_form}});
  });
  // {"members": {...}, "times": n}: merged into the next n QA reports made.
  svr.Post("/test/qa-report", [&st](const Request& req, Response& res) {
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("members") || !body["members"].is_object()) {
      reply_error(res, 400, "members must be an object");
      return;
    }
    QaReportPatch patch{body["members"], 1};
    if (body.contains("times")) {
      if (!body["times"].is_number_integer()) {
        reply_error(res, 400, "times is an integer");
        return;
      }
      patch.times = std::max(1, body["times"].get<int>());
    }
    std::lock_guard lk(st.mu);
    st.qa_report_patches.push_back(std::move(patch));
    reply_json(res, 200, Json{{"queued", st.qa_report_patches.size()}});
  });
}

}  // namespace vm::server
