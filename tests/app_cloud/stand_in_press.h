#pragma once
// The stand-in app with a user's hands (Pointer) and the requests a press sends, as the
// stand-in received them.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "../app/press.h"
#include "stand_in_app.h"

namespace vm::test {

class StandInPress : public StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);  // the whole of a tab in view
    pointer = std::make_unique<Pointer>(h, *app);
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
  // Its body as JSON (null when it has none or it is no JSON).
  static nlohmann::json body(const std::optional<server::RecordedRequest>& r) {
    if (!r || r->body.empty()) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
  }
  // How many requests of that method have a path starting with the prefix.
  size_t count(std::string_view method, std::string_view prefix) {
    size_t n = 0;
    for (auto& r : server->recorded()) n += r.method == method && r.path.starts_with(prefix);
    return n;
  }

  std::unique_ptr<Pointer> pointer;
};

}  // namespace vm::test
