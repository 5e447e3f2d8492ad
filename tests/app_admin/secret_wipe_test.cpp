// A temporary password leaves no copy behind in the memory the program gives back: the
// reset's request, reply, message and notice run on this thread while every block freed
// through the C++ allocator is kept aside, and after "Dismiss" none of them may still hold
// the password. What this cannot see: blocks the HTTP library frees with free(), bytes left
// on a stack, and what the operating system's clipboard keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "admin_app.h"
#include "app/session.h"
#include "app_admin/admin.h"
#include "cloud/device.h"
#include "screen.h"

namespace {

// Blocks freed on the watching thread, their bytes as they were when freed. Never destroyed:
// the allocator below may run during exit.
thread_local bool watching = false;
thread_local bool keeping = false;  // inside the keeping itself, which allocates too
std::vector<std::string>* kept_blocks = new std::vector<std::string>();

void keep(void* p, std::size_t size) {
  if (!watching || keeping || !p) return;
  keeping = true;
  kept_blocks->emplace_back(static_cast<const char*>(p), size);
  keeping = false;
}

}  // namespace

// The allocator of this test binary: plain malloc and free, with the sized frees (those of
// every standard container and string) watched.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t size) noexcept {
  keep(p, size);
  std::free(p);
}
void operator delete[](void* p, std::size_t size) noexcept {
  keep(p, size);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vm {
namespace {

class SecretWipe : public test::AdminApp {
 protected:
  void TearDown() override {
    watching = false;
    kept_blocks->clear();
    kept_blocks->shrink_to_fit();
    AdminApp::TearDown();
  }

  // How many of the kept blocks hold the text.
  size_t blocks_holding(std::string_view text) {
    size_t n = 0;
    for (const std::string& b : *kept_blocks) n += b.find(text) != std::string::npos;
    return n;
  }
  // Those blocks as printable text, to tell where they came from.
  std::string holders(std::string_view text) {
    std::string out;
    for (const std::string& b : *kept_blocks)
      if (b.find(text) != std::string::npos) {
        out += "\n  " + std::to_string(b.size()) + " bytes: ";
        for (char c : b.substr(0, 200)) out += c >= 32 && c < 127 ? c : '.';
      }
    return out;
  }
};

// The test's own look-ups (drawn texts and their copies) are left out of the watch.
template <class F>
auto unwatched(F&& f) {
  watching = false;
  auto out = f();
  watching = true;
  return out;
}

TEST_F(SecretWipe, ATemporaryPasswordLeavesNoCopyInFreedMemoryOnceDismissed) {
  sign_in(kAdmin, admin_password);
  app->active_tab = MainTab::Admin;
  h.frame(*app);  // the first showing loads the list
  ASSERT_TRUE(pump_until([&] { return !app->admin_busy && !app->admin_users.empty(); })) << app->error.value_or("");
  AdminUser client;
  for (const AdminUser& u : app->admin_users)
    if (u.email == kClient) client = u;
  ASSERT_FALSE(client.id.empty());

  // What the workers of "Reset Password" and of "Create Client" without a password run,
  // here on this thread so that their frees are watched too.
  const struct {
    const char* name;
    std::function<void()> job;
  } cases[] = {
      {"reset", [&] { admin_reset_password_job(cloud_client_from_config(app->config), client.id, client.email, app->link(*h.gui)); }},
      {"create", [&] {
         ClientForm form;
         form.email = "fresh@client.test";
         form.role = "user";
         form.own_keys = "default";
         admin_create_client_job(cloud_client_from_config(app->config), form, app->link(*h.gui));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kept_blocks->clear();
    kept_blocks->reserve(1 << 16);
    watching = true;
    app->admin_busy = true;
    c.job();
    poll_worker_messages(*app, *h.gui);
    ASSERT_TRUE(app->temp_password_notice) << app->error.value_or("");
    const std::string password = unwatched([&] { return std::string(app->temp_password_notice->password.view()); });
    ASSERT_EQ(password.size(), 14u);
    h.frame(*app);
    h.frame(*app);  // a face asked for in one frame is baked for the next
    const auto dismiss = unwatched([&] {
      return test::drawn(password) ? test::drawn("Dismiss", password) : std::nullopt;
    });
    ASSERT_TRUE(dismiss) << "the password and its \"Dismiss\" were not drawn";
    h.click(*app, test::inside(*dismiss));
    EXPECT_FALSE(app->temp_password_notice) << "\"Dismiss\" left the notice";
    for (int i = 0; i < 3; ++i) h.frame(*app);
    EXPECT_FALSE(unwatched([&] { return test::drawn(password); }));
    ASSERT_TRUE(pump_until([&] { return !app->admin_busy; }));
    watching = false;

    EXPECT_FALSE(test::bytes_hold(app->temp_password_notice, password)) << "dismissed, but still in the notice's place";
    ASSERT_GT(kept_blocks->size(), 100u) << "the frees were not watched";
    EXPECT_EQ(blocks_holding(password), 0u) << "of " << kept_blocks->size() << " blocks freed:" << holders(password);
  }
}

}  // namespace
}  // namespace vm
