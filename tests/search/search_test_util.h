#pragma once
// Pages and a loopback web server standing in for YouTube in the search tests.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/request.h"

namespace vm::testing {

// libcurl's global set-up, once per test program before any request.
inline const bool kHttpReady = (http_global_init(), true);

// One initial-data video renderer.
inline std::string video_json(const std::string& id, const std::string& title) {
  return R"({"videoRenderer":{"videoId":")" + id + R"(","title":{"simpleText":")" + title + R"("}}})";
}

// A page whose initial data lists the given renderers.
inline std::string results_page(const std::vector<std::string>& items, const std::string& extra = "") {
  std::string list;
  for (const auto& i : items) list += (list.empty() ? "" : ",") + i;
  return "<html><head>" + extra + "</head><body><script>var ytInitialData = {\"contents\":[" + list +
         "]};</script></body></html>";
}

// A page whose initial data names `count` videos, "many0000000" on.
inline std::string page_of_many(size_t count) {
  std::vector<std::string> items;
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    items.push_back(video_json("many" + std::string(7 - n.size(), '0') + n, "Video " + n));
  }
  return results_page(items);
}

inline std::string three_video_page() {
  return results_page({video_json("lofiBeats01", "Lofi one"), video_json("lofiBeats02", "Lofi two"),
                       video_json("lofiBeats03", "Lofi three")});
}

struct SeenRequest {
  std::string method;
  std::string target;  // path with the query
  httplib::Headers headers;
};

// A web server on 127.0.0.1 with a free port; records every request.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Recorded before the reply goes out, so a test sees it once its call returns.
    svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lk(mu_);
      seen_.push_back({req.method, req.target, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return svr_; }
  void start() {
    port_ = svr_.bind_to_any_port("127.0.0.1");  // listening from here on
    if (port_ <= 0) return;
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // stop() only ends a loop that is already running.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    stopping_ = true;
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Waits up to `ms`, ending early when the server stops.
  void pause(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vm::testing
