#pragma once
// The Settings tab's body (inside the shell's "settings_scroll" area, under the error
// banner): the account card and the own-key cards (registered by the account feature), the
// Search Provider card, the QA card (registered by the QA feature), the search defaults and
// the last request's diagnostics. Every change is saved at once; nothing here starts a
// request.
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

void draw_settings_tab(App& app, GuiContext& gui, const Palette& p);

// "Cloud ready" (no account loaded yet, or the server's cloud browser is configured), or
// "Cloud not configured on server".
bool cloud_badge_ready(const App& app);
// The Search Provider card's explanation of the chosen provider.
std::string_view provider_explanation(const App& app);
// A provider button's click (also on the current one): the provider set, the banner
// cleared, the configuration saved.
void choose_provider(App& app, Provider provider);

// The threshold slider's range, and the scroll depth's.
inline constexpr float kMinFuzzyThreshold = 0.35f;
inline constexpr float kMaxFuzzyThreshold = 0.95f;
inline constexpr int kMaxScrollDepth = 10;

// The diagnostics grid: each label with its value text, in order.
std::vector<std::pair<std::string, std::string>> diagnostics_rows(const RequestDiagnostics& d);
// "Copy JSON": the request payload on the clipboard, "Copied request payload JSON".
void copy_request_payload(App& app);

}  // namespace vm
