/*
 * Chooses a content coding for a reply from the client's Accept-Encoding and compresses the reply
 * body with it. reply_encoding walks the comma-separated list and keeps the highest weight seen
 * for zstd, for gzip or x-gzip, and for "*". encode_reply then compresses only a non-empty body of
 * a compressible type that has no Content-Encoding yet. If the compressor fails, the reply stays
 * untouched. Each compressor runs in one call at its fastest level, after sizing the output to the
 * library's bound.
 */
#include "reply_encoding.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vm::server {

namespace {

// Only spaces and tabs count as blanks here.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `lower` is in lower case.
bool same_letters(std::string_view s, std::string_view lower) {
  // The four-iterator std::equal also requires equal lengths, so callers compare a prefix by
  // cutting it to size first.
  return std::equal(s.begin(), s.end(), lower.begin(), lower.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// An item's weight: its "q=" parameter, 1 without one (or with one that does not read).
double weight(std::string_view params) {
  // The first "q=" whose value parses wins; one that does not parse is skipped and the scan goes
  // on, so "q=x;q=0.5" weighs 0.5.
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // The '=' must follow the 'q' directly, so "q =0.5" is not read as a weight.
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    double q = 1;
    const std::string_view v = trim(p.substr(2));
    if (std::from_chars(v.data(), v.data() + v.size(), q).ec == std::errc()) return q;
  }
  return 1;
}

// The types worth compressing.
bool compressible(std::string_view type) {
  type = trim(type.substr(0, type.find(';')));
  // Any text/ subtype counts except event-stream; the size check keeps a bare "text/" out.
  if (type.size() > 5 && same_letters(type.substr(0, 5), "text/")) return !same_letters(type, "text/event-stream");
  for (std::string_view t : {"application/json", "application/javascript", "application/xml",
                             "application/xhtml+xml", "image/svg+xml"})
    if (same_letters(type, t)) return true;
  return false;
}

bool gzip(const std::string& in, std::string& out) {
  z_stream z{};
  // 16 + 15: a gzip wrapper around the largest window.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Sizing the output to deflateBound lets a single Z_FINISH call finish the stream.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  return done;
}

bool zstd(const std::string& in, std::string& out) {
  out.resize(ZSTD_compressBound(in.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1);  // its fastest normal level
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}

}  // namespace

std::string reply_encoding(std::string_view accept_encoding) {
  // -1 means the coding was not named; an explicit q=0 gives 0 and refuses it, since only a weight
  // above 0 is chosen.
  double zs = -1, gz = -1, any = -1;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view name = trim(item.substr(0, semi));
    const double q = semi == std::string_view::npos ? 1 : weight(item.substr(semi + 1));
    if (same_letters(name, "zstd")) zs = std::max(zs, q);
    else if (same_letters(name, "gzip") || same_letters(name, "x-gzip")) gz = std::max(gz, q);
    else if (name == "*") any = std::max(any, q);
  }
  // zstd only when named: "*" gets gzip, which every client that decodes anything reads.
  if (zs > 0) return "zstd";
  // A named gzip overrides "*": with "gzip;q=0, *" gz is 0, so no coding is chosen even though "*"
  // has weight 1.
  if ((gz >= 0 ? gz : any) > 0) return "gzip";
  return "";
}

void encode_reply(std::string_view accept_encoding, Response& res) {
  if (res.body.empty() || res.has_header("Content-Encoding") ||
      !compressible(res.get_header_value("Content-Type")))
    return;
  const std::string coding = reply_encoding(accept_encoding);
  std::string packed;
  // Any failure returns before the body is touched, so the reply goes out uncompressed.
  if (coding.empty() || !(coding == "zstd" ? zstd(res.body, packed) : gzip(res.body, packed))) return;
  res.body = std::move(packed);
  // The header is set only once the packed body has replaced the original.
  res.set_header("Content-Encoding", coding);
}

}  // namespace vm::server
