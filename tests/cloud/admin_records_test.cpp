// Reading the admin records and building the client payload.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "cloud/admin.h"
#include "cloud/api_replies.h"
#include "json/writer.h"

namespace vm {
namespace {

// An empty object is a whole record: every member may be missing, so the result must equal a
// value-initialized AdminUser. The checks below single out optional times, which must stay unset
// rather than hold an empty text, and the device limit, which must be zero.
TEST(AdminUserRead, EmptyObjectGivesEveryDefault) {
  auto u = read_admin_user("{}");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(*u, AdminUser{});
  EXPECT_FALSE(u->paid_until.has_value());
  EXPECT_FALSE(u->created_at.has_value());
  EXPECT_EQ(u->max_devices, 0);
}

// A JSON null leaves an optional text unset, while an empty string sets it to "". The two cases
// stay apart, so a cleared date can be told from one never given.
TEST(AdminUserRead, OptionalTextsTellAbsentFromEmpty) {
  EXPECT_FALSE(read_admin_user(R"({"paid_until": null})")->paid_until.has_value());
  auto empty = read_admin_user(R"({"paid_until": ""})");
  ASSERT_TRUE(empty->paid_until.has_value());
  EXPECT_EQ(*empty->paid_until, "");
  // Timestamps are kept as the text the server sent, character for character, not parsed into a
  // time value.
  EXPECT_EQ(read_admin_user(R"({"last_login_at": "2025-01-02T03:04:05Z"})")->last_login_at,
            "2025-01-02T03:04:05Z");
}

// Limits are signed on the way in: -1 must come back as -1, not clamped to zero or wrapped into a
// large unsigned number.
TEST(AdminUserRead, LimitsKeepTheirSign) {
  auto u = read_admin_user(R"({"max_devices": -1, "daily_qa_cap": 25, "monthly_search_cap": -1})");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->max_devices, -1);
  EXPECT_EQ(u->daily_qa_cap, 25);
  EXPECT_EQ(u->monthly_search_cap, -1);
}

// Each input must fail the whole read rather than default one member. The cases are: null for a
// required text, a number where a text is expected, a float for an integer count,
// 9223372036854775808 (one past the largest signed 64-bit value), a quoted "true" for a boolean, a
// repeated key, a bare string instead of a record, and null notes.
TEST(AdminUserRead, WrongTypesFailTheWholeRecord) {
  const char* bad[] = {
      R"({"status": null})",           R"({"id": 12})",
      R"({"qa_30d": 12.0})",           R"({"max_devices": 9223372036854775808})",
      R"({"paid": "true"})",           R"({"email": "a", "email": "b"})",
      R"("u1")",                       R"({"notes": null})",
  };
  // The failing text is streamed into the message, so a failure names its case. Null is refused
  // for `status` and `notes` but accepted for optional members such as `paid_until`.
  for (const char* text : bad) EXPECT_FALSE(read_admin_user(text).ok()) << text;
  // With a duplicate key whose first value has the wrong type, the type error is what gets
  // reported. The first `role` (1) fails before the second one is ever compared.
  EXPECT_NE(read_admin_user(R"({"role": 1, "role": 2})").error().find("invalid type"),
            std::string::npos);
  // When both duplicate values have the right type, the error names the repeated field in
  // backticks.
  EXPECT_NE(read_admin_user(R"({"plan": "a", "plan": "b"})").error().find("duplicate field `plan`"),
            std::string::npos);
  // A top-level value that is not an object or array reports the type it expected, written as
  // "struct AdminUser".
  EXPECT_NE(read_admin_user("7").error().find("struct AdminUser"), std::string::npos);
}

// A text of `chars` characters, longer than a line's place, whose 300th character lies
// inside a joined emoji (man, joiner, woman, joiner, girl): where a held text is cut.
std::string long_text(size_t chars = 420) {
  // There are 298 ASCII characters, so the five-code-point emoji takes characters 299 to 303, and
  // character 300 is the first joiner. With the default 420 characters, 117 'z' characters follow.
  // That is 433 bytes, because the emoji alone is 18 bytes. `chars` must be at least 303, or the
  // count passed to append wraps around.
  std::string out(298, 'a');
  out += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  out.append(chars - 298 - 5, 'z');
  return out;
}

// The record as text with one member set to `value`, among others of their usual length.
std::string record_with(std::string_view key, const std::string& value) {
  // The ten members are all texts, at the lengths the other tests expect, so only the member
  // replaced below can be long.
  nlohmann::json j = {{"id", "u2"},      {"email", "c@x.test"}, {"name", "Client"},     {"role", "user"},
                      {"status", "active"}, {"plan", "pro"},     {"paid_until", "2026-01-31"}, {"notes", "n"},
                      {"own_keys", "default"}, {"app_version", "1.4.5"}};
  // Assignment replaces a member already present or adds a new one, so the key appears once and
  // the read never sees a duplicate.
  j[std::string(key)] = value;
  return j.dump();
}

// The texts the editor sends back come whole, whatever the places that show them: a text held
// to its place on the way in would go back cut.
TEST(AdminUserRead, EditableTextsArriveWhole) {
  const std::string text = long_text();
  // Each case pairs a wire key with a getter, so one loop covers every member the editor sends
  // back. `paid_until` is optional, so its getter unwraps it with value_or.
  struct Case {
    const char* key;
    std::function<std::string(const AdminUser&)> member;
  } cases[] = {
      {"email", [](const AdminUser& u) { return u.email; }},
      {"name", [](const AdminUser& u) { return u.name; }},
      {"role", [](const AdminUser& u) { return u.role; }},
      {"status", [](const AdminUser& u) { return u.status; }},
      {"plan", [](const AdminUser& u) { return u.plan; }},
      {"paid_until", [](const AdminUser& u) { return u.paid_until.value_or(""); }},
      {"notes", [](const AdminUser& u) { return u.notes; }},
      {"own_keys", [](const AdminUser& u) { return u.own_keys; }},
  };
  // For each editable member, the 420-character text must come back byte for byte. `held` must
  // stay 0, meaning no member was marked as cut.
  for (const Case& c : cases) {
    auto u = read_admin_user(record_with(c.key, text));
    ASSERT_TRUE(u.ok()) << c.key << ": " << u.error();
    EXPECT_EQ(c.member(*u), text) << c.key;
    EXPECT_EQ(u->held, 0) << c.key;
  }
  // A text only shown is still held to its place.
  auto u = read_admin_user(record_with("app_version", text));
  ASSERT_TRUE(u.ok());
  // `app_version` is only shown, never sent back, so it is cut by held_text to kMaxLineChars.
  // Where the cut lands inside the emoji is left to held_text, not pinned here.
  EXPECT_EQ(u->app_version, held_text(text, kMaxLineChars));
}

// A text longer than the window keeps (notes of 10 MiB) is held to that length and marked, in
// either form of the record and in a list; the texts beside it stay whole.
TEST(AdminUserRead, TextsTooLongToKeepAreHeldAndMarked) {
  // 10u << 20 is 10,485,760 bytes of 'n'.
  const std::string huge(10u << 20, 'n');
  // A held text keeps kMaxKeptChars characters in all: kMaxKeptChars - 1 originals plus one
  // ellipsis (U+2026). The ellipsis is three bytes in UTF-8, so the byte length is kMaxKeptChars +
  // 2.
  const std::string kept = std::string(kMaxKeptChars - 1, 'n') + "\u2026";
  const std::string name = long_text();
  nlohmann::json record = nlohmann::json::parse(record_with("notes", huge));
  record["name"] = name;
  // A plan one character over the limit is cut as well. For example, kMaxKeptChars + 1 'p'
  // characters become kMaxKeptChars - 1 'p' characters and an ellipsis. This shows the limit is a
  // strict "longer than" test.
  record["plan"] = std::string(kMaxKeptChars + 1, 'p');

  auto one = read_admin_user(record.dump());
  ASSERT_TRUE(one.ok()) << one.error();
  // The same record is placed first in a users list, with a short second record after it. This
  // checks that reading a list applies the same holding as reading one record.
  auto list = json::read<api_reply::Users>(nlohmann::json{{"users", {record, {{"id", "u3"}, {"notes", "short"}}}}}.dump());
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->users.size(), 2u);
  // Both the single read and the first list item must show the same holding.
  for (const AdminUser* u : {&*one, &list->users[0]}) {
    // Comparing sizes first reports a mismatch as two lengths before the full comparison of the
    // kept text.
    EXPECT_EQ(u->notes.size(), kept.size());
    EXPECT_EQ(u->notes, kept);
    EXPECT_EQ(u->plan, std::string(kMaxKeptChars - 1, 'p') + "\u2026");
    // `held` is a bit set, and exactly the notes and plan bits are on. The 420-character name
    // stays whole and unmarked.
    EXPECT_EQ(u->held, kClientNotes | kClientPlan);
    EXPECT_EQ(u->name, name);
    EXPECT_EQ(u->email, "c@x.test");
  }
  // Holding is decided per record: the second record's short notes pass through and its `held` is
  // 0.
  EXPECT_EQ(list->users[1].notes, "short");
  EXPECT_EQ(list->users[1].held, 0);
  // A text of exactly the length kept is whole.
  EXPECT_EQ(read_admin_user(record_with("notes", std::string(kMaxKeptChars, 'k')))->held, 0);
}

// A record may also arrive as a JSON array, whose values are taken by position in member
// declaration order. Reading array36 and object36 must give equal records.
TEST(AdminUserRead, ArrayFormFollowsDeclarationOrder) {
  // 36 values in declaration order, each distinct so a shifted member shows.
  const char* array36 = R"(["u7", "e@x.test", "Name", "user", "active", "gold", true, "2026-01-31",
      1, 2, "note", "allow", true, false, 3, true, false, 4, 5, "2024-01-01T00:00:00Z", null,
      "1.4.5", "2025-01-01T00:00:00Z", 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18])";
  const char* object36 = R"({"id": "u7", "email": "e@x.test", "name": "Name", "role": "user",
      "status": "active", "plan": "gold", "paid": true, "paid_until": "2026-01-31",
      "daily_search_cap": 1, "daily_qa_cap": 2, "notes": "note", "own_keys": "allow",
      "has_own_key": true, "own_key_enabled": false, "daily_research_cap": 3,
      "has_dfs_key": true, "dfs_key_enabled": false, "research_today": 4, "research_30d": 5,
      "created_at": "2024-01-01T00:00:00Z", "last_login_at": null, "app_version": "1.4.5",
      "app_seen_at": "2025-01-01T00:00:00Z", "searches_today": 6, "qa_today": 7,
      "searches_30d": 8, "qa_30d": 9, "qa_passed_30d": 10, "monthly_search_cap": 11,
      "monthly_qa_cap": 12, "monthly_research_cap": 13, "max_devices": 14,
      "searches_month": 15, "qa_month": 16, "research_month": 17, "devices": 18})";
  auto a = read_admin_user(array36);
  auto o = read_admin_user(object36);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(o.ok()) << o.error();
  // Every value in the lists is distinct, so a member read from the wrong position makes the two
  // records differ.
  EXPECT_EQ(*a, *o);
  EXPECT_EQ(a->devices, 18);
  EXPECT_EQ(a->max_devices, 14);

  // A shorter array is accepted. The eight values fill the first eight members (the eighth, null,
  // is `paid_until`), and the rest keep their defaults.
  auto eight = read_admin_user(R"(["u7", "e@x.test", "Name", "user", "active", "gold", true, null])");
  ASSERT_TRUE(eight.ok()) << eight.error();
  EXPECT_EQ(eight->plan, "gold");
  EXPECT_EQ(eight->daily_search_cap, 0);
  EXPECT_EQ(eight->devices, 0);

  // Replacing the closing bracket with a comma and appending " 19]" makes a 37th value. One value
  // more than the members must fail the read.
  std::string array37 = std::string(array36);
  array37.back() = ',';
  array37 += " 19]";
  EXPECT_FALSE(read_admin_user(array37).ok());
}

// read_devices is called on a list that already holds one Device. A null must leave it empty,
// which proves the list is cleared, not just left as it was.
TEST(DevicesRead, NullIsEmptyAndAnythingButAnArrayFails) {
  auto read = [](const char* text) {
    json::Document doc = json::Document::tokenize(text);
    json::Reader r(doc);
    std::vector<Device> out{Device{}};
    auto st = read_devices(r, out);
    // The status and the list are returned together, so each case below can check both.
    return std::make_pair(std::move(st), out);
  };
  auto [st_null, none] = read("null");
  EXPECT_TRUE(st_null.ok());
  EXPECT_TRUE(none.empty());

  // Object and array forms may be mixed in one list. In the array [6, "Laptop", "1.4.5", true],
  // the fourth value lands in `current`.
  auto [st_list, list] = read(R"([{"id": 5, "name": "Desk", "legacy": true, "last_seen": null},
                                  [6, "Laptop", "1.4.5", true]])");
  ASSERT_TRUE(st_list.ok()) << st_list.error();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 5);
  EXPECT_TRUE(list[0].legacy);
  EXPECT_FALSE(list[0].last_seen.has_value());
  EXPECT_EQ(list[1].name, "Laptop");
  EXPECT_TRUE(list[1].current);

  // A single object where a list belongs fails, and the message says a sequence was expected.
  auto [st_obj, ignored] = read(R"({"id": 5})");
  ASSERT_FALSE(st_obj.ok());
  EXPECT_NE(st_obj.error().find("a sequence"), std::string::npos) << st_obj.error();
}

// Missing members default, unknown members such as "unknown" are skipped, and a duplicate `users`
// fails. `settings` may be missing but not null.
TEST(AdminOverviewRead, SettingsDefaultWhenMissingAndFailOnNull) {
  auto empty = read_admin_overview("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, AdminOverview{});

  auto full = read_admin_overview(R"({"users": 4, "qa_7d": 10, "qa_passed_7d": 9,
      "email_ready": true, "downloads_total": 123, "settings": {"allow_own_keys": true},
      "unknown": {"x": 1}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->users, 4);
  EXPECT_EQ(full->qa_passed_7d, 9);
  EXPECT_TRUE(full->email_ready);
  EXPECT_EQ(full->downloads_total, 123);
  EXPECT_TRUE(full->settings.allow_own_keys);

  // Settings may also come as a one-value array whose first value is allow_own_keys.
  EXPECT_TRUE(read_admin_overview(R"({"settings": [true]})")->settings.allow_own_keys);
  auto null_settings = read_admin_overview(R"({"settings": null})");
  ASSERT_FALSE(null_settings.ok());
  // The null-settings error names AdminSettings, not AdminOverview, so the failing member can be
  // found.
  EXPECT_NE(null_settings.error().find("struct AdminSettings"), std::string::npos);
  EXPECT_FALSE(read_admin_overview(R"({"users": 1, "users": 2})").ok());
}

// Settings are read either as an object or as a one-value array. A null or a bare boolean fails
// with a message naming AdminSettings.
TEST(AdminSettingsRead, ObjectOrOneBoolean) {
  auto read = [](const char* text) {
    json::Document doc = json::Document::tokenize(text);
    json::Reader r(doc);
    AdminSettings s;
    auto st = read_admin_settings(r, s);
    // An empty error text on success makes find return npos there, so the checks below only pass
    // on failures.
    return std::make_pair(st.ok() ? std::string() : st.error(), s);
  };
  EXPECT_TRUE(read(R"({"allow_own_keys": true})").second.allow_own_keys);
  EXPECT_TRUE(read("[true]").second.allow_own_keys);
  EXPECT_NE(read("null").first.find("struct AdminSettings"), std::string::npos);
  EXPECT_NE(read("true").first.find("struct AdminSettings"), std::string::npos);
}

// ---- client payload ----

ClientForm full_form() {
  // Most texts carry surrounding white space, so the payload tests can see which members are
  // trimmed and which are sent as typed.
  ClientForm f;
  f.email = "  new@client.test ";
  // The name starts with U+3000 (an ideographic space) and ends with a tab. The payload's "Acme
  // Ltd" shows that trimming covers Unicode white space, not only ASCII.
  f.name = "\u3000Acme Ltd\t";
  f.role = "user";
  // An empty status is dropped from the payload, which is why the new-client wire text below has
  // no "status".
  f.status = "";
  f.plan = " pro ";
  f.paid_until = " 2026-05-31 ";
  f.notes = "  pays by invoice  ";
  f.password = "  s3cret pass  ";
  f.own_keys = "allow";
  // The caps mix -1, 0 and positive values, so each must go out unchanged, sign included.
  f.daily_search_cap = -1;
  f.daily_qa_cap = 10;
  f.daily_research_cap = 0;
  f.monthly_search_cap = 3000;
  f.monthly_qa_cap = 300;
  f.monthly_research_cap = 30;
  f.max_devices = 2;
  f.paid = true;
  f.send_email = false;
  return f;
}

// The form makes 17 keys in ascending order. Email, name, plan and paid_until are trimmed, while
// notes go under "note" and the password both go untrimmed. The empty status is left out, and a
// new client carries password and send_email.
TEST(ClientPayload, NewClientKeysInAscendingOrderOnTheWire) {
  std::string wire = json::dump_compact(admin_client_payload(full_form(), true));
  EXPECT_EQ(wire,
            R"({"daily_qa_cap":10,"daily_research_cap":0,"daily_search_cap":-1,)"
            R"("email":"new@client.test","max_devices":2,"monthly_qa_cap":300,)"
            R"("monthly_research_cap":30,"monthly_search_cap":3000,"name":"Acme Ltd",)"
            R"("note":"  pays by invoice  ","own_keys":"allow","paid":true,)"
            R"("paid_until":"2026-05-31","password":"  s3cret pass  ","plan":"pro",)"
            R"("role":"user","send_email":false})");
}

// An edit drops password, send_email and any id. That leaves 15 of the 17 new-client keys, plus
// the now non-empty status, for 16.
TEST(ClientPayload, EditNeverCarriesPasswordOrSendEmail) {
  ClientForm f = full_form();
  f.status = "suspended";
  f.send_email = true;
  auto p = admin_client_payload(f, false);
  EXPECT_FALSE(p.contains("password"));
  EXPECT_FALSE(p.contains("send_email"));
  EXPECT_FALSE(p.contains("id"));
  EXPECT_EQ(p["status"], "suspended");
  EXPECT_EQ(p.size(), 16u);
}

// A text the window could not keep whole is left out of the payload, so the server keeps its
// own; everything else goes as always, long texts byte for byte.
TEST(ClientPayload, HeldTextsAreLeftOut) {
  // Each held bit names the payload key it removes. The notes bit removes "note", the key notes
  // are sent under.
  const struct {
    ClientText bit;
    const char* key;
  } cases[] = {{kClientEmail, "email"}, {kClientName, "name"},         {kClientRole, "role"},
               {kClientStatus, "status"}, {kClientPlan, "plan"},       {kClientPaidUntil, "paid_until"},
               {kClientNotes, "note"},   {kClientOwnKeys, "own_keys"}};
  ClientForm whole = full_form();
  // Status is set so its key is present. An empty status would be absent whether held or not.
  whole.status = "active";
  whole.name = long_text();
  whole.notes = long_text(5000);
  // With no bits held, texts of 420 and 5000 characters go out whole. Long texts are cut only on
  // the way in.
  const nlohmann::json all = admin_client_payload(whole, false);
  EXPECT_EQ(all["name"], long_text());
  EXPECT_EQ(all["note"], long_text(5000));
  for (const auto& c : cases) {
    ASSERT_TRUE(all.contains(c.key)) << c.key;
    ClientForm f = whole;
    // Exactly one bit is held per case.
    f.held = c.bit;
    nlohmann::json p = admin_client_payload(f, false);
    EXPECT_FALSE(p.contains(c.key)) << c.key;
    // Putting the removed key back must give the full payload again, so the held bit affected
    // nothing else.
    p[c.key] = all[c.key];
    EXPECT_EQ(p, all) << c.key << ": nothing else changes";
  }
}

// Each case changes one field of the full form and checks one key, on a new client or an edit. A
// null `expected` means the key must be absent.
TEST(ClientPayload, FieldRules) {
  struct Case {
    const char* what;
    void (*change)(ClientForm&);
    bool new_client;
    const char* key;
    nlohmann::json expected;  // null: the key is absent
  } cases[] = {
      {"role Admin is a user", [](ClientForm& f) { f.role = "Admin"; }, true, "role", "user"},
      {"role admin", [](ClientForm& f) { f.role = "admin"; }, true, "role", "admin"},
      {"role with a blank", [](ClientForm& f) { f.role = "admin "; }, false, "role", "user"},
      {"plan of spaces", [](ClientForm& f) { f.plan = "   "; }, true, "plan", "standard"},
      {"empty own-key policy", [](ClientForm& f) { f.own_keys = ""; }, true, "own_keys", "default"},
      {"policy Allow", [](ClientForm& f) { f.own_keys = "Allow"; }, true, "own_keys", "default"},
      {"policy deny", [](ClientForm& f) { f.own_keys = "deny"; }, false, "own_keys", "deny"},
      {"blank paid_until", [](ClientForm& f) { f.paid_until = "  "; }, true, "paid_until", ""},
      {"empty status", [](ClientForm& f) { f.status = ""; }, false, "status", nullptr},
      {"status kept untrimmed", [](ClientForm& f) { f.status = " active"; }, false, "status", " active"},
      {"blank password", [](ClientForm& f) { f.password = " \t "; }, true, "password", nullptr},
      {"send_email true", [](ClientForm& f) { f.send_email = true; }, true, "send_email", true},
      {"notes untrimmed", [](ClientForm& f) { f.notes = " x "; }, false, "note", " x "},
      {"no notes key", [](ClientForm& f) { f.notes = "x"; }, true, "notes", nullptr},
  };
  for (const auto& c : cases) {
    ClientForm f = full_form();
    c.change(f);
    auto p = admin_client_payload(f, c.new_client);
    // nlohmann::json compares with is_null, so a case cannot expect a JSON null value in the
    // payload; null always means "absent".
    if (c.expected.is_null()) {
      EXPECT_FALSE(p.contains(c.key)) << c.what;
    } else {
      ASSERT_TRUE(p.contains(c.key)) << c.what;
      EXPECT_EQ(p[c.key], c.expected) << c.what;
    }
  }
}

}  // namespace
}  // namespace vm
