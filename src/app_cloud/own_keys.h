#pragma once
// The Settings tab's own-key cards: a Scrapeless API key (cloud searches and QA checks)
// and a DataForSEO login (research) kept on the server. The program only sends them,
// switches them on and off, has them tested and removes them; what it shows is the state
// the server reports in the account. Each action runs on a worker and ends in an account
// refresh.
#include <optional>
#include <string>
#include <variant>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// What a card asked for in this frame.
struct KeyCardRequests {
  bool save = false;
  std::optional<bool> set_enabled;
  bool test = false;
  bool remove = false;
};

// A pill: its text and palette indices of fill and text.
struct KeyPill {
  std::string text;
  size_t fill = 3;
  size_t text_color = 12;
  bool operator==(const KeyPill&) const = default;
};

KeyPill scrapeless_pill(const std::optional<OwnKey>& key);
KeyPill dfs_pill(const std::optional<OwnDfsKey>& login);

// Where "Get a key" and "Where to find these" lead.
inline constexpr const char* kScrapelessSite = "https://www.scrapeless.com/";
inline constexpr const char* kDataForSeoApiAccess = "https://app.dataforseo.com/api-access";

KeyCardRequests draw_scrapeless_key_panel(App& app, GuiContext& gui, const Palette& p);
KeyCardRequests draw_dfs_key_panel(App& app, GuiContext& gui, const Palette& p);

// Both cards, each followed by 10 points, when the account may keep own keys; the
// requests of each acted on right after it.
void draw_own_key_cards(App& app, GuiContext& gui, const Palette& p);

// ---- Scrapeless ----

// At most one request per frame, in the order save, set-enabled, test, remove.
void start_own_key_action(App& app, GuiContext& gui, const KeyCardRequests& asked);
void start_remove_own_api_key(App& app, GuiContext& gui);

// The workers: each sends OwnKeyResult with the text for the status line or the failure.
void own_key_save_job(CloudConn conn, std::string key, WorkerLink<AppMessage> link);
void own_key_toggle_job(CloudConn conn, bool enabled, WorkerLink<AppMessage> link);
void own_key_test_job(CloudConn conn, WorkerLink<AppMessage> link);
void own_key_remove_job(CloudConn conn, WorkerLink<AppMessage> link);

// ---- DataForSEO ----

struct DfsSave {
  std::string login;
  std::string password;  // secret: sent, never kept or logged
};
struct DfsTest {};
struct DfsRemove {};
struct DfsSetEnabled {
  bool enabled = false;
};
using DfsKeyOperation = std::variant<DfsSave, DfsTest, DfsRemove, DfsSetEnabled>;

// The request of the operation; the text for the status line, or the failure.
CloudResult<std::string> run_dfs_key_operation(const CloudConn& conn, const DfsKeyOperation& op);

// At most one request per frame, in the order save, test, remove, set-enabled.
void start_dfs_key_action(App& app, GuiContext& gui, const KeyCardRequests& asked);
void spawn_dfs_key_job(App& app, GuiContext& gui, DfsKeyOperation op);
// The worker: runs the operation and sends DataForSeoKeyResult.
void run_cloud_job(CloudConn conn, DfsKeyOperation op, WorkerLink<AppMessage> link);

}  // namespace vm
