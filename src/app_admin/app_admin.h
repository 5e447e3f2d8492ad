#pragma once
// Plugs the Admin tab into the window shell; the program's entry calls it before the
// window opens.
namespace vm {

void install_app_admin();

}  // namespace vm
