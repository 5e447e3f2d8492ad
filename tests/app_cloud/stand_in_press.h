#pragma once
// The stand-in app with a user's hands (Pointer) and the requests a press sends, as the
// stand-in received them.
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../app/press.h"
#include "app_cloud/app_cloud.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "stand_in_app.h"

namespace vm::test {

class StandInPress : public StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);  // the whole of a tab in view
    pointer = std::make_unique<Pointer>(h, *app);
  }

  void TearDown() override {
    set_url_launcher(nullptr);
    StandInApp::TearDown();
  }

  // The client signed in to the stand-in in Cloud mode, after `install` has set up the tabs
  // beyond the cloud ones; what the program opens in a browser is kept in `opened`.
  void sign_in_to_cloud(const std::function<void()>& install = nullptr) {
    install_app_cloud();
    if (install) install();
    sign_in(kClient, client_password);
    app->config.provider = Provider::Cloud;
    set_url_launcher([this](const std::string& url) -> Status<> {
      std::lock_guard lk(mu);
      opened.push_back(url);
      return ok_status();
    });
  }

  // The first request of that method and path (query included) received since the last
  // clear, waited for while the pump runs.
  std::optional<server::RecordedRequest> request(std::string_view method, std::string_view path) {
    std::optional<server::RecordedRequest> found;
    pump_until([&] {
      for (auto& r : server->recorded())
        if (r.method == method && r.path == path) {
          found = r;
          return true;
        }
      return false;
    });
    return found;
  }
  // Its body as JSON (an empty object when there is none or it is no JSON).
  static nlohmann::json body(const std::optional<server::RecordedRequest>& r) {
    if (!r || r->body.empty()) return nlohmann::json::object();
    nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
  }
  // A file's text, or "" when it cannot be read.
  static std::string file_text(const std::filesystem::path& path) {
    auto r = read_file(path);
    return r.ok() ? *r : std::string();
  }
  // How many requests of that method have a path starting with the prefix.
  size_t count(std::string_view method, std::string_view prefix) {
    size_t n = 0;
    for (auto& r : server->recorded()) n += r.method == method && r.path.starts_with(prefix);
    return n;
  }

  // QA checks end at their first poll (the stand-in's report is ready then).
  void qa_checks_end_at_once() {
    std::lock_guard lk(server->state().mu);
    server->state().qa_running_polls = 0;
  }
  bool qa_checks_done() { return pump_until([&] { return app->qa_in_flight.empty(); }); }

  std::unique_ptr<Pointer> pointer;
  std::mutex mu;
  std::vector<std::string> opened;
};

}  // namespace vm::test
