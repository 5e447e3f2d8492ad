#pragma once
// The sign-in screen drawn instead of the tabs while no token is stored: the card with
// e-mail, password, "Forgot password?" and the server field, the theme button, and the
// Sign In and forgot-password actions with their workers.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// What the screen asked for in this frame; at most one action runs per frame.
struct SignInRequests {
  bool sign_in = false;
  bool forgot = false;
};

SignInRequests draw_sign_in_screen(App& app, GuiContext& gui, const Palette& p);

// Validates, settles the server address and starts the sign-in worker.
void start_sign_in(App& app, GuiContext& gui);
// Validates the e-mail and starts the forgot-password worker (the stored address stays).
void start_forgot_password(App& app, GuiContext& gui);

// POST /v1/auth/login, then SignInFinished.
void run_sign_in_worker(std::string address, std::string email, std::string password, WorkerLink<AppMessage> link);
// POST /v1/auth/password/forgot, then ForgotPasswordFinished.
void run_forgot_password_worker(std::string address, std::string email, WorkerLink<AppMessage> link);

// The screen, then the action it asked for (Sign In wins over Forgot).
void sign_in_frame(App& app, GuiContext& gui, const Palette& p);

// "Light Theme" while the dark theme is on, "Dark Theme" while the light one is.
std::string_view theme_button_label(bool dark_mode);

}  // namespace vm
