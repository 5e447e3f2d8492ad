#include "app/pump.h"

#include "app/hooks.h"

namespace vm {

void poll_worker_messages(App& app, GuiContext& gui) {
  while (auto m = app.receiver.try_recv()) apply_message(app, gui, *m);
}

void apply_message(App& app, GuiContext& gui, AppMessage& message) {
  auto& applier = app_hooks().appliers[message.index()];
  if (applier) {
    applier(app, gui, message);
  } else {
    apply_default(app, gui, message);
  }
}

std::vector<std::vector<ThumbnailRequest>> plan_thumbnail_requests(App& app) {
  std::vector<ThumbnailRequest> jobs;
  const size_t n = std::min<size_t>(app.results.size(), 40);
  for (size_t i = 0; i < n; ++i) {
    const VideoResult& v = app.results[i];
    if (app.thumbnails.count(v.video_id)) continue;
    if (!app.thumbnails_requested.insert(v.video_id).second) continue;
    jobs.push_back({v.video_id, v.thumbnail_url});
  }
  std::vector<std::vector<ThumbnailRequest>> pieces;
  if (jobs.empty()) return pieces;
  const size_t per = (jobs.size() + 3) / 4;
  for (size_t i = 0; i < jobs.size(); i += per)
    pieces.emplace_back(jobs.begin() + i, jobs.begin() + std::min(jobs.size(), i + per));
  return pieces;
}

}  // namespace vm
