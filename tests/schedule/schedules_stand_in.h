// The Schedules tab signed in to the stand-in, with schedules added straight to the settings.
#pragma once

#include <chrono>
#include <string>

#include <date/date.h>

#include "../app_cloud/stand_in_press.h"
#include "fake_clock.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"

namespace vm::test {

class SchedulesStandIn : public StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud([] { install_schedules(); });
    app->active_tab = MainTab::Schedules;
  }
  void TearDown() override {
    reset_app_hooks();
    StandInPress::TearDown();
  }
  // A schedule due in an hour.
  ScheduleJob& add(std::string name, std::string lines) {
    ScheduleJob j = new_schedule_job();
    j.id = "sched_" + std::to_string(app->config.schedules.size() + 1);
    j.name = std::move(name);
    j.keywords_text = std::move(lines);
    schedule_set_next_run(j, clock.now() + std::chrono::hours(1));
    app->config.schedules.push_back(std::move(j));
    return app->config.schedules.back();
  }

  FakeScheduleClock clock{date::sys_days(date::year(2025) / 3 / 1) + std::chrono::hours(9)};
};

}  // namespace vm::test
