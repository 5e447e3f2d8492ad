#pragma once
// A stand-in server made by velmora-stand-in-host, for tests that run under Wine: the same
// calls as server::StandInServer, carried over loopback HTTP to the host, which runs natively
// and holds the stand-in in its own memory. VELMORA_STAND_IN_HOST names the host's address.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server.h"

namespace vm::testing {

class RemoteStandIn {
 public:
  explicit RemoteStandIn(server::ServerOptions options) : options_(std::move(options)) {}
  ~RemoteStandIn() { stop(); }
  RemoteStandIn(const RemoteStandIn&) = delete;
  RemoteStandIn& operator=(const RemoteStandIn&) = delete;

  // The host's address, or a failure that says how to get one.
  static std::optional<std::string> host_address() {
    const char* v = std::getenv("VELMORA_STAND_IN_HOST");
    // An empty value counts as unset, just like a missing one.
    if (!v || !*v) {
      ADD_FAILURE() << "VELMORA_STAND_IN_HOST is not set: start velmora-stand-in-host (a Linux "
                       "program of the native build) and pass its address, as scripts/test-windows does";
      return std::nullopt;
    }
    return std::string(v);
  }

  bool start(std::string* error = nullptr) {
    auto host = host_address();
    if (!host) return false;
    host_ = std::make_unique<httplib::Client>(*host);
    host_->set_read_timeout(30, 0);
    // Only these five options travel; the host picks the port and the rest of the options itself.
    nlohmann::json body = {{"admin_email", options_.admin_email},
                           {"admin_password", options_.admin_password},
                           {"client_email", options_.client_email},
                           {"client_password", options_.client_password},
                           {"test_faults", options_.test_faults}};
    auto r = call("POST", "/servers", body);
    // `call` returns null on any failed request, so this one check covers both a refusal and a
    // reply without an id.
    if (!r.is_object() || !r.contains("id")) {
      if (error) *error = "the stand-in host made no stand-in: " + r.dump();
      return false;
    }
    id_ = r["id"].get<int>();
    base_url_ = r["base_url"].get<std::string>();
    return true;
  }

  void stop() {
    if (id_ > 0 && host_) call("DELETE", path(""), nullptr);
    // Clearing the id makes a second `stop`, such as the destructor's after an explicit one, send
    // nothing.
    id_ = 0;
  }

  std::string base_url() const { return base_url_; }

  std::vector<server::RecordedRequest> recorded() {
    std::vector<server::RecordedRequest> out;
    auto list = call("GET", path("/recorded"), nullptr);
    if (!list.is_array()) return out;
    for (const auto& j : list) {
      server::RecordedRequest r;
      r.method = j.value("method", "");
      r.path = j.value("path", "");
      r.body = j.value("body", "");
      r.answered_by_fault = j.value("answered_by_fault", false);
      // Each header arrives as a two-element array of name and value, so repeated names survive.
      for (const auto& h : j["headers"]) r.headers.emplace(h[0].get<std::string>(), h[1].get<std::string>());
      out.push_back(std::move(r));
    }
    return out;
  }

  void clear_recorded() { call("DELETE", path("/recorded"), nullptr); }

  void push_fault(const server::Fault& f) {
    nlohmann::json j = {{"path", f.path},       {"status", f.status},   {"delay_ms", f.delay_ms},
                        {"stall_ms", f.stall_ms}, {"times", f.times},   {"content_type", f.content_type},
                        {"location", f.location}};
    if (f.error) j["error"] = *f.error;
    if (f.body) {
      // Any bytes, valid text or not.
      std::string hex;
      for (unsigned char c : *f.body) {
        // Each byte becomes two lowercase hex digits, high nibble first: byte 200 gives 12 and 8,
        // so "c8".
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      j["body_hex"] = hex;
    }
    call("POST", path("/faults"), j);
  }

  nlohmann::json state() { return call("GET", path("/state"), nullptr); }
  void patch_state(const nlohmann::json& changes) { call("PATCH", path("/state"), changes); }
  nlohmann::json account(const std::string& id) { return call("GET", path("/accounts/" + id), nullptr); }
  std::string new_session(const std::string& email) {
    auto r = call("POST", path("/sessions"), nlohmann::json{{"email", email}});
    // An empty token means the host found no such account or did not answer.
    return r.is_object() ? r.value("token", "") : "";
  }

  static std::string fake_video_id(const std::string& query, int index) {
    auto host = host_address();
    if (!host) return "";
    httplib::Client c(*host);
    auto res = c.Get("/fake-video-id", httplib::Params{{"query", query}, {"index", std::to_string(index)}},
                     httplib::Headers{});
    if (!res || res->status != 200) return "";
    return nlohmann::json::parse(res->body, nullptr, false).value("id", "");
  }

 private:
  std::string path(const std::string& rest) const { return "/servers/" + std::to_string(id_) + rest; }

  // The reply's JSON; null when the host did not answer 200 (a test failure already).
  nlohmann::json call(const std::string& method, const std::string& target, const nlohmann::json& body) {
    // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
    // letting `dump` throw; a null body is sent as empty text.
    const std::string text =
        body.is_null() ? "" : body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto res = [&] {
      if (method == "GET") return host_->Get(target);
      if (method == "POST") return host_->Post(target, text, "application/json");
      if (method == "PATCH") return host_->Patch(target, text, "application/json");
      // Any method other than GET, POST or PATCH is sent as DELETE.
      return host_->Delete(target);
    }();
    if (!res || res->status != 200) {
      ADD_FAILURE() << "stand-in host: " << method << " " << target << " failed"
                    << (res ? ": " + std::to_string(res->status) + " " + res->body : "");
      return nullptr;
    }
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  server::ServerOptions options_;
  std::unique_ptr<httplib::Client> host_;
  int id_ = 0;
  std::string base_url_;
};

}  // namespace vm::testing
