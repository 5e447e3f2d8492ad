#pragma once
// Where the tabs and features built in the modules above this one (QA checks, schedules,
// research, admin) plug into the shell: the program's entry registers them before the
// window opens. Until a feature is registered its default stands in.
#include <array>
#include <functional>
#include <variant>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// One QA check to start from the shell (a found search target).
struct QaCheckStart {
  std::string video_id;
  uint64_t rank = 0;
  std::string title;
  std::string keyword;
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  std::optional<size_t> batch_row;
  QaSource source = QaSource::Youtube;
  uint64_t batch_generation = 0;  // the batch the row belongs to
};

using TabBody = std::function<void(App&, GuiContext&, const Palette&)>;

struct AppHooks {
  // The central panel's body of each tab, by MainTab.
  std::array<TabBody, 8> tab_bodies;
  // The screen drawn instead of the tabs while no token is stored, with its actions.
  TabBody sign_in_screen;
  // Once per frame while signed in, before the panels.
  std::function<void(App&, GuiContext&)> schedule_tick;
  // A QA check of a found video.
  std::function<void(App&, GuiContext&, const QaCheckStart&)> start_qa_check;
  // Fetches the reports of the signed-in account's pending QA jobs (after a sign-in and at
  // start), polling those still running until they end.
  std::function<void(App&, GuiContext&)> look_at_pending_qa_jobs;
  // The QA box inside the Search tab's target banner: given the found video's id, its
  // newest stored report (if any) and whether its check runs; true when a check is asked
  // for. Without it the box shows only the check's state.
  std::function<bool(App&, GuiContext&, const Palette&, const std::string& video_id, const QaReport* newest,
                     bool running)>
      target_qa_box;
  // The Settings tab's cards that later features draw, each in its place (see
  // draw_settings_tab): the account card with the password change, true when its sign-out
  // was pressed in this frame (the own-key, provider and QA cards are then skipped); the
  // own-key cards, each followed by 10 points of space, nothing when none shows; the
  // contents of the "QA Checks" card (its frame is the tab's), which the defaults card
  // follows directly.
  std::function<bool(App&, GuiContext&, const Palette&)> settings_account_card;
  TabBody settings_own_key_cards;
  TabBody settings_qa_section;
  // The application of each message kind that a later feature owns, by variant index.
  std::array<std::function<void(App&, GuiContext&, AppMessage&)>, std::variant_size_v<AppMessage>> appliers;

  template <class M>
  void set_applier(std::function<void(App&, GuiContext&, M&)> fn) {
    appliers[variant_index<M>()] = [fn = std::move(fn)](App& app, GuiContext& gui, AppMessage& m) {
      fn(app, gui, std::get<M>(m));
    };
  }

  template <class M, size_t I = 0>
  static constexpr size_t variant_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, AppMessage>, M>) {
      return I;
    } else {
      return variant_index<M, I + 1>();
    }
  }
};

// The process's hooks, filled with the defaults on first use.
AppHooks& app_hooks();
// Back to the defaults (tests).
void reset_app_hooks();

void set_tab_body(MainTab tab, TabBody body);

}  // namespace vm
