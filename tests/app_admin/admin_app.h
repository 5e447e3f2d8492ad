#pragma once
// The App against the stand-in with every tab an admin sees installed. Tear-down waits for
// the admin loads still on their way, so none lands after the test.
#include "../app_cloud/stand_in_app.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"

namespace vm::test {

class AdminApp : public StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    install_app_research();
    install_app_admin();
  }
  void TearDown() override {
    if (app) pump_until([&] { return idle(); });
    StandInApp::TearDown();
  }
  bool idle() { return !app->admin_busy && !app->admin_qa_loading; }
};

}  // namespace vm::test
