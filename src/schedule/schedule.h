#pragma once
// Plugs the schedules into the window shell (the tick, the run messages and the Schedules
// tab); the program's entry calls it before the window opens.
namespace vm {

void install_schedules();

}  // namespace vm
