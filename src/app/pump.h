#pragma once
// The message pump: drains the channel at the start of every frame and applies each
// message, in sending order, on the GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace vm {

// Applies every message that has arrived; never waits. Work refused with a token that a
// password change replaced while it ran is sent once more with the current token when it
// can be (spawn_session_work); other such work is settled (settle_stale_message).
void poll_worker_messages(App& app, GuiContext& gui);
// A message of a session that has ended: sign-out ended its waits, so only the records
// that outlive a session are applied (QA reports, batch rows, schedule runs), without
// their refusals.
void apply_ended_session_message(App& app, GuiContext& gui, AppMessage& message);
// A message whose work was refused with a replaced token and cannot be sent again changes
// nothing but the end of its work (the busy or in-flight flag it would have cleared),
// except the records that outlive a session: QA reports, batch QA rows and finished
// schedule runs, applied without their refusals.
void settle_stale_message(App& app, GuiContext& gui, AppMessage& message);
// Whether the message carries a refusal (the refusal rule for server failures, its text
// form for a failed search).
bool carries_refusal(const AppMessage& message);
// Whether it is a successful reply of the server (a server call's result that is no failure).
bool carries_server_success(const AppMessage& message);
// Applies one message through its registered applier (or the default one).
void apply_message(App& app, GuiContext& gui, AppMessage& message);
// The shell's own application of each kind; features registered later replace some.
void apply_default(App& app, GuiContext& gui, AppMessage& message);

// Adds an arriving QA report to the stored list (push_qa_report) and lets the report view
// load its screenshot file again; the selected report of the QA Checks tab stays selected.
void store_qa_report(App& app, QaReport report);

// The thumbnails a finished search asks for: of the first 40 results, those neither
// loaded nor asked for before (marked as asked now), each at the size it is drawn at now,
// cut in order into at most four pieces of ceil(n / 4).
std::vector<std::vector<ThumbnailRequest>> plan_thumbnail_requests(App& app);
// What a thumbnail may be: fetched over https only (redirects too), at most 2 MiB of body,
// at most 2048 pixels a side as its header declares (checked before decoding).
inline constexpr uint64_t kThumbnailMaxBytes = uint64_t{2} << 20;
inline constexpr uint32_t kThumbnailMaxSide = 2048;

// The picture of a thumbnail reply: a 2xx status and a body that decodes within the limits,
// each side at most the box's.
std::optional<ColorImage> thumbnail_from_reply(uint16_t status, std::string_view body,
                                               ImageSize box = {kThumbnailMaxSide, kThumbnailMaxSide});
// Fetches one thumbnail (a new client, 12 s); nothing on any failure or refusal. Only an
// https address is fetched, unless `https_only` is off (tests serve pictures on loopback).
std::optional<ColorImage> fetch_thumbnail(const std::string& url, bool https_only = true,
                                          ImageSize box = {kThumbnailMaxSide, kThumbnailMaxSide});
// Replaces what the thumbnail workers fetch with (tests), given the address and the box the
// picture is drawn in; an empty function restores fetch_thumbnail. A picture it gives larger
// than the box is shrunk to it.
using ThumbnailFetcher = std::function<std::optional<ColorImage>(const std::string& url, ImageSize box)>;
void set_thumbnail_fetcher(ThumbnailFetcher fetcher);
// Fetches and decodes each picture of the piece in turn, no larger than its box, sending
// ThumbnailLoaded for each one that arrives; failures are silent. Runs on its own thread.
void thumbnail_worker(std::vector<ThumbnailRequest> piece, WorkerLink<AppMessage> link);

// The result of a Search tab search: results, diagnostics, thumbnails, the target's place,
// a history entry, the status line and an automatic QA check of a found target.
void apply_search_finished(App& app, GuiContext& gui, SearchFinished& message);

}  // namespace vm
