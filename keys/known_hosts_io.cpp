#include "keys/known_hosts_io.h"

#include <algorithm>

#include "common/crypto/base64.h"

namespace korvane::keys {

namespace {

std::unexpected<KeysError> host_store(std::string what) { return keys_fail(KeysErrc::host_store, std::move(what)); }

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  return out;
}

bool has_control(std::string_view s) {
  // U+0000..U+001F, U+007F..U+009F (the latter as UTF-8 C2 80..C2 9F).
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

bool has_space_or_control(std::string_view s) {
  if (has_control(s)) return true;
  return s.find(' ') != std::string_view::npos;
}

}  // namespace

namespace known_hosts_io {

KeysResult<KnownEntry> entry_to_record(const KnownHostsLine& line) {
  KnownEntry e;
  std::string field = line.hosts.text();
  if (field.empty()) return host_store("empty host field");
  std::size_t start = 0;
  while (true) {
    auto comma = field.find(',', start);
    e.host_patterns.push_back(field.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  e.marker = line.marker;
  e.key_type.assign(line.key.algorithm());
  if (e.key_type.empty()) return host_store("key cannot be encoded");
  e.public_key = encode_public_key(line.key);
  return e;
}

KeysResult<KnownHostsLine> record_to_entry(const KnownEntry& entry) {
  auto key = decode_public_key(entry.public_key);
  if (!key) return host_store("stored key does not decode: " + key.error().message);
  if (key->algorithm() != entry.key_type) return host_store("stored key type does not match the key");
  std::string text;
  if (entry.marker != KnownHostMarker::none) {
    text += marker_text(entry.marker);
    text += ' ';
  }
  text += join(entry.host_patterns);
  text += ' ';
  text += format_public_key_line(*key);
  auto parsed = parse_known_hosts_line(text);
  if (!parsed || !*parsed) return host_store("stored record is not a valid known_hosts line");
  return std::move(**parsed);
}

Result<std::string> export_text(const std::vector<ExportRecord>& records) {
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const auto& r : records) {
    // Synced data must not be able to add lines of its own to the file.
    for (const auto& p : r.entry.host_patterns)
      if (has_space_or_control(p)) return fail_core(ErrorCode::vault_corrupt);
    auto line = record_to_entry(r.entry);
    if (!line) return fail_core(ErrorCode::local_io);
    line->comment.clear();
    std::string text = format_known_hosts_line(*line);
    if (r.comment) {
      if (has_control(*r.comment)) return fail_core(ErrorCode::vault_corrupt);
      text += ' ';
      text += *r.comment;
    }
    text += '\n';
    lines.push_back(std::move(text));
  }
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

}  // namespace known_hosts_io

namespace trust {

KeysResult<bool> record_matches_host(const std::vector<std::string>& patterns, std::string_view host) {
  auto field = TRY(parse_host_field(join(patterns)));
  return field.matches(host);
}

}  // namespace trust

}  // namespace korvane::keys
