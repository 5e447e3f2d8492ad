#pragma once
// Typed reading and writing: one Codec<T> per type, records declared once by a field
// table that drives both directions.
//
// Declaring a record (usually next to the struct, in the module's header):
//
//   struct HistoryEntry {
//     std::string timestamp;
//     std::optional<uint64_t> rank;
//     RequestMode request_mode;
//     std::vector<QaCheck> checks;
//   };
//   template <>
//   struct vm::json::RecordTraits<vm::HistoryEntry> {
//     static constexpr std::string_view name = "HistoryEntry";   // "struct HistoryEntry"
//     static constexpr auto fields = std::make_tuple(
//         field("timestamp", &HistoryEntry::timestamp, kRequired),
//         field("rank", &HistoryEntry::rank, kRequired),            // optional member
//         field("request_mode", &HistoryEntry::request_mode, kRequired),
//         field("checks", &HistoryEntry::checks, kDefault | kNullAsEmpty));
//     static HistoryEntry make_default();  // optional; R{} is used when it is absent
//     static void finish(HistoryEntry&);   // optional; called on each record read whole
//     static constexpr auto held = &HistoryEntry::held;  // optional; a json::HeldLists member
//   };                                      // that gets what the record's held lists left out
//
//   Result<HistoryEntry> e = vm::json::read<HistoryEntry>(text);
//   std::string text = vm::json::to_pretty(entry);
//
// Field flags:
//   kRequired (= kNoDefault): no default. A missing key fails with "missing field `k`"
//     unless the member is a std::optional, which is then absent; in the array form a
//     short array fails with "invalid length n, expected struct X with N elements".
//   kDefault: a missing key or a missing trailing array element keeps the member's value
//     from make_default() (the default when fields are given without flags).
//   kNullAsEmpty: null reads as the empty value (a list member that takes null as empty).
//   kNoWrite: read but never written.
// std::optional<T> members read null as absent and are written as null when absent.
// A member with its own reading or writing: field_with<MyCodec>("key", &R::m, flags),
// where MyCodec has static read(Reader&, M&) -> Status<> and write(Writer&, const M&).
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/result.h"
#include "platform/threads.h"
#include "platform/utf8.h"

namespace vm::json {

// static Status<> read(Reader&, T&);  static void write(Writer&, const T&);
template <class T>
struct Codec;

// ---- records -------------------------------------------------------------------------

template <class R>
struct RecordTraits;  // name, fields, optionally make_default()

enum FieldFlags : unsigned {
  kRequired = 0,
  kNoDefault = 0,
  kDefault = 1u,
  kNullAsEmpty = 2u,
  kNoWrite = 4u,
};

template <class R, class M, class C>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr Field<R, M, Codec<M>> field(std::string_view key, M R::*member, unsigned flags = kDefault) {
  return {key, member, flags};
}
template <class C, class R, class M>
constexpr Field<R, M, C> field_with(std::string_view key, M R::*member, unsigned flags = kDefault) {
  return {key, member, flags};
}

template <class R>
concept Record = requires {
  RecordTraits<R>::name;
  RecordTraits<R>::fields;
};

// ---- stored enumerations -------------------------------------------------------------

// static std::string_view name(E)                 the stored name
// static Result<E> match(std::string_view)        "unknown variant `x`, expected ..." (no position)
template <class E>
struct EnumTraits;

template <class E>
concept StoredEnum = std::is_enum_v<E> && requires(E e, std::string_view s) {
  { EnumTraits<E>::name(e) } -> std::convertible_to<std::string_view>;
  { EnumTraits<E>::match(s) } -> std::same_as<Result<E>>;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

Result<uint64_t> read_unsigned(Reader& r, uint64_t max, std::string_view name);
Result<int64_t> read_signed(Reader& r, int64_t min, int64_t max, std::string_view name);
// The number event for a float member (consumed), or the error.
Result<Event> read_number(Reader& r, std::string_view name);

std::string missing_field(const Reader& r, std::string_view key, uint32_t close_end);
std::string duplicate_field(const Reader& r, std::string_view key, uint32_t key_end);
std::string invalid_length(const Reader& r, size_t got, std::string_view record, size_t count, uint32_t close_end);
// After a record's last element in the array form: ']' or the serde_json error there.
Status<> end_record_array(Reader& r);

struct VariantStart {
  std::string_view name;
  uint32_t name_end;
  bool object_form;  // {"Name": null}
};
// A unit variant: a string, or an object with one member whose value is null.
Result<VariantStart> begin_variant(Reader& r);
Status<> end_variant(Reader& r, bool object_form);

// Key equality without a library call: keys are short, so two (overlapping) word loads
// within each key's bounds decide most of them.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto load8 = [](const char* s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
  };
  auto load4 = [](const char* s) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load8(p + i) != load8(q + i)) return false;
    return load8(p + n - 8) == load8(q + n - 8);
  }
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

template <class R>
R make_default_record() {
  if constexpr (requires { RecordTraits<R>::make_default(); })
    return RecordTraits<R>::make_default();
  else
    return R{};
}

// A double rounded to the nearest float; beyond the float range it becomes infinite
// (done by hand: the plain conversion is undefined there).
inline float to_f32(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kInfFrom = kMax + 0x1p103;  // half a step above the largest float
  if (d >= kInfFrom) return std::numeric_limits<float>::infinity();
  if (d <= -kInfFrom) return -std::numeric_limits<float>::infinity();
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

}  // namespace detail

// "unknown variant `got`, expected `A` or `B`" / "expected one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected);

// ---- codecs --------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static Status<> read(Reader& r, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static Status<> read(Reader& r, T& out) {
    if constexpr (std::is_signed_v<T>) {
      auto v = detail::read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::int_name<T>());
      if (!v) return fail(v.error());
      out = static_cast<T>(*v);
    } else {
      auto v = detail::read_unsigned(r, std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!v) return fail(v.error());
      out = static_cast<T>(*v);
    }
    return ok_status();
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.integer(v);
    else
      w.uinteger(v);
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static Status<> read(Reader& r, T& out) {
    auto e = detail::read_number(r, sizeof(T) == 4 ? "f32" : "f64");
    if (!e) return fail(e.error());
    // Each source converted directly, so a 64-bit integer rounds once.
    switch (e->kind) {
      case EventKind::Unsigned: out = static_cast<T>(e->u); break;
      case EventKind::Signed: out = static_cast<T>(e->i); break;
      default:
        if constexpr (sizeof(T) == 4)
          out = detail::to_f32(e->f);
        else
          out = static_cast<T>(e->f);
        break;
    }
    return ok_status();
  }
  static void write(Writer& w, T v) {
    if constexpr (sizeof(T) == 4)
      w.f32(v);
    else
      w.f64(static_cast<double>(v));
  }
};

template <>
struct Codec<std::string> {
  static Status<> read(Reader& r, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A text from outside held to `MaxChars` characters as it is read (platform/utf8.h), so the
// record never holds more than its place shows; written as any text. Also for an optional
// text and a list of texts, each held:
//   field_with<HeldText<kMaxLineChars>>("title", &R::title)
template <size_t MaxChars>
struct HeldText {
  template <class M>
  static Status<> read(Reader& r, M& out) {
    if (auto st = Codec<M>::read(r, out); !st) return st;
    if constexpr (std::is_same_v<M, std::string>) {
      hold_text(out, MaxChars);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      if (out) hold_text(*out, MaxChars);
    } else {
      static_assert(std::is_same_v<M, std::vector<std::string>>, "a text, an optional text or a list of texts");
      for (std::string& text : out) hold_text(text, MaxChars);
    }
    return ok_status();
  }
  template <class M>
  static void write(Writer& w, const M& v) {
    Codec<M>::write(w, v);
  }
};

// Any JSON value; object members sorted by key, a repeated key keeps its last value.
template <>
struct Codec<nlohmann::json> {
  static Status<> read(Reader& r, nlohmann::json& out);
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status<> read(Reader& r, std::optional<T>& out) {
    if (r.peek().kind == EventKind::Null) {
      r.next();
      out.reset();
      return ok_status();
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

namespace detail {

// One more element of a list, read by `C`; read in place, so a failure fails the whole read,
// whatever the list then holds.
template <class T, class C>
Status<> read_element(Reader& r, std::vector<T>& out) {
  if constexpr (std::is_same_v<C, Codec<T>> && requires(T& t) { Codec<T>::read_fresh(r, t); }) {
    // A record starts from its default, made in place where that is T{}.
    T* item;
    if constexpr (requires { RecordTraits<T>::make_default(); })
      item = &out.emplace_back(RecordTraits<T>::make_default());
    else
      item = &out.emplace_back();
    return Codec<T>::read_fresh(r, *item);
  } else {
    return C::read(r, out.emplace_back());
  }
}

// The array at the reader into `out`, each element read by `C`, at most `max` of them: those
// past it are skipped unread. `sent` is how many the array held.
template <class T, class C>
Status<> read_elements(Reader& r, std::vector<T>& out, uint64_t max, uint64_t& sent) {
  const Event& open = r.peek();
  if (open.kind != EventKind::BeginArray) return fail(r.unexpected(open, "a sequence"));
  r.next();
  out.clear();
  out.reserve(std::min(open.count, max));  // the count is known on the simdjson path, so the list grows once
  sent = 0;
  while (r.peek().kind != EventKind::EndArray) {
    if (sent++ < max) {
      if (auto st = read_element<T, C>(r, out); !st) return st;
    } else if (auto st = r.skip(); !st) {
      return st;
    }
  }
  r.next();
  return ok_status();
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static Status<> read(Reader& r, std::vector<T>& out) {
    uint64_t sent = 0;
    return detail::read_elements<T, Codec<T>>(r, out, std::numeric_limits<uint64_t>::max(), sent);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// How many entries a list from outside may keep in its place, and what they are called when
// the user is told that more came. Named next to the record that holds the list.
struct ListHold {
  uint64_t max_items;
  std::string_view noun;  // plural: "videos"
};

// A list from outside held to `Hold.max_items` entries as it is read, the counterpart of
// HeldText: the entries past the count are skipped unread, so what was sent never costs more
// than the count's worth, and the cut is noted in the reader (Reader::held_lists) for the
// record that tells the user (RecordTraits::held). Each entry is read by `ItemCodec` (Codec of
// the entry's type when void); written as any list:
//   field_with<HeldList<kReportVideos>>("videos", &R::videos, kDefault | kNullAsEmpty)
//   field_with<HeldList<kVideoTags, HeldText<kMaxLineChars>>>("tags", &R::tags)
template <const ListHold& Hold, class ItemCodec = void>
struct HeldList {
  static constexpr const ListHold& hold = Hold;
  template <class T>
  using item_codec = std::conditional_t<std::is_void_v<ItemCodec>, Codec<T>, ItemCodec>;

  template <class T>
  static Status<> read(Reader& r, std::vector<T>& out) {
    uint64_t sent = 0;
    if (auto st = detail::read_elements<T, item_codec<T>>(r, out, Hold.max_items, sent); !st) return st;
    if (sent > out.size()) r.held_lists().note(Hold.noun, sent, out.size());
    return ok_status();
  }
  template <class T>
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) item_codec<T>::write(w, item);
    w.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Status<> read(Reader& r, std::map<std::string, T>& out) {
    const Event& open = r.peek();
    if (open.kind != EventKind::BeginObject) return fail(r.unexpected(open, "a map"));
    r.next();
    out.clear();
    while (r.peek().kind != EventKind::EndObject) {
      const Event& k = r.peek();
      if (k.kind != EventKind::Key) return fail(r.unexpected(k, "a map"));
      r.next();
      T item{};
      if (auto st = Codec<T>::read(r, item); !st) return st;
      out.insert_or_assign(std::string(r.str(k)), std::move(item));
    }
    r.next();
    return ok_status();
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

template <StoredEnum E>
struct Codec<E> {
  static Status<> read(Reader& r, E& out) {
    auto start = detail::begin_variant(r);
    if (!start) return fail(start.error());
    auto v = EnumTraits<E>::match(start->name);
    if (!v) return fail(r.error_at(v.error(), start->name_end));
    if (auto st = detail::end_variant(r, start->object_form); !st) return st;
    out = *v;
    return ok_status();
  }
  static void write(Writer& w, E v) { w.string(EnumTraits<E>::name(v)); }
};

template <Record R>
struct Codec<R> {
  using Traits = RecordTraits<R>;
  using Fields = std::remove_cvref_t<decltype(Traits::fields)>;
  static constexpr size_t N = std::tuple_size_v<Fields>;
  static_assert(N <= 64, "a record has at most 64 fields");

  static Status<> read(Reader& r, R& out) {
    const Event& e = r.peek();
    if (e.kind != EventKind::BeginObject && e.kind != EventKind::BeginArray) return fail(r.unexpected(e, expected()));
    out = detail::make_default_record<R>();
    return read_fresh(r, out);
  }

  // Reads into `out`, which holds make_default_record's value. On a failure `out` is left
  // part-read: the failure fails the whole read.
  static Status<> read_fresh(Reader& r, R& out) {
    if constexpr (requires { Traits::held; }) {
      // The record keeps what its lists (and those of the records in it) left out; the
      // count of the read as a whole goes on.
      const HeldLists outer = std::exchange(r.held_lists(), HeldLists{});
      Status<> st = read_body(r, out);
      out.*(Traits::held) = r.held_lists();
      r.held_lists().add(outer);
      return st;
    } else {
      return read_body(r, out);
    }
  }

  static void write(Writer& w, const R& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!(f.flags & kNoWrite)) {
                  w.key(f.key);
                  std::remove_cvref_t<decltype(f)>::codec::write(w, v.*(f.member));
                }
              }(),
              ...);
        },
        Traits::fields);
    w.end_object();
  }

 private:
  static std::string expected() { return "struct " + std::string(Traits::name); }

  static Status<> read_body(Reader& r, R& out) {
    const Event& e = r.peek();
    Status<> st = e.kind == EventKind::BeginObject  ? read_object(r, out)
                  : e.kind == EventKind::BeginArray ? read_array(r, out)
                                                    : fail(r.unexpected(e, expected()));
    if constexpr (requires { Traits::finish(out); }) {
      if (st) Traits::finish(out);
    }
    return st;
  }

  template <size_t... I>
  static constexpr std::array<std::string_view, N> keys_of(std::index_sequence<I...>) {
    return {std::get<I>(Traits::fields).key...};
  }
  static constexpr std::array<std::string_view, N> kKeys = keys_of(std::make_index_sequence<N>{});

  // `guess` first: our own files hold the members in declaration order.
  static size_t find(std::string_view key, size_t guess) {
    if (guess < N && detail::same_key(kKeys[guess], key)) return guess;
    for (size_t i = 0; i < N; ++i)
      if (detail::same_key(kKeys[i], key)) return i;
    return N;
  }

  template <size_t I>
  static Status<> read_one(Reader& r, R& v) {
    const auto& f = std::get<I>(Traits::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if ((f.flags & kNullAsEmpty) && r.peek().kind == EventKind::Null) {
      r.next();
      v.*(f.member) = typename F::member_type{};
      return ok_status();
    }
    return F::codec::read(r, v.*(f.member));
  }

  // One reader per member, indexed by the member's position.
  template <size_t... I>
  static constexpr std::array<Status<> (*)(Reader&, R&), N> readers_of(std::index_sequence<I...>) {
    return {&read_one<I>...};
  }
  static constexpr std::array<Status<> (*)(Reader&, R&), N> kReaders = readers_of(std::make_index_sequence<N>{});

  // After the object closed: members not given take their defaults, or fail.
  template <size_t... I>
  static Status<> fill_missing(const Reader& r, R& v, uint64_t seen, uint32_t close_end,
                               std::index_sequence<I...>) {
    Status<> st = ok_status();
    (void)(([&] {
       if (seen & (uint64_t{1} << I)) return true;
       const auto& f = std::get<I>(Traits::fields);
       using M = typename std::remove_cvref_t<decltype(f)>::member_type;
       if (f.flags & kDefault) return true;
       if constexpr (detail::is_optional<M>::value) {
         v.*(f.member) = std::nullopt;
         return true;
       } else {
         st = fail(detail::missing_field(r, f.key, close_end));
         return false;
       }
     }() && ...));
    return st;
  }

  // The members up to the object's close (left unread), each into `v`; `seen` marks them.
  [[gnu::always_inline]] static Status<> read_members(Reader& r, R& v, uint64_t& seen) {
    size_t guess = 0;
    for (;;) {
      const Event& k = r.peek();
      if (k.kind == EventKind::EndObject) return ok_status();
      if (k.kind != EventKind::Key) return fail(r.unexpected(k, expected()));
      r.next();
      std::string_view key = r.str(k);
      size_t idx = find(key, guess);
      guess = idx + 1;
      if (idx == N) {
        if (auto st = r.skip(); !st) return st;
        continue;
      }
      if (seen & (uint64_t{1} << idx)) return fail(detail::duplicate_field(r, key, k.end));
      seen |= uint64_t{1} << idx;
      if (auto st = kReaders[idx](r, v); !st) return st;
    }
  }

  static Status<> read_object(Reader& r, R& v) {
    r.next();
    uint64_t seen = 0;
    if (auto st = read_members(r, v, seen); !st) return st;
    const Event& close = r.next();
    return fill_missing(r, v, seen, close.end, std::make_index_sequence<N>{});
  }

  // Moves member I from `from` into `into`; the one member both parts hold (`joined`, an array
  // split between them) has its elements appended. False where that member is not a list.
  template <size_t I>
  static bool take_one(R& into, R& from, size_t joined) {
    const auto& f = std::get<I>(Traits::fields);
    auto& to = into.*(f.member);
    auto& value = from.*(f.member);
    if (I != joined) {
      to = std::move(value);
      return true;
    }
    if constexpr (detail::is_vector<std::remove_cvref_t<decltype(to)>>::value) {
      to.insert(to.end(), std::make_move_iterator(value.begin()), std::make_move_iterator(value.end()));
      return true;
    } else if constexpr (requires { to.mutate().insert(to.mutate().end(), value.mutate().begin(), value.mutate().end()); }) {
      // A list whose copies share their items (config/shared_vector.h).
      auto& items = value.mutate();
      auto& list = to.mutate();
      list.insert(list.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
      return true;
    } else {
      return false;
    }
  }
  template <size_t... I>
  static bool take(R& into, R& from, uint64_t seen, size_t joined, std::index_sequence<I...>) {
    return ((!(seen & (uint64_t{1} << I)) || take_one<I>(into, from, joined)) && ...);
  }

  template <size_t... I>
  static Status<> read_elements(Reader& r, R& v, std::index_sequence<I...>) {
    Status<> st = ok_status();
    (void)(([&] {
       const auto& f = std::get<I>(Traits::fields);
       if (r.peek().kind == EventKind::EndArray) {
         if (f.flags & kDefault) return true;  // the array ended early: keep the default
         const Event& close = r.next();
         st = fail(detail::invalid_length(r, I, Traits::name, N, close.end));
         return false;
       }
       st = read_one<I>(r, v);
       return bool(st);
     }() && ...));
    return st;
  }

  static Status<> read_array(Reader& r, R& v) {
    r.next();
    if (auto st = read_elements(r, v, std::make_index_sequence<N>{}); !st) return st;
    return detail::end_record_array(r);
  }

 public:
  // A read in parts (tokenize_part): one part's members into `v`, which holds
  // make_default_record's value; `seen` marks them. False on anything but a clean read.
  static bool read_part(const Document& part, R& v, uint64_t& seen) {
    Reader r(part);
    if (r.next().kind != EventKind::BeginObject || !read_members(r, v, seen)) return false;
    return r.next().kind == EventKind::EndObject && r.peek().kind == EventKind::End;
  }
  // The member a key names (N for none).
  static size_t index_of(std::string_view key) { return find(key, 0); }
  // Moves the members `seen` marks from a later part's record into the earlier one's, the
  // elements of the `joined` member (N for none) appended to its own. False where that
  // member is not a list.
  static bool take_members(R& into, R& from, uint64_t seen, size_t joined) {
    return take(into, from, seen, joined, std::make_index_sequence<N>{});
  }
  // After every part: the members none gave take their defaults; false where one must be given.
  static bool finish_parts(const Document& any_part, R& v, uint64_t seen) {
    const Reader r(any_part);
    return bool(fill_missing(r, v, seen, 0, std::make_index_sequence<N>{}));
  }
  static constexpr size_t kFields = N;
};

// ---- lists held to a count -------------------------------------------------------------

namespace detail {

template <class C>
struct is_held_list : std::false_type {};
template <const ListHold& H, class I>
struct is_held_list<HeldList<H, I>> : std::true_type {};

template <class M, class C>
constexpr bool member_lists_held();

template <class T>
constexpr bool value_lists_held() {
  return member_lists_held<T, Codec<T>>();
}

// A member of type M read by the codec C.
template <class M, class C>
constexpr bool member_lists_held() {
  if constexpr (is_held_list<C>::value) {
    return value_lists_held<typename M::value_type>();
  } else if constexpr (is_optional<M>::value) {
    return value_lists_held<typename M::value_type>();
  } else if constexpr (Record<M>) {
    return std::apply(
        [](const auto&... f) {
          return (member_lists_held<typename std::remove_cvref_t<decltype(f)>::member_type,
                                    typename std::remove_cvref_t<decltype(f)>::codec>() &&
                  ...);
        },
        RecordTraits<M>::fields);
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return false;  // any value, with lists of any length in it
  } else if constexpr (!std::is_same_v<M, std::string> && requires(const M& m) { m.begin(); }) {
    return false;  // a list (or map) read whole
  } else {
    return true;
  }
}

}  // namespace detail

// Whether every list a value of T may hold, in it and in the records within it, is held to a
// count as it is read (HeldList): what a read of it keeps cannot grow with what was sent.
template <class T>
constexpr bool lists_held() {
  return detail::value_lists_held<T>();
}

// ---- whole texts ---------------------------------------------------------------------

namespace detail {
// After the value: nothing but the end ("trailing characters" otherwise).
Status<> expect_end(Reader& r);
}  // namespace detail

template <class T>
Status<> read_value(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

// One JSON text as T: the reading rules of the records, the nesting limit, no more than
// `max_values` values (Document::tokenize) and nothing but white space after the value.
// read_document reads the events of a text already tokenised.
template <class T>
Result<T> read_document(const Document& doc) {
  Reader r(doc);
  T value{};
  if (auto st = Codec<T>::read(r, value); !st) return fail(std::move(st.error()));
  if (auto st = detail::expect_end(r); !st) return fail(std::move(st.error()));
  return value;
}
template <class T>
Result<T> read(std::string_view text, uint64_t max_values = kAnyValues) {
  return read_document<T>(Document::tokenize(text, max_values));
}

// The same read as read<R> for a record at the root, a large text read in two parts at once:
// the larger here, the other on a helper thread. Anything but a clean read in both (an
// error, a member given in both, a split the text does not bear out) is read again whole, so
// the result and every message are read<R>'s.
template <Record R>
Result<R> read_in_parts(std::string_view text) {
  const std::optional<Document::Split> split = Document::middle_split(text);
  if (!split) return read<R>(text);
  R first = detail::make_default_record<R>(), second = detail::make_default_record<R>();
  uint64_t seen_first = 0, seen_second = 0;
  bool first_ok = false, second_ok = false;
  std::optional<Document> last;
  const std::function<void()> read_first = [&] {
    const std::optional<Document> part = Document::tokenize_part(text, Document::Split{}, *split);
    first_ok = part && Codec<R>::read_part(*part, first, seen_first);
  };
  const std::function<void()> read_second = [&] {
    last = Document::tokenize_part(text, *split, Document::Split{text.size()});
    second_ok = last && Codec<R>::read_part(*last, second, seen_second);
  };
  if (split->at >= text.size() - split->at)
    run_beside(read_second, read_first);
  else
    run_beside(read_first, read_second);
  // The member whose array is split is in both parts; no other may be.
  const size_t joined = Codec<R>::index_of(text.substr(split->key + 1, split->key_len));
  const uint64_t both = seen_first & seen_second;
  if (first_ok && second_ok && (both == 0 || (joined < Codec<R>::kFields && both == uint64_t{1} << joined)) &&
      Codec<R>::take_members(first, second, seen_second, joined) &&
      Codec<R>::finish_parts(*last, first, seen_first | seen_second))
    return first;
  return read<R>(text);
}

// Any JSON value under the same rules and messages.
Result<nlohmann::json> parse_any(std::string_view text, uint64_t max_values = kAnyValues);

template <class T>
void write_pretty(const T& value, std::string& out) {
  Writer w(out, Writer::Style::Pretty);
  Codec<T>::write(w, value);
}
template <class T>
std::string to_pretty(const T& value) {
  std::string out;
  write_pretty(value, out);
  return out;
}
template <class T>
std::string to_compact(const T& value) {
  std::string out;
  Writer w(out, Writer::Style::Compact);
  Codec<T>::write(w, value);
  return out;
}
// A value as a tree (for request bodies): its members end up sorted by key. The tree type is
// a parameter only so that this header needs nlohmann's declarations, not its whole library;
// a caller includes <nlohmann/json.hpp>.
template <class T, class Tree = nlohmann::json>
Tree to_tree(const T& value) {
  auto v = parse_any(to_compact(value));
  return v ? std::move(*v) : Tree();
}

}  // namespace vm::json
