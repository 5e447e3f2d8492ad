#include "app/hooks.h"

#include "app/history_tab.h"
#include "app/results.h"
#include "app/settings_tab.h"
#include "app/widgets.h"

namespace vm {
namespace {

// Stands in for a tab whose screen is not part of this build.
void placeholder_body(App&, GuiContext&, const Palette& p) {
  styled_text("This screen is not available in this build.", 14, p[12]);
}

void placeholder_sign_in(App& app, GuiContext&, const Palette& p) {
  begin_frame(card_style(p));
  styled_text("Sign in to Velmora", 20, p[10], true);
  styled_text("Signing in is not available in this build.", 12.5f, p[12]);
  end_frame();
  (void)app;
}

AppHooks make_defaults() {
  AppHooks h;
  for (auto& body : h.tab_bodies) body = placeholder_body;
  h.tab_bodies[size_t(MainTab::Search)] = draw_search_tab;
  h.tab_bodies[size_t(MainTab::History)] = draw_history_tab;
  h.tab_bodies[size_t(MainTab::Settings)] = draw_settings_tab;
  h.sign_in_screen = placeholder_sign_in;
  return h;
}

// Never destroyed, so nothing of it goes away under a thread still running at exit.
AppHooks& storage() {
  static auto* hooks = new AppHooks(make_defaults());
  return *hooks;
}

}  // namespace

AppHooks& app_hooks() { return storage(); }

void reset_app_hooks() { storage() = make_defaults(); }

void set_tab_body(MainTab tab, TabBody body) {
  app_hooks().tab_bodies[size_t(tab)] = std::move(body);
}

}  // namespace vm
