#pragma once
// Workers: short-lived detached threads that own everything they use, report through the
// channel and then ask for a frame.
#include <memory>
#include <thread>
#include <utility>

#include "app/channel.h"
#include "app/gui_context.h"

namespace vm {

// What every worker carries back to the window: a sender clone and the repaint handle.
template <class Message>
struct WorkerLink {
  Sender<Message> sender;
  std::shared_ptr<Repainter> gui;

  // Sends, then asks for an immediate frame so the pump runs at once.
  void post(Message m) const {
    sender.send(std::move(m));
    if (gui) gui->request_repaint();
  }
};

// Starts a thread nobody joins. The body must own (copy or share) all it touches.
template <class F>
void spawn_worker(F&& body) {
  std::thread(std::forward<F>(body)).detach();
}

}  // namespace vm
