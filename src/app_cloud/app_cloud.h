#pragma once
// Plugs sign-in, the account and own-key cards and the QA checks into the window shell; the program's entry calls it before the window opens.
namespace vm {

void install_app_cloud();

}  // namespace vm
