#pragma once
// An App that shows an admin signed in with a few clients, without a server: for tests of
// what the window draws.
#include <fmt/format.h>

#include "app/app.h"
#include "app_admin/admin.h"

namespace vm::test {

inline void show_signed_in_admin(App& app, int clients = 3) {
  app.config.auth_token = "test-token";  // nothing here reaches a server
  Me me;
  me.user.id = "a1";
  me.user.email = "boss@example.test";
  me.user.role = "admin";
  app.account = me;
  app.admin_loaded = true;  // no first loads: each tab shows what the App holds
  for (int i = 0; i < clients; ++i) {
    AdminUser u;
    u.id = fmt::format("c{}", i);
    u.email = fmt::format("client{:03}@example.test", i);
    u.name = fmt::format("Client Number {}", i);
    u.role = "user";
    u.status = "active";
    u.plan = "pro";
    app.admin_users.push_back(u);
  }
  admin_users_replaced(app);
}

}  // namespace vm::test
