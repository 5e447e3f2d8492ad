// velmora-stand-in-host: makes stand-in servers on request, for tests that run where the
// stand-in cannot (the Windows tests under Wine). Each test asks for a fresh stand-in, as
// the Linux tests make one in-process, and reaches what those tests read from the stand-in's
// memory through a few routes. Loopback only; the port goes to standard error as
// "velmora-stand-in-host listening on http://127.0.0.1:<port>".
//
//   POST   /servers                     {ServerOptions} -> {"id", "base_url"}
//   DELETE /servers/<id>
//   GET    /servers/<id>/recorded       the requests the stand-in recorded
//   DELETE /servers/<id>/recorded
//   GET    /servers/<id>/state          {"email_ready", "allow_own_keys", "qa_running_polls"}
//   PATCH  /servers/<id>/state          the same members, each optional
//   GET    /servers/<id>/accounts/<aid> {"email", "own_key", "paid"}, or 404
//   POST   /servers/<id>/sessions       {"email"} -> {"token"}: a session made without a sign-in
//   POST   /servers/<id>/faults         one server::Fault, its body in hexadecimal ("body_hex"),
//                                       since a fault's body may be any bytes
//   GET    /fake-video-id?query=&index= {"id"}
//   POST   /tls                         {"url", "ca_pem"}: a TLS server on loopback and the PEM
//                                       of the authority that signed its certificate
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "../../platform/tls_stand_in.h"
#include "fake.h"
#include "server.h"

namespace {

using vm::server::Json;
using vm::server::StandInServer;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct Host {
  std::mutex mu;
  std::map<int, std::unique_ptr<StandInServer>> servers;
  int next_id = 1;
};

// The host's own replies, in the stand-in's form.
void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}
void reply_error(httplib::Response& res, int status, std::string_view message) {
  reply_json(res, status, Json{{"error", message}});
}

StandInServer* find_server(Host& host, const httplib::Request& req, httplib::Response& res) {
  const int id = std::atoi(req.matches[1].str().c_str());
  std::lock_guard lk(host.mu);
  auto it = host.servers.find(id);
  if (it == host.servers.end()) {
    reply_error(res, 404, "no such stand-in");
    return nullptr;
  }
  return it->second.get();
}

std::optional<Json> body_of(const httplib::Request& req, httplib::Response& res) {
  auto j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    reply_error(res, 400, "a JSON object is expected");
    return std::nullopt;
  }
  return j;
}

}  // namespace

int main() {
  Host host;
  httplib::Server svr;

  svr.Post("/servers", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = body_of(req, res);
    if (!j) return;
    vm::server::ServerOptions o;
    o.port = 0;
    o.admin_email = j->value("admin_email", "");
    o.admin_password = j->value("admin_password", "");
    o.client_email = j->value("client_email", "");
    o.client_password = j->value("client_password", "");
    o.test_faults = j->value("test_faults", false);
    o.quiet = true;
    auto server = std::make_unique<StandInServer>(std::move(o));
    std::string error;
    if (!server->start(&error)) {
      reply_error(res, 500, error);
      return;
    }
    const std::string url = server->base_url();
    std::lock_guard lk(host.mu);
    const int id = host.next_id++;
    host.servers.emplace(id, std::move(server));
    reply_json(res, 200, Json{{"id", id}, {"base_url", url}});
  });

  svr.Delete(R"(/servers/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_ptr<StandInServer> server;
    {
      std::lock_guard lk(host.mu);
      auto it = host.servers.find(std::atoi(req.matches[1].str().c_str()));
      if (it != host.servers.end()) {
        server = std::move(it->second);
        host.servers.erase(it);
      }
    }
    if (server) server->stop();
    reply_json(res, 200, Json::object());
  });

  svr.Get(R"(/servers/(\d+)/recorded)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    if (!s) return;
    Json list = Json::array();
    for (const auto& r : s->recorded()) {
      Json headers = Json::array();
      for (const auto& [k, v] : r.headers) headers.push_back(Json::array({k, v}));
      list.push_back(Json{{"method", r.method},
                          {"path", r.path},
                          {"headers", headers},
                          {"body", r.body},
                          {"answered_by_fault", r.answered_by_fault}});
    }
    reply_json(res, 200, list);
  });

  svr.Delete(R"(/servers/(\d+)/recorded)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    if (!s) return;
    s->clear_recorded();
    reply_json(res, 200, Json::object());
  });

  auto state_json = [](vm::server::ServerState& st) {
    return Json{{"email_ready", st.email_ready},
                {"allow_own_keys", st.allow_own_keys},
                {"qa_running_polls", st.qa_running_polls}};
  };
  svr.Get(R"(/servers/(\d+)/state)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    if (!s) return;
    std::lock_guard lk(s->state().mu);
    reply_json(res, 200, state_json(s->state()));
  });
  svr.Patch(R"(/servers/(\d+)/state)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    auto j = s ? body_of(req, res) : std::nullopt;
    if (!j) return;
    auto& st = s->state();
    std::lock_guard lk(st.mu);
    st.email_ready = j->value("email_ready", st.email_ready);
    st.allow_own_keys = j->value("allow_own_keys", st.allow_own_keys);
    st.qa_running_polls = j->value("qa_running_polls", st.qa_running_polls);
    reply_json(res, 200, state_json(st));
  });

  svr.Get(R"(/servers/(\d+)/accounts/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    if (!s) return;
    auto& st = s->state();
    std::lock_guard lk(st.mu);
    const auto* a = st.find_account(req.matches[2].str());
    if (!a) {
      reply_error(res, 404, "no such account");
      return;
    }
    reply_json(res, 200, Json{{"email", a->email}, {"own_key", a->own_key}, {"paid", a->paid}});
  });

  svr.Post(R"(/servers/(\d+)/sessions)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    auto j = s ? body_of(req, res) : std::nullopt;
    if (!j) return;
    auto& st = s->state();
    std::lock_guard lk(st.mu);
    const auto* a = st.find_by_email(j->value("email", ""));
    if (!a) {
      reply_error(res, 404, "no such account");
      return;
    }
    vm::server::Session session;
    session.token = vm::server::new_token();
    session.account_id = a->id;
    st.sessions.add(session);
    reply_json(res, 200, Json{{"token", session.token}});
  });

  svr.Post(R"(/servers/(\d+)/faults)", [&](const httplib::Request& req, httplib::Response& res) {
    auto* s = find_server(host, req, res);
    auto j = s ? body_of(req, res) : std::nullopt;
    if (!j) return;
    vm::server::Fault f;
    f.path = j->value("path", "");
    f.status = j->value("status", 0);
    f.delay_ms = j->value("delay_ms", 0);
    f.stall_ms = j->value("stall_ms", 0);
    f.times = j->value("times", 1);
    f.content_type = j->value("content_type", f.content_type);
    f.location = j->value("location", "");
    if (j->contains("error")) f.error = (*j)["error"];
    if (j->contains("body_hex")) {
      const std::string hex = (*j)["body_hex"].get<std::string>();
      std::string body;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
      f.body = std::move(body);
    }
    s->push_fault(std::move(f));
    reply_json(res, 200, Json::object());
  });

  // One TLS server for the host's life, made on first request: its address and the PEM of
  // the authority that signed its certificate, which the asking test trusts for its run.
  std::mutex tls_mu;
  std::unique_ptr<vm::test::TlsStandIn> tls;
  svr.Post("/tls", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(tls_mu);
    if (!tls) tls = std::make_unique<vm::test::TlsStandIn>();
    if (!tls->ok()) {
      reply_error(res, 500, "the TLS server did not start");
      return;
    }
    reply_json(res, 200, Json{{"url", tls->url()}, {"ca_pem", tls->ca_pem()}});
  });

  svr.Get("/fake-video-id", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string id =
        vm::server::fake_video_id(req.get_param_value("query"), std::atoi(req.get_param_value("index").c_str()));
    reply_json(res, 200, Json{{"id", id}});
  });

  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "velmora-stand-in-host: cannot bind 127.0.0.1\n";
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::thread loop([&] { svr.listen_after_bind(); });
  std::cerr << "velmora-stand-in-host listening on http://127.0.0.1:" << port << std::endl;
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  svr.stop();
  loop.join();
  std::lock_guard lk(host.mu);
  for (auto& [id, server] : host.servers) server->stop();
  return 0;
}
