#pragma once
// Tokenised JSON text and the pull reader that typed reads walk.
//
// The text is tokenised once (simdjson, or nlohmann's SAX parser for errors) into a flat list of
// events, each with its byte range. A syntax error, the nesting limit (an array or
// object at the 128th level), a value past the count a reader allows, or anything but white
// space after the value becomes one terminal Error event, so a typed error earlier in the
// text is still reported first, as a streaming reader would. Every message ends with
// " at line L column C" (1-based line, column counted in bytes, 0 before the first byte of
// a line).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vm::json {

enum class EventKind : uint8_t {
  Null,
  Bool,
  Unsigned,  // non-negative integer that fits 64 bits
  Signed,    // negative integer that fits 64 bits
  Float,     // fraction, exponent, -0, or an integer too large for 64 bits
  String,
  Key,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  End,    // the end of the text, after the value
  Error,  // terminal: the text's first syntax error (message in Document::error())
};

struct Event {
  EventKind kind;
  bool in_text;    // String/Key: s.off is an offset in the text (nothing to decode)
  uint32_t begin;  // byte offset of the token's first byte
  uint32_t end;    // one past its last byte
  union {
    uint64_t count;  // BeginArray/BeginObject: the number of items or members if known, else 0
    bool b;
    uint64_t u;
    int64_t i;
    double f;
    struct {
      uint32_t off, len;  // String/Key: decoded text in the document's string store, or the text's own bytes
    } s;
  };
};

// No bound on the values of a text: the program's own files, whatever a save could hold.
inline constexpr uint64_t kAnyValues = std::numeric_limits<uint64_t>::max();

// The events of one JSON text. Holds a view of the text: keep the text alive.
class Document {
 public:
  // simdjson's first stage finds the tokens and validates UTF-8; the events are then read
  // from the text, checked and laid out as tokenize_strict would lay them out. Whatever
  // fails a check, or is read otherwise than the rules here (the nesting limit, a
  // byte-order mark, integers beyond 64 bits, ...), goes to tokenize_strict, so the events
  // and every message are the same either way. The text is read where it lies and never
  // past its end.
  //
  // `max_values` bounds the text's values (every token counts: a scalar, a key, and the
  // bracket that opens a container and the one that closes it): the value after that many
  // ends the document in the Error event "more than N values", where a fault of its own or
  // before it is named instead. So no more than that many events are ever laid out, however
  // long the text (what a text from outside may cost before a typed read skips it); and a
  // counted text past a megabyte and of more than 2 bytes a value allowed is not indexed by
  // simdjson (4 bytes a byte) but read by tokenize_strict.
  static Document tokenize(std::string_view text, uint64_t max_values = kAnyValues);
  // Where a large text whose root is an object may be read in two parts at once: before an
  // element of the array one of its members holds.
  struct Split {
    size_t at = 0;       // where the element starts
    size_t key = 0;      // where that member's key starts (its quote)
    size_t key_len = 0;  // and the key's length between its quotes (it has no escapes)
  };
  // A split near the middle, as the pretty writer lays a text out: an object element on a
  // line of its own after four spaces, its member's key after two. None for a text too small
  // to gain from it, or where none is found. Only a guess: tokenize_part proves it.
  static std::optional<Split> middle_split(std::string_view text);
  // The events of the text from one split to the next (a Split at 0 or at the text's size
  // stands for its ends; from end to end, tokenize's fast path), as if the root object held
  // only what lies there: the whole text's events in the part, with those that open the root
  // object, the member's key and its array first where the part starts at a split, and those
  // that close the array and the object and the End where it ends at one. Nullopt where a split does not stand where it
  // says or the part is anything tokenize would leave to the strict tokeniser. A part after
  // the first holds only if the part before it does.
  static std::optional<Document> tokenize_part(std::string_view text, const Split& from, const Split& to);
  // The byte-exact tokeniser (nlohmann's SAX parser underneath) that names every error.
  static Document tokenize_strict(std::string_view text, uint64_t max_values = kAnyValues);

  // Whether tokenize took the simdjson path.
  bool fast() const { return keep_ != nullptr; }

  std::string_view text() const { return text_; }
  std::span<const Event> events() const { return keep_ ? fast_events_ : std::span<const Event>(events_); }
  std::string_view str(const Event& e) const {
    return std::string_view((e.in_text ? text_.data() : keep_ ? store_ : strings_.data()) + e.s.off, e.s.len);
  }
  // The message of the terminal Error event, position included.
  const std::string& error() const { return error_; }
  // " at line L column C" for the position after `index` bytes have been read.
  std::string at(size_t index) const;

 private:
  friend class Tokenizer;
  friend class FastTokenizer;
  // tokenize_part with a bound on the values (only of the whole text).
  static std::optional<Document> tokenize_fast(std::string_view text, const Split& from, const Split& to,
                                               uint64_t max_values);
  std::string_view text_;
  std::vector<Event> events_;
  std::string strings_;
  std::string error_;
  // On the simdjson path the strings with escapes are decoded into a buffer (store_) and the
  // events laid out in storage kept between reads (fast_events_); the document holds both
  // until it goes.
  const char* store_ = nullptr;
  std::span<const Event> fast_events_;
  std::shared_ptr<void> keep_;
};

// What reads keep between them for the reads to come (simdjson's indexes, the events and the
// strings of texts read before): at most 48 MiB however dense a text was read.
size_t kept_read_bytes();

// A text of `size` bytes is coming to be read in parts (read_in_parts): the helper thread
// that reads one of them is woken meanwhile (run_beside hands it work at once until then).
// False, and nothing done, for a text too small to be split.
bool ready_to_read_in_parts(size_t size);

// What the lists held to a count (HeldList, codec.h) left out while a value was read: how
// many lists came with more entries than they keep, and the one that lost the most.
struct HeldLists {
  uint64_t lists = 0;     // lists cut
  std::string_view noun;  // what that one's entries are called ("videos"): a static text
  uint64_t sent = 0;      // the entries it came with
  uint64_t kept = 0;      // and those it kept

  bool any() const { return lists > 0; }
  // One more list cut, or the cuts of another value.
  void note(std::string_view what, uint64_t came, uint64_t held) { add(HeldLists{1, what, came, held}); }
  void add(const HeldLists& other) {
    if (!other.any()) return;
    if (!any() || other.sent - other.kept > sent - kept) {
      noun = other.noun;
      sent = other.sent;
      kept = other.kept;
    }
    lists += other.lists;
  }
  // How a value was read is no part of the value: two records that hold the same are equal
  // however much was sent for them.
  bool operator==(const HeldLists&) const { return true; }
};

// A cursor over a document's events with serde_json-worded errors.
class Reader {
 public:
  explicit Reader(const Document& doc) : doc_(&doc), events_(doc.events().data()) {}

  const Event& peek() const { return events_[pos_]; }
  // Consumes the next event (End and Error are never passed).
  const Event& next() {
    const Event& e = events_[pos_];
    if (e.kind != EventKind::End && e.kind != EventKind::Error) {
      ++pos_;
      last_end_ = e.end;
    }
    return e;
  }
  std::string_view str(const Event& e) const { return doc_->str(e); }
  const Document& document() const { return *doc_; }
  // End offset of the last consumed event.
  uint32_t last_end() const { return last_end_; }

  // Skips one whole value (an unknown member's value, whatever it holds).
  Status<> skip();

  // The error for event `e` standing where `expected` was wanted: "invalid type: X,
  // expected {expected}" for a value, the syntax error for an Error event, "EOF while
  // parsing a value" at the end.
  std::string unexpected(const Event& e, std::string_view expected) const;
  // "invalid value: integer `256`, expected u8" for a number event.
  std::string invalid_value(const Event& e, std::string_view expected) const;
  // `message` with the position after `index` bytes have been read.
  std::string error_at(std::string_view message, size_t index) const;
  // `message` at the position of the byte at `index` (serde's "peek" position).
  std::string error_peek(std::string_view message, size_t index) const;

  // The offset of the first byte at or after `index` that is not JSON white space.
  size_t skip_ws(size_t index) const;

  // The lists cut so far in this read (records that keep their own cuts take theirs out).
  HeldLists& held_lists() { return held_; }

 private:
  const Document* doc_;
  const Event* events_;
  size_t pos_ = 0;
  uint32_t last_end_ = 0;
  HeldLists held_;
};

}  // namespace vm::json
