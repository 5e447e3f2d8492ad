#pragma once
// Plugs the Research tab into the window shell; the program's entry calls it before the
// window opens.
namespace vm {

void install_app_research();

}  // namespace vm
