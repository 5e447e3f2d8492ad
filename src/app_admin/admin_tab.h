#pragma once
// The Admin tab: the header with "+ New Client" and "Refresh", the overview badges, the
// server settings card and the temporary-password notice fixed at the top; below them in
// the scroll area "admin_scroll" the client editor, the filtered client cards (only those
// in view are drawn), and the clients' QA reports and research runs. Drawing only reads
// the App and calls the starters of admin.h.
#include "app/app.h"
#include "app/theme.h"

namespace vm {

// The whole tab below the error banner; the shell shows "Admins only." to everyone else.
void draw_admin_tab(App& app, GuiContext& gui, const Palette& p);
// The scroll area's content.
void draw_admin_tab_body(App& app, GuiContext& gui, const Palette& p);

// The card's content of the client editor; sets the two flags on a press.
void draw_client_editor(App& app, const Palette& p, bool& save_pressed, bool& cancel_pressed);

}  // namespace vm
