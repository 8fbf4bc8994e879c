#include "keys/known_hosts.h"

#include <algorithm>

#include "common/crypto/base64.h"
#include "common/crypto/ct.h"
#include "common/crypto/hash.h"
#include "keys/text_util.h"

namespace korvane::keys {

namespace {

template <bool Fold>
bool glob(std::string_view pat, std::string_view text) noexcept {
  auto byte_eq = [](char p, char t) { return Fold ? ascii_lower(p) == ascii_lower(t) : p == t; };
  // Two cursors; on a mismatch go back to the last "*" and let it take one
  // more byte. Only the last star matters, so this is O(|pat| * |text|).
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && (pat[p] == '?' || byte_eq(pat[p], text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

bool glob_match(std::string_view pat, std::string_view text) noexcept { return glob<true>(pat, text); }
bool glob_match_exact(std::string_view pat, std::string_view text) noexcept { return glob<false>(pat, text); }

bool match_pattern_list(const std::vector<std::string>& patterns, std::string_view host) noexcept {
  bool matched = false;
  for (const auto& pat : patterns) {
    std::string_view p = pat;
    if (!p.empty() && p.front() == '!') {
      if (glob_match(p.substr(1), host)) return false;
    } else if (!matched && glob_match(p, host)) {
      matched = true;
    }
  }
  return matched;
}

std::array<std::uint8_t, 20> hash_host_name(ByteView salt, std::string_view host) {
  crypto::Hmac mac(crypto::HashAlg::sha1, salt);
  mac.update(as_bytes(host));
  std::array<std::uint8_t, 20> out{};
  mac.final(out);
  return out;
}

bool HostField::matches(std::string_view host) const noexcept {
  if (hashed) {
    auto h = hash_host_name(hashed->salt, host);
    return crypto::ct_eq(h, hashed->hash);
  }
  return match_pattern_list(patterns, host);
}

std::string HostField::text() const {
  if (hashed) return "|1|" + crypto::base64_encode(hashed->salt) + "|" + crypto::base64_encode(hashed->hash);
  std::string out;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i) out += ',';
    out += patterns[i];
  }
  return out;
}

KeysResult<HostField> parse_host_field(std::string_view field) {
  if (field.empty()) return keys_fail(KeysErrc::invalid_encoding, "empty host field");
  HostField out;
  if (field.size() > 2 && field.starts_with("|1|")) {
    std::string_view rest = field.substr(3);
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return keys_fail(KeysErrc::invalid_encoding, "hashed host name without a hash");
    auto salt = crypto::base64_decode(rest.substr(0, bar));
    auto hash = crypto::base64_decode(rest.substr(bar + 1));
    if (!salt || !hash || hash->size() != 20 || salt->empty())
      return keys_fail(KeysErrc::invalid_encoding, "malformed hashed host name");
    HashedName h;
    h.salt = std::move(*salt);
    std::copy(hash->begin(), hash->end(), h.hash.begin());
    out.hashed = std::move(h);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    auto comma = field.find(',', start);
    out.patterns.emplace_back(field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string known_host_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string_view marker_text(KnownHostMarker m) noexcept {
  switch (m) {
    case KnownHostMarker::cert_authority: return "@cert-authority";
    case KnownHostMarker::revoked: return "@revoked";
    default: return "";
  }
}

namespace {

struct RawLine {
  KnownHostMarker marker;
  std::string_view hosts, type, b64, comment;
};

// nullopt for blank and comment lines.
KeysResult<std::optional<RawLine>> split_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  RawLine r{KnownHostMarker::none, {}, {}, {}, {}};
  auto f = split_fields(t, 1);
  if (f[0].front() == '@') {
    if (f[0] == "@cert-authority") r.marker = KnownHostMarker::cert_authority;
    else if (f[0] == "@revoked") r.marker = KnownHostMarker::revoked;
    else return keys_fail(KeysErrc::invalid_encoding, "unknown known_hosts marker");
    if (f.size() < 2) return keys_fail(KeysErrc::invalid_encoding, "marker without an entry");
    t = f[1];
  }
  auto g = split_fields(t, 3);
  if (g.size() < 3) return keys_fail(KeysErrc::invalid_encoding, "known_hosts line needs hosts, a key type and a key");
  r.hosts = g[0];
  r.type = g[1];
  r.b64 = g[2];
  if (g.size() > 3) r.comment = g[3];
  for (unsigned char c : r.hosts)
    if (c < 0x20 || c == 0x7f) return keys_fail(KeysErrc::invalid_encoding, "control character in the host field");
  return r;
}

KeysResult<PublicKey> decode_key_text(std::string_view type, std::string_view b64) {
  auto blob = crypto::base64_decode(b64);
  if (!blob) return keys_fail(KeysErrc::invalid_encoding, "key is not valid base64");
  auto key = TRY(decode_public_key(*blob));
  if (key.algorithm() != type) return keys_fail(KeysErrc::invalid_encoding, "key type does not match the key");
  return key;
}

}  // namespace

KeysResult<std::optional<KnownHostsLine>> parse_known_hosts_line(std::string_view line) {
  auto raw = TRY(split_line(line));
  if (!raw) return std::nullopt;
  KnownHostsLine out;
  out.marker = raw->marker;
  auto hosts = TRY(parse_host_field(raw->hosts));
  out.hosts = std::move(hosts);
  auto key = TRY(decode_key_text(raw->type, raw->b64));
  out.key = std::move(key);
  out.comment.assign(raw->comment);
  return std::optional<KnownHostsLine>(std::move(out));
}

std::string format_known_hosts_line(const KnownHostsLine& line) {
  std::string out;
  if (line.marker != KnownHostMarker::none) {
    out += marker_text(line.marker);
    out += ' ';
  }
  out += line.hosts.text();
  out += ' ';
  out += format_public_key_line(line.key, line.comment);
  return out;
}

KeysResult<PublicKey> KnownHostsFile::Entry::key() const { return decode_key_text(key_type, key_base64); }

KnownHostsFile KnownHostsFile::parse(std::string_view text) {
  KnownHostsFile f;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto raw = split_line(line);
    if (!raw) {
      f.bad_.push_back({number, raw.error()});
      continue;
    }
    if (!*raw) continue;
    auto hosts = parse_host_field((*raw)->hosts);
    if (!hosts) {
      f.bad_.push_back({number, hosts.error()});
      continue;
    }
    Entry e;
    e.line_number = number;
    e.marker = (*raw)->marker;
    e.hosts = std::move(*hosts);
    e.key_type.assign((*raw)->type);
    e.key_base64.assign((*raw)->b64);
    e.comment.assign((*raw)->comment);
    f.entries_.push_back(std::move(e));
  }
  return f;
}

std::vector<const KnownHostsFile::Entry*> KnownHostsFile::find(std::string_view host) const {
  std::vector<const Entry*> out;
  for (const auto& e : entries_)
    if (e.hosts.matches(host)) out.push_back(&e);
  return out;
}

KnownHostsFile::Status KnownHostsFile::check(std::string_view host, const PublicKey& key) const {
  bool known = false, same_type = false, any = false;
  for (const Entry* e : find(host)) {
    if (e->marker == KnownHostMarker::cert_authority) continue;
    auto k = e->key();
    if (!k) continue;
    if (e->marker == KnownHostMarker::revoked) {
      if (*k == key) return Status::revoked;
      continue;
    }
    any = true;
    if (*k == key) known = true;
    else if (k->type == key.type) same_type = true;
  }
  if (known) return Status::known;
  if (same_type) return Status::changed;
  return any ? Status::other_type : Status::unknown;
}

}  // namespace korvane::keys
