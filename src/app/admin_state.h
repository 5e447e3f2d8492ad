#pragma once
// What the Admin tab keeps in the App besides the server's replies: the order of the list
// loads (a reply older than the last one applied changes nothing) and the client cards as
// they are drawn, made once when the list arrives rather than every frame.
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// A badge of a client card: its text and its palette colours (255: white).
struct CardBadge {
  std::string text;
  uint8_t fill = 3;
  uint8_t color = 12;
};

// One client card's texts, made from its AdminUser.
struct ClientCardText {
  std::vector<CardBadge> badges;
  std::string usage;
  std::string limits;
  std::string sign_in;
  // E-mail, name, plan and notes joined by single spaces, in lower case: what the filter
  // looks in.
  std::string filter_text;
};

struct AdminView {
  // Loads started and the newest one applied, per list.
  uint64_t users_started = 0, users_applied = 0;
  uint64_t qa_started = 0, qa_applied = 0;
  uint64_t research_started = 0, research_applied = 0;
  uint64_t devices_started = 0, devices_applied = 0;

  // Moves on whenever admin_users is replaced; the cards below follow it.
  uint64_t users_version = 0;
  uint64_t cards_version = ~uint64_t(0);
  size_t cards_count = 0;
  std::vector<ClientCardText> cards;  // by position in admin_users

  // The cards the filter lets through, for the filter text and cards they were made for.
  std::string shown_for;
  uint64_t shown_version = ~uint64_t(0);
  std::vector<uint32_t> shown;

  // A QA report asked for from the grid: the view scrolls to its card when it shows.
  bool scroll_to_report = false;
};

}  // namespace vm
