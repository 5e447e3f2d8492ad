#pragma once
// What the Admin tab keeps in the App besides the server's replies: the order of the list
// loads (a reply older than the last one applied changes nothing) and the client cards as
// they are drawn, made once when the list arrives rather than every frame.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm {

// A badge of a client card: its text and its palette colours (255: white).
struct CardBadge {
  std::string text;
  uint8_t fill = 3;
  uint8_t color = 12;
};

// One client card's texts, made from its AdminUser: its outside texts held to their places.
struct ClientCardText {
  std::string email;
  std::string name;
  std::string notes;  // drawn on a few lines
  std::vector<CardBadge> badges;
  std::string usage;
  std::string limits;
  std::string sign_in;
  // E-mail, name, plan and notes joined by single spaces, in lower case: what the filter
  // looks in.
  std::string filter_text;
  // Everything of the client's record that the card's height depends on, folded: a card
  // measured with another fingerprint is measured anew.
  uint64_t fingerprint = 0;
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
  // The client editor was opened: the view scrolls up to it when it is out of sight.
  bool scroll_to_editor = false;
  // Where the view goes back to when the client editor closes: the card edited (or, for a
  // new client, the card at the top of the view) and its distance from the view's top.
  struct Place {
    std::string id;
    float offset = 0;
  };
  std::optional<Place> editor_return;
  // A card's "QA Reports" or "Research" was pressed: the view brings that section's
  // heading to its top (over a few frames, while the cards it passes are measured).
  enum class Section : uint8_t { None, QaReports, Research };
  Section scroll_to_section = Section::None;
  int section_frames = 0;
  // Moves on whenever the editor opens or closes, so that the answer to a form sent from
  // it reaches only the form it was sent from.
  uint64_t editor_opened = 0;
  // Why the server refused the form last sent from the open editor, shown beside it.
  std::optional<std::string> editor_error;

  // The client list as last drawn (only the drawing reads and writes it).
  struct ListLayout {
    // Measured card heights by client id, for the width and card state they were measured
    // at; kept across reloads, so the cards above the view keep their places.
    struct Measured {
      float width = 0;
      uint32_t state = 0;
      uint64_t fingerprint = 0;
      float height = 0;
    };
    std::unordered_map<std::string, Measured> heights;
    // The card at the top of the view, its place among the shown cards and its distance
    // from the view's top: a replaced list is scrolled so that it stays where it was.
    std::string anchor_id;
    size_t anchor_at = 0;
    float anchor_offset = 0;
    // Where the editor's place, the filter row and the list began in the scroll area, the
    // scroll position, the cards' width and the list version of the last frame, and whether
    // the editor was drawn in it.
    float editor_top = 0, filter_top = 0, list_top = 0, scroll = 0, width = 0;
    bool editor_drawn = false;
    // How much taller the cards above the view turned out than the list was laid out with,
    // and where the first of them began: the next frame's scroll takes it when the view
    // still begins below that card, so the cards in view stay where they are.
    float shift = 0, shift_from = 0;
    // The scroll area, found again before it begins so that a correction adds to the scroll
    // the user asked for (the wheel) instead of replacing it.
    uint32_t area_id = 0;
    // Where the scroll area began on screen: when the fixed part above it grows or shrinks
    // (the notice folding into the header), the scroll moves with it, so no card moves.
    float area_top = 0;
    uint64_t version = 0;
    bool drawn = false;
  };
  ListLayout list;
};

}  // namespace vm
