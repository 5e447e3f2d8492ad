// velmora-server: the stand-in for Velmora's server on this machine.
#include <csignal>
#include <iostream>

#include "server.h"

namespace {
// Set only after start succeeds, so a signal that comes earlier is ignored.
vm::server::StandInServer* g_server = nullptr;
void on_signal(int) {
  if (g_server) g_server->state().stopping = true;
}
}  // namespace

int main(int argc, char** argv) {
  // The program's own name is dropped, so args[0] is the first real argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is shown only when it is the first argument.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: velmora-server [--port N] [--admin-email E --admin-password P "
                 "--client-email E --client-password P] [--demo-clients N] [--quiet]\n"
                 "E-mails and passwords may come from VELMORA_SERVER_ADMIN_EMAIL, "
                 "VELMORA_SERVER_ADMIN_PASSWORD, VELMORA_SERVER_CLIENT_EMAIL and "
                 "VELMORA_SERVER_CLIENT_PASSWORD; the port from VELMORA_SERVER_PORT. "
                 "N demo clients (300 unless given) fill the admin panel.\n";
    return 0;
  }
  // Exit codes are 2 for options that do not parse, 1 when the server cannot start, and 0 after a
  // normal stop.
  auto parsed = vm::server::parse_server_options(args);
  if (!parsed.ok) {
    std::cerr << "velmora-server: " << parsed.error << "\n";
    return 2;
  }
  vm::server::StandInServer server(std::move(parsed.options));
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "velmora-server: " << error << "\n";
    return 1;
  }
  // Set before the handlers are installed, so a handler never sees it null once they exist.
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::cerr << "velmora-server listening on " << server.base_url() << "\n";
  // Signal handlers may only touch the atomic flag; the stop itself happens here.
  while (!server.state().stopping) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Runs at most about 200 ms after the signal, when the loop next checks the flag.
  server.stop();
  return 0;
}
