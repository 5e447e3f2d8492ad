#pragma once
// The admin panel's work without a window: the loads of the overview, the clients, the
// clients' QA reports and a client's computers; every client action and server setting as
// a worker of its own; the pump's application of their replies; and the texts the cards
// and grids show, made once per list.
//
// Every loader and starter checks the signed-in account's role itself. Each list load is
// numbered: a reply older than the last one applied of its kind, or for a client no longer
// selected, changes nothing (replies of an ended session are dropped by the pump already).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "cloud/api.h"

namespace vm {

// ---- Texts ----

// -1 "Unlimited", 0 "Server default", else "{}/{}" with the unit ("day" or "month").
std::string format_cap(int64_t value, std::string_view unit);
// -1 "Unlimited computers", 0 "Server default", 1 "1 computer", else "{} computers".
std::string format_device_cap(int64_t value);

// The card's badges after the e-mail and name, in order.
std::vector<CardBadge> client_badges(const AdminUser& user);
std::string client_usage_line(const AdminUser& user);
std::string client_limits_line(const AdminUser& user);
std::string client_sign_in_line(const AdminUser& user);
// E-mail, name, plan and notes joined by single spaces, in Unicode lower case.
std::string client_filter_text(const AdminUser& user);
// The filter field's text as the list compares it: trimmed and in lower case.
std::string client_filter_value(std::string_view typed);
ClientCardText client_card_text(const AdminUser& user);

// Call after replacing admin_users by hand (the pump does it for arriving lists).
void admin_users_replaced(App& app);
// The card texts of admin_users, made when the list changed.
const std::vector<ClientCardText>& client_cards(App& app);
// The positions in admin_users of the cards the filter lets through, in list order; made
// again only when the list or the filter text changed.
const std::vector<uint32_t>& shown_clients(App& app);

// The overview row's badges, in order (nothing to show is no badge).
std::vector<CardBadge> overview_badges(const AdminOverview& overview);

// The success texts of the actions that read their reply.
std::string created_client_text(const CreatedClient& created);

// The editor's form for a new client (the welcome e-mail ticked when e-mail works), and for
// editing a client.
ClientForm new_client_form(const App& app);
ClientForm client_form_of(const AdminUser& user);

// The QA section's heading: "Client QA Reports — " and all clients, the selected client's
// e-mail, or "client" for an id no longer listed.
std::string admin_qa_heading(const App& app);
// A QA grid row's video and search cells.
std::string admin_qa_video_text(const QaReport& report);
std::string admin_qa_search_text(const QaReport& report);
// A research grid row's search, opportunity and volume cells.
std::string admin_research_search_text(const ResearchReport& report);
std::string admin_research_opportunity_text(const ResearchReport& report);
std::string admin_research_volume_text(const ResearchReport& report);

// ---- Loads ----

// The overview and the clients on one worker, then the clients' QA reports and research
// runs on theirs. Nothing while admin_busy is set or the account is no admin's.
void load_admin_overview(App& app, GuiContext& gui);
void run_admin_refresh(CloudConn conn, uint64_t seq, WorkerLink<AppMessage> link);
// The QA reports of all clients or of the selected one.
void load_admin_qa_reports(App& app, GuiContext& gui);
void admin_qa_list_job(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link);
// A client's computers, for the open panel.
void load_client_devices(App& app, GuiContext& gui, const std::string& client_id);
void run_admin_devices_worker(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link);

// ---- Actions ----

// The card's buttons that send a request.
enum class ClientAction : uint8_t {
  ToggleStatus,     // "Suspend" / "Activate"
  TogglePaid,       // "Mark Paid" / "Mark Unpaid"
  ResetPassword,
  SendSetupLink,
  SendResetLink,
  SignOutEverywhere,
  Delete,           // "Yes, delete"
};
// Sets admin_busy and starts the action's worker for the client; a client without an id
// is refused with "Client id missing." and nothing is sent.
void start_client_action(App& app, GuiContext& gui, const AdminUser& user, ClientAction action);
void start_remove_device(App& app, GuiContext& gui, const std::string& client_id, const Device& device);
void start_send_test_email(App& app, GuiContext& gui);
// Shows the new value at once and saves it; a failure puts the server's value back.
void start_save_settings(App& app, GuiContext& gui, bool allow_own_keys);

// "+ New Client", a card's "Edit", and the editor's "Cancel" (which also forgets a typed
// password).
void open_new_client(App& app);
void open_edit_client(App& app, const AdminUser& user);
void cancel_client_editor(App& app);
// "Create Client" / "Save Client": a blank e-mail is refused in the banner with the editor
// left open; otherwise the request starts with a copy of the form. The editor stays open
// with what was typed until the server takes it (then it closes and forgets a typed
// password); a refusal is shown beside it.
void submit_client_form(App& app, GuiContext& gui);

// A card's "Computers": opens this client's panel (closing another) and loads it, or
// closes it when it is open.
void toggle_client_devices(App& app, GuiContext& gui, const AdminUser& user);
// A card's "QA Reports" and "Research", and the QA section's "Show all clients".
void show_client_qa_reports(App& app, GuiContext& gui, const AdminUser& user);
void show_client_research(App& app, GuiContext& gui, const AdminUser& user);
void show_all_clients_qa(App& app, GuiContext& gui);
// A research grid's "View": the Research tab's Competitor Analysis view opens and the run is
// fetched into it (nothing is fetched while a research request runs; the tab opens anyway).
void view_client_research(App& app, GuiContext& gui, int64_t id);

// The workers, one request and one AdminActionFinished each.
void admin_set_user_status_job(CloudConn conn, std::string id, std::string email, std::string status,
                               WorkerLink<AppMessage> link);
void admin_set_paid_job(CloudConn conn, std::string id, std::string email, bool paid, WorkerLink<AppMessage> link);
void admin_reset_password_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link);
void admin_send_setup_link_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link);
void admin_send_reset_link_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link);
void admin_sign_out_user_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link);
void admin_delete_user_job(CloudConn conn, std::string id, std::string email, WorkerLink<AppMessage> link);
void admin_remove_device_job(CloudConn conn, std::string client_id, int64_t device_id, std::string name,
                             WorkerLink<AppMessage> link);
void admin_send_test_email_job(CloudConn conn, WorkerLink<AppMessage> link);
void admin_save_settings_job(CloudConn conn, bool allow_own_keys, WorkerLink<AppMessage> link);
// `editor`: the editor's opening the form was sent from.
void admin_create_client_job(CloudConn conn, ClientForm form, WorkerLink<AppMessage> link, uint64_t editor = 0);
void admin_save_client_job(CloudConn conn, std::string id, ClientForm form, WorkerLink<AppMessage> link,
                           uint64_t editor = 0);

// ---- The pump ----

void apply_admin_loaded(App& app, GuiContext& gui, AdminLoaded& message);
void apply_admin_action_finished(App& app, GuiContext& gui, AdminActionFinished& message);
void apply_devices_loaded(App& app, GuiContext& gui, DevicesLoaded& message);
void apply_admin_qa_reports_loaded(App& app, GuiContext& gui, AdminQaReportsLoaded& message);
void apply_admin_research_loaded(App& app, GuiContext& gui, AdminResearchLoaded& message);
// Registers the five with the shell.
void install_admin_appliers();

inline constexpr std::string_view kClientIdMissing = "Client id missing.";
inline constexpr std::string_view kAdminsOnly = "Admins only.";

}  // namespace vm
