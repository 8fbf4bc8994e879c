#include "core/hostbook/trust/known_hosts_preview.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "common/text.h"
#include "keys/known_hosts_io.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

using trust::KnownHostEntry;
using vault::records::KnownHostMarker;

constexpr std::size_t kMaxComment = 256;
// Marks an index into the stored entries met, beside those into the new ones.
constexpr std::size_t kStoredBit = std::size_t(1) << 63;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `each(number, line)` for every line, blank ones too; a carriage
// return before the line feed goes with it.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(number, line);
  }
}

// Nothing for a comment with a control character; else the first 256 characters.
std::optional<std::string> cut_comment(std::string_view c) {
  std::size_t pos = 0, count = 0, cut = c.size();
  while (pos < c.size()) {
    const std::size_t at = pos;
    const auto cp = text::decode_utf8(c, pos);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return std::nullopt;
    if (count++ == kMaxComment && cut == c.size()) cut = at;
  }
  return std::string(c.substr(0, cut));
}

struct EntryHash {
  std::size_t operator()(const KnownHostEntry& e) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(e.public_key.data()), e.public_key.size()));
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(e.key_type));
    mix(std::size_t(e.marker));
    for (const auto& p : e.host_patterns) mix(std::hash<std::string_view>{}(p));
    return h;
  }
};

std::string joined(const std::vector<std::string>& patterns) {
  std::string out;
  for (const auto& p : patterns) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace

KnownHostRow row_of(const KnownHostEntry& e) {
  return {joined(e.host_patterns), e.key_type, fingerprint(e.public_key), e.marker};
}

ReadLine read_line(std::string_view line) {
  ReadLine out;
  const auto t = trim_blanks(line);
  if (t.empty() || t.front() == '#') {
    out.skipped = true;
    return out;
  }
  auto parsed = keys::parse_known_hosts_line(t);
  if (!parsed || !*parsed) return out;
  auto entry = keys::known_hosts_io::entry_to_record(**parsed);
  if (!entry || !vault::known_hosts::valid_patterns(entry->host_patterns)) return out;
  std::optional<std::string> comment;
  if (!(*parsed)->comment.empty()) {
    comment = cut_comment((*parsed)->comment);
    if (!comment) return out;
  }
  out.line.entry = {std::move(entry->host_patterns), KnownHostMarker(std::uint8_t(entry->marker)),
                    std::move(entry->key_type), std::move(entry->public_key)};
  out.line.comment = std::move(comment);
  if (!vault::known_hosts::validate_record(vault::known_hosts::record_of(out.line.entry))) return out;
  out.ok = true;
  return out;
}

Preview preview_add(std::string_view text, const std::vector<KnownHostEntry>& stored_entries) {
  std::vector<const KnownHostEntry*> stored;
  stored.reserve(stored_entries.size());
  for (const auto& e : stored_entries) stored.push_back(&e);
  std::sort(stored.begin(), stored.end(), [](const auto* a, const auto* b) { return *a < *b; });
  const auto is_stored = [&](const KnownHostEntry& e) {
    auto it = std::lower_bound(stored.begin(), stored.end(), &e, [](const auto* a, const auto* b) { return *a < *b; });
    return it != stored.end() && **it == e;
  };

  AddPreview out;
  // The entries met so far, kept once: the new ones in `entries`, the stored
  // ones here.
  std::vector<KnownHostEntry> stored_seen;
  struct Seen {
    const AddPreview* out;
    const std::vector<KnownHostEntry>* stored_seen;
    const KnownHostEntry& at(std::size_t i) const {
      return i & kStoredBit ? (*stored_seen)[i & ~kStoredBit] : out->entries[i].entry;
    }
  } seen_at{&out, &stored_seen};
  const auto hash = [&](std::size_t i) { return EntryHash{}(seen_at.at(i)); };
  const auto eq = [&](std::size_t a, std::size_t b) { return seen_at.at(a) == seen_at.at(b); };
  std::unordered_set<std::size_t, decltype(hash), decltype(eq)> seen(64, hash, eq);
  // Each candidate is looked up as the last new entry, and dropped again when met before.
  for_each_line(text, [&](std::uint64_t number, std::string_view line) {
    auto r = read_line(line);
    if (r.skipped) return;
    if (!r.ok) {
      out.unreadable.push_back(number);
      if (trim_blanks(line).starts_with("@revoked")) out.unreadable_revoked.push_back(number);
      return;
    }
    out.entries.push_back(std::move(r.line));
    const std::size_t probe = out.entries.size() - 1;
    if (seen.contains(probe)) {
      out.entries.pop_back();
      return;
    }
    const auto& e = out.entries.back().entry;
    if (is_stored(e)) {
      if (out.stored_total++ < kPreviewRows) out.stored.push_back(row_of(e));
      stored_seen.push_back(std::move(out.entries.back().entry));
      out.entries.pop_back();
      seen.insert((stored_seen.size() - 1) | kStoredBit);
      return;
    }
    if (out.fresh_total++ < kPreviewRows) out.fresh.push_back(row_of(e));
    seen.insert(probe);
  });
  return out;
}

std::optional<std::string> single_host(const KnownHostLine& line) {
  if (line.entry.marker != KnownHostMarker::none || line.entry.host_patterns.size() != 1) return std::nullopt;
  const auto& p = line.entry.host_patterns.front();
  if (p.empty() || p.find_first_of("!*?|,") != std::string::npos) return std::nullopt;
  return p;
}

Preview preview_replace(std::string_view text, const std::vector<vault::records::KnownRecord>& stored,
                        const trust::Matcher& matches) {
  std::vector<KnownHostLine> lines;
  bool unreadable = false;
  for_each_line(text, [&](std::uint64_t, std::string_view line) {
    auto r = read_line(line);
    if (r.skipped) return;
    if (!r.ok) unreadable = true;
    else lines.push_back(std::move(r.line));
  });
  if (unreadable || lines.empty()) return std::string(kInvalidLines);
  if (lines.size() != 1) return std::string(kOneHost);
  auto host = single_host(lines.front());
  if (!host) return std::string(kOneHost);
  ReplacePreview out;
  out.host = *host;
  out.line = std::move(lines.front());
  out.caption = out.line.entry.key_type;
  if (out.line.comment) out.caption += " " + *out.line.comment;
  out.fingerprint = fingerprint(out.line.entry.public_key);
  for (const auto& r : stored) {
    if (r.marker != KnownHostMarker::none || r.key_type != out.line.entry.key_type) continue;
    auto m = matches(r.host_patterns, out.host);
    if (m && *m) out.previous.push_back(row_of(vault::known_hosts::entry_of(r)));
  }
  return out;
}

}  // namespace korvane::core::hostbook::known_hosts
