#pragma once
// Workers: short-lived detached threads that own everything they use, report through the
// channel and then ask for a frame.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/channel.h"
#include "app/gui_context.h"
#include "platform/threads.h"

namespace vm {

template <class Message>
struct WorkerLink;
// The work itself, run on a worker with the link whose token its requests carry; kept so
// that the same work can be sent again with another token.
template <class Message>
using WorkBody = std::function<void(WorkerLink<Message>)>;

// A message as it travels: with the session its work started in, so that a reply that
// outlives its session (signed out, or signed in again) can be told apart. No session
// means the message belongs to none and is always applied. The token is the one the
// work's requests carried: a password change replaces it within the session, and a
// refusal of the replaced one says nothing about the current one. `again`, when set, is
// the work that such a refusal sends once more.
template <class Message>
struct Posted {
  // Without a session: nothing is moved from an empty token (which GCC 12 takes for a read of
  // an uninitialised string when it inlines the move).
  template <class M>
    requires std::constructible_from<Message, M&&>
  Posted(M&& m) : message(std::forward<M>(m)) {}
  template <class M>
    requires std::constructible_from<Message, M&&>
  Posted(M&& m, std::optional<uint64_t> s, std::optional<std::string> t = std::nullopt,
         std::shared_ptr<const WorkBody<Message>> a = nullptr)
      : message(std::forward<M>(m)), session(s), token(std::move(t)), again(std::move(a)) {}

  Message message;
  std::optional<uint64_t> session;
  std::optional<std::string> token;
  std::shared_ptr<const WorkBody<Message>> again;
};

// What every worker carries back to the window: a sender clone, the repaint handle and
// the session the work started in, with the sign-in token its requests carry.
template <class Message>
struct WorkerLink {
  Sender<Posted<Message>> sender;
  std::shared_ptr<Repainter> gui;
  std::optional<uint64_t> session;
  std::optional<std::string> token;
  std::shared_ptr<const WorkBody<Message>> again;  // work that may be sent again once

  // Sends, then asks for an immediate frame so the pump runs at once.
  void post(Message m) const {
    sender.send(Posted<Message>(std::move(m), session, token, again));
    if (gui) gui->request_repaint();
  }
  // The same channel for records that belong to no session (applied whoever is signed in).
  WorkerLink unbound() const { return WorkerLink{sender, gui, std::nullopt, std::nullopt, nullptr}; }
};

// Starts a thread nobody joins. The body must own (copy or share) all it touches, and
// touch no global that is destroyed at exit: the program abandons running workers.
template <class F>
void spawn_worker(F&& body) {
  start_detached_thread(std::forward<F>(body));
}

}  // namespace vm
