/*
 * Declares three small records and the RecordTraits specialisations that bind each member to a
 * JSON key through field(), some with flags such as kRequired, kDefault, kNullAsEmpty or kNoWrite.
 * Settings alone supplies make_default, which returns a value-initialised Settings, so its
 * in-class initialisers are its defaults. The defaulted operator== on each record lets tests
 * compare a record read back with the one written.
 */
#pragma once
// Small records shaped like the real ones: one with required and optional members and no
// defaults, one where every member has a default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace jt {

struct Check {
  std::string key;
  std::string status;
  bool operator==(const Check&) const = default;
};

struct Entry {
  std::string name;
  // rank is required yet may be empty: an Entry with rank std::nullopt is written as "rank": null
  // and reads back equal.
  std::optional<uint64_t> rank;
  bool found = false;
  bool operator==(const Entry&) const = default;
};

struct Settings {
  // These initialisers are what to_pretty writes for a default Settings, e.g. threshold 0.6f
  // prints as 0.6 and ratio 0 as 0.0.
  std::string url = "http://default";
  uint8_t scroll = 4;
  uint32_t secs = 60;
  float threshold = 0.6f;
  bool dark = true;
  std::vector<Check> items;
  std::vector<Check> checks;  // null reads as empty
  std::optional<std::string> note;
  int64_t id = 0;
  double ratio = 0;
  std::string secret;  // read, never written
  bool operator==(const Settings&) const = default;
};

}  // namespace jt

template <>
struct vm::json::RecordTraits<jt::Check> {
  static constexpr std::string_view name = "Check";
  static constexpr auto fields = std::make_tuple(field("key", &jt::Check::key), field("status", &jt::Check::status));
};

template <>
struct vm::json::RecordTraits<jt::Entry> {
  static constexpr std::string_view name = "Entry";
  // Every Entry member carries kRequired, unlike Check, whose two fields take no flag.
  static constexpr auto fields = std::make_tuple(field("name", &jt::Entry::name, kRequired),
                                                 field("rank", &jt::Entry::rank, kRequired),
                                                 field("found", &jt::Entry::found, kRequired));
};

template <>
struct vm::json::RecordTraits<jt::Settings> {
  static constexpr std::string_view name = "Settings";
  // The order of this tuple is the order to_pretty writes members in; to_tree's tree instead sorts
  // the keys.
  static constexpr auto fields = std::make_tuple(
      field("url", &jt::Settings::url), field("scroll", &jt::Settings::scroll), field("secs", &jt::Settings::secs),
      field("threshold", &jt::Settings::threshold), field("dark", &jt::Settings::dark),
      field("items", &jt::Settings::items), field("checks", &jt::Settings::checks, kDefault | kNullAsEmpty),
      field("note", &jt::Settings::note), field("id", &jt::Settings::id), field("ratio", &jt::Settings::ratio),
      field("secret", &jt::Settings::secret, kDefault | kNoWrite));
  static jt::Settings make_default() { return jt::Settings{}; }
};
