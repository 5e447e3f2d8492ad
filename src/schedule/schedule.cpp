#include "schedule/schedule.h"

#include "app/hooks.h"
#include "schedule/run.h"
#include "schedule/tab.h"
#include "schedule/timing.h"

namespace vm {

void install_schedules() {
  AppHooks& hooks = app_hooks();
  hooks.schedule_tick = [](App& app, GuiContext& gui) { run_schedule_tick(app, gui); };
  hooks.set_applier<ScheduleProgress>([](App& app, GuiContext&, ScheduleProgress& m) { apply_schedule_progress(app, m); });
  hooks.set_applier<ScheduledQaReport>(
      [](App& app, GuiContext&, ScheduledQaReport& m) { apply_scheduled_qa_report(app, m); });
  hooks.set_applier<ScheduleRunMarked>(
      [](App& app, GuiContext&, ScheduleRunMarked& m) { apply_schedule_run_marked(app, m); });
  hooks.set_applier<ScheduleRunEnded>([](App& app, GuiContext&, ScheduleRunEnded& m) { apply_schedule_run_ended(app, m); });
  hooks.set_applier<ScheduleRunFinished>(
      [](App& app, GuiContext& gui, ScheduleRunFinished& m) { apply_schedule_run_finished(app, gui, m); });
  set_tab_body(MainTab::Schedules, draw_schedules_tab);
}

}  // namespace vm
