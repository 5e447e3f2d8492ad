#include "app/app.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/assets.h"
#include "app/session.h"
#include "app/theme.h"
#include "cloud/device.h"

namespace vm {

AppStart load_app_start() {
  AppStart start;
  start.config = read_config_file();
  start.dark_logo = decode_color_image(logo_dark_png());
  start.light_logo = decode_color_image(logo_light_png());
  return start;
}

std::unique_ptr<App> create_app(GuiContext& gui, AppStart start) {
  auto app = std::make_unique<App>();
  if (start.config) {
    app->config = std::move(*start.config);
  } else {
    // An unreadable file gives the defaults and is set aside, never overwritten; the user
    // is told once where it went, in the error banner.
    std::filesystem::path set_aside_as;
    app->config = load_config(&set_aside_as);
    if (!set_aside_as.empty()) app->error = config_set_aside_text(set_aside_as);
  }
  // Keeps a valid stored device id or makes and saves one; sets the process identity once.
  init_device_identity(app->config);
  apply_theme(gui, app->config.dark_mode);
  if (start.dark_logo) app->dark_logo = gui.register_texture("logo_dark", *start.dark_logo);
  if (start.light_logo) app->light_logo = gui.register_texture("logo_light", *start.light_logo);
  auto [sender, receiver] = make_channel<Posted<AppMessage>>();
  app->sender = std::move(sender);
  app->receiver = std::move(receiver);
  app->repainter = gui.repainter();
  app->schedule_editor = new_schedule_job();
  app->schedule_editor.proxy_country = app->config.proxy_country;
  app->schedule_editor.request_mode = app->config.request_mode;
  app->schedule_editor.include_shorts = app->config.include_shorts;
  app->schedule_editor.scroll_count = app->config.scroll_count;
  app->sign_in_email = app->config.last_email;
  refresh_account(*app, gui);
  return app;
}

std::string config_set_aside_text(const std::filesystem::path& set_aside_as) {
  return fmt::format(
      "Your settings file could not be read, so Velmora started with its default settings. The old file was "
      "kept as {}.",
      set_aside_as.string());
}

void save_app_config(App& app, SaveNotice notice) {
  // The writer thread owns what it is given: a sender clone and the repaint handle.
  save_config_later(app.config, [sender = app.sender, repainter = app.repainter,
                                 status_line = notice == SaveNotice::StatusLine](std::string error) {
    sender.send(Posted<AppMessage>(ConfigSaveFailed{std::move(error), status_line}));
    if (repainter) repainter->request_repaint();
  });
}

void apply_config_save_failed(App& app, ConfigSaveFailed& m) {
  if (m.status_line) {
    set_status(app, std::move(m.error));
  } else {
    app.error = std::move(m.error);
  }
}

void set_status(App& app, std::string text) {
  app.status = StatusLine{std::move(text), SteadyClock::now()};
}

void set_status_text(App& app, std::string_view text) { set_status(app, std::string(text)); }

bool status_visible(const StatusLine& status, SteadyClock::time_point now) {
  if (now < status.set_at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - status.set_at).count() <= 5;
}

}  // namespace vm
