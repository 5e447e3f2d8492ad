#include "app/app.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/assets.h"
#include "app/hooks.h"
#include "app/session.h"
#include "app/theme.h"
#include "cloud/device.h"
#include "platform/memory.h"
#include "platform/utf8.h"

namespace vm {

AppStart load_app_start() {
  AppStart start;
  start.config = read_config_file(ConfigTries::Once);
  start.dark_logo = decode_color_image(logo_dark_png());
  start.light_logo = decode_color_image(logo_light_png());
  return start;
}

std::unique_ptr<App> create_app(GuiContext& gui, AppStart start) {
  // The window's workers read replies of megabytes, each on a thread of its own: what they
  // free goes back to the system rather than staying in the heap of each thread that read
  // one. Blocks of 8 MiB or more go back at once, the free end of every heap past 128 KiB
  // as it is freed, the rest once a large reply is read (hand_back_after_this_work).
  // Smaller blocks are kept for use again: fonts and frames take them afresh often.
  return_large_blocks_when_freed(size_t{8} << 20);
  auto app = std::make_unique<App>();
  const bool cannot_open = start.config.outcome == ConfigReadOutcome::CannotOpen;
  // An unreadable file gives the defaults and is set aside, never overwritten; the user is
  // told once where it went, in the error banner. One that could not be opened, or not be
  // moved aside, holds every save back and is told in a banner of its own.
  ConfigLoad load = settle_config_read(std::move(start.config));
  app->config = std::move(load.config);
  if (!load.set_aside_as.empty()) show_action_error(*app, kSettingsFileAction, config_set_aside_text(load.set_aside_as));
  app->config_held = std::move(load.held);
  show_trim_notice(*app);
  // Keeps a valid stored device id or makes and saves one; sets the process identity once.
  init_device_identity(app->config);
  // The id made for the defaults is no change of the user's: the file's own stays.
  if (app->config_held) app->config_held_base = App::HeldBase{app->config, app->session};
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
  if (app_hooks().look_at_pending_qa_jobs) app_hooks().look_at_pending_qa_jobs(*app, gui);
  // The start tried once; a file another program holds is tried again for a few seconds off
  // the GUI thread, so the window is up meanwhile.
  if (cannot_open) start_config_reread(*app, gui);
  return app;
}

std::string config_set_aside_text(const std::filesystem::path& set_aside_as) {
  return fmt::format(
      "Your settings file could not be read, so Velmora started with its default settings. The old file was "
      "kept as {}.",
      set_aside_as.string());
}

std::string config_held_text(const ConfigSavesHeld& held) {
  if (held.cannot_open) {
    return fmt::format(
        "Your settings file is in use or could not be opened ({}), so Velmora started with its default "
        "settings. Nothing will be saved until the file can be read: close the program that holds it, then "
        "press Retry.",
        held.reason);
  }
  return fmt::format(
      "Your settings file could not be read, and it could not be moved aside ({}), so Velmora started with "
      "its default settings. Nothing will be saved, so the file stays as it is. Press Retry to try again.",
      held.reason);
}

void start_config_reread(App& app, GuiContext& gui) {
  if (app.config_rereading) return;
  app.config_rereading = true;
  spawn_worker([link = app.unbound_link(gui)] { link.post(ConfigReread{read_config_file(ConfigTries::WhileBlocked)}); });
}

void apply_config_reread(App& app, GuiContext& gui, ConfigReread& m) {
  app.config_rereading = false;
  const bool read = m.read.outcome == ConfigReadOutcome::Read;
  ConfigLoad load = settle_config_read(std::move(m.read));
  if (load.held) {
    app.config_held = std::move(load.held);
    // Changes still count from where the holding began.
    if (!app.config_held_base) app.config_held_base = App::HeldBase{app.config, app.session};
    return;
  }
  app.config_held.reset();
  const std::optional<App::HeldBase> base = std::exchange(app.config_held_base, std::nullopt);
  if (!load.set_aside_as.empty()) show_action_error(app, kSettingsFileAction, config_set_aside_text(load.set_aside_as));
  if (read) {
    // Everything the user did while the file was held is newer than the file: it goes on top
    // of the file's record, whose other content stays.
    const SessionSince session = base && base->session != app.session ? SessionSince::Changed : SessionSince::Kept;
    AppConfig file = merge_config_changes(base ? base->config : app.config, app.config, std::move(load.config), session);
    // The id this process already uses stands in for a stored one that is not valid.
    const DeviceIdentity* used = device_identity();
    if (!is_valid_device_id(file.device_id)) file.device_id = used ? used->device_id : new_device_id();
    if (!used || used->device_id != file.device_id)
      replace_device_identity(DeviceIdentity{file.device_id, device_name_from_env()});
    const std::optional<std::string> was = app.config.trim_notice;
    app.config = std::move(file);
    follow_trim_notice(app, was);
    if (app.sign_in_email.empty()) app.sign_in_email = app.config.last_email;
    if (!app.editing_schedule_id) {
      app.schedule_editor.proxy_country = app.config.proxy_country;
      app.schedule_editor.request_mode = app.config.request_mode;
      app.schedule_editor.include_shorts = app.config.include_shorts;
      app.schedule_editor.scroll_count = app.config.scroll_count;
    }
    if (!app.account) refresh_account(app, gui);
    if (!app.error) show_trim_notice(app);
  }
  // What the program holds now reaches the file: the record read, or what changed meanwhile.
  save_app_config(app);
}

void save_app_config(App& app, SaveNotice notice) {
  // The banner wins over the status line when both were asked for in one frame.
  if (!app.save_wanted || notice == SaveNotice::Banner) app.save_wanted = notice;
  if (!app.in_frame) commit_app_config_save(app);
}

bool commit_app_config_save(App& app) {
  const bool retries = save_retry_helps(app);
  if (retries && SteadyClock::now() >= app.save_failure->retry_at) {
    if (!app.save_wanted) app.save_wanted = SaveNotice::Banner;
    app.save_failure->retry_at = SteadyClock::now() + kSaveRetryEvery;
  }
  if (retries && app.repainter) app.repainter->request_repaint_after(kSaveRetryEvery);
  if (!app.save_wanted) return false;
  const bool status_line = *std::exchange(app.save_wanted, std::nullopt) == SaveNotice::StatusLine;
  // The writer thread owns what it is given: a sender clone and the repaint handle.
  const WorkerLink<AppMessage> link{app.sender, app.repainter, std::nullopt, std::nullopt};
  save_config_later(
      app.config,
      [link, status_line](ConfigSaveError error) {
        link.post(ConfigSaveFailed{std::move(error.text), status_line, error.too_large});
      },
      [link, status_line](ConfigTrim trim) { link.post(ConfigTrimmed{std::move(trim), status_line}); },
      [link] { link.post(ConfigSaved{}); });
  return true;
}

void retry_app_config_save(App& app) {
  save_app_config(app);
  if (app.save_failure) app.save_failure->retry_at = SteadyClock::now() + kSaveRetryEvery;
}

bool save_retry_helps(const App& app) { return app.save_failure && !app.save_failure->too_large; }

bool settings_retry_helps(const App& app) { return app.config_held || save_retry_helps(app); }

void request_close(App& app) {
  if (app.close_stage != CloseStage::Open) return;
  app.close_stage = CloseStage::Settling;
  app.close_asked_at = SteadyClock::now();
  // A failed save is tried once more now rather than at its timer.
  if (save_retry_helps(app)) retry_app_config_save(app);
  commit_app_config_save(app);
  // The frames that settle the close.
  if (app.repainter) app.repainter->request_repaint();
}

std::optional<std::string> unsaved_change_reason(const App& app) {
  if (app.save_failure) return app.save_failure->text;
  if (app.config_held && app.config_held_base && app.config != app.config_held_base->config)
    return config_held_text(*app.config_held);
  return std::nullopt;
}

void settle_close(App& app, bool saves_settled) {
  if (app.close_stage == CloseStage::Open || app.close_stage == CloseStage::Closed) return;
  // An outcome is still on its way: a save, or a read of the file that a save follows.
  if (!saves_settled || app.save_wanted || app.config_rereading) return;
  app.close_stage = unsaved_change_reason(app) ? CloseStage::Asking : CloseStage::Closed;
}

void retry_close(App& app, GuiContext& gui) {
  if (app.close_stage != CloseStage::Asking || !settings_retry_helps(app)) return;
  app.close_stage = CloseStage::Retrying;
  if (app.config_held) {
    start_config_reread(app, gui);
  } else {
    retry_app_config_save(app);
  }
}

void close_without_saving(App& app) {
  if (app.close_stage != CloseStage::Open) app.close_stage = CloseStage::Closed;
}

void apply_config_saved(App& app) { app.save_failure.reset(); }

void apply_config_trimmed(App& app, ConfigTrimmed& m) {
  // What the file no longer holds goes from the screen too, so the two agree; the record notes
  // it as the file does.
  const std::optional<std::string> was = app.config.trim_notice;
  apply_config_trim(app.config, m.trim);
  follow_trim_notice(app, was);
  if (m.status_line) {
    // The screen draws no banner: the notice waits for the next start's.
    set_status(app, config_trim_text(m.trim));
  } else {
    show_trim_notice(app);
  }
}

void show_trim_notice(App& app) {
  if (app.config.trim_notice) show_action_error(app, kSettingsFileAction, *app.config.trim_notice);
}

void follow_trim_notice(App& app, const std::optional<std::string>& was) {
  if (app.error && app.error == was && app.config.trim_notice != was) show_trim_notice(app);
}

void dismiss_error(App& app) {
  if (app.error && app.error == app.config.trim_notice) {
    app.config.trim_notice.reset();
    save_app_config(app);
  }
  app.error.reset();
}

void apply_config_save_failed(App& app, ConfigSaveFailed& m) {
  // Told in the settings banner, which every screen draws; the change stays pending.
  const auto retry_at = app.save_failure ? app.save_failure->retry_at : SteadyClock::now() + kSaveRetryEvery;
  app.save_failure = App::SaveFailure{std::move(m.error), retry_at, m.too_large};
}

void set_status(App& app, std::string text) {
  app.status = StatusLine{std::move(text), SteadyClock::now()};
}

void set_status_text(App& app, std::string_view text) { set_status(app, std::string(text)); }

std::string qa_finished_status(std::string_view video_id, const QaReport& report) {
  return with_held_note(fmt::format("{}: {}", video_id, qa_summary_text(report)), report.held);
}

std::string with_held_note(std::string text, const json::HeldLists& held) {
  if (!held.any()) return text;
  std::string note = fmt::format("The server sent {} {}; the first {} are listed.", grouped_digits(held.sent), held.noun,
                                 grouped_digits(held.kept));
  return text.empty() ? note : std::move(text) + ". " + note;
}

bool status_visible(const StatusLine& status, SteadyClock::time_point now) {
  if (now < status.set_at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - status.set_at).count() <= 5;
}

void spawn_session_work(const App& app, GuiContext& gui, SessionWork body) {
  auto work = std::make_shared<const WorkBody<AppMessage>>(
      [base_url = cloud_client_from_config(app.config).base_url, body = std::move(body)](WorkerLink<AppMessage> link) {
        CloudConn conn{base_url, link.token.value_or(std::string())};
        body(std::move(conn), std::move(link));
      });
  WorkerLink<AppMessage> link = app.link(gui);
  link.again = work;
  start_work(work, std::move(link));
}

void start_work(const std::shared_ptr<const WorkBody<AppMessage>>& work, WorkerLink<AppMessage> link) {
  spawn_worker([work, link = std::move(link)]() mutable { (*work)(std::move(link)); });
}

}  // namespace vm
