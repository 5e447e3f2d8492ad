#pragma once
// Requests to a stand-in as a client makes them, and the memory a test waits to see it hand
// back.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/memory.h"
#include "server.h"

namespace vm::server::test {

// A sign-in's token, empty when refused.
inline std::string sign_in_token(int port, const std::string& email, const std::string& password) {
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(60, 0);
  auto r = http.Post("/v1/auth/login", Json{{"email", email}, {"password", password}}.dump(), "application/json");
  return r && r->status == 200 ? Json::parse(r->body).value("token", "") : "";
}

// One request with a bearer token; the status (0 without a reply) and the parsed body.
inline std::pair<int, Json> call(int port, const std::string& method, const std::string& path, const std::string& token,
                                 const std::optional<Json>& body = std::nullopt) {
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(60, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.set_header("Authorization", "Bearer " + token);
  if (body) {
    req.body = body->dump();
    req.set_header("Content-Type", "application/json");
  }
  auto r = http.send(req);
  if (!r) return {0, Json()};
  return {r->status, Json::parse(r->body, nullptr, false)};
}

// Whether `done` holds within `limit`: a server's threads get there in their own time, and a
// busy machine may take long.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// This process's resident memory once it is `allowed` or less, or after a minute; what it was
// then.
inline uint64_t resident_once_at_most(uint64_t allowed) {
  const auto resident = [] { return vm::resident_memory().value().now; };
  wait_until([&] { return resident() <= allowed; });
  return resident();
}

}  // namespace vm::server::test
