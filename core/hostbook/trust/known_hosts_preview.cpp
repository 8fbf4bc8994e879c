/*
 * Turns known_hosts text into a preview and writes nothing. Each line goes through read_line,
 * which gives a checked entry, a skip or a refusal. preview_add sorts the results into new, stored
 * and unreadable ones and drops repeats by digest; preview_replace accepts exactly one readable
 * line for one plain host and lists the unmarked stored keys of the same type that match it.
 * addable then holds an add preview against the store's limit, so it needs `held` filled in, which
 * preview_add leaves at zero.
 */
#include "core/hostbook/trust/known_hosts_preview.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/crypto/hash.h"
#include "common/text.h"
#include "keys/known_hosts_io.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

using trust::KnownHostEntry;
using vault::records::KnownHostMarker;

constexpr std::size_t kMaxComment = 256;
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
  // A final line feed opens no further line, while an empty line in between still takes a number:
  // "a\r\n\nb\n" gives 1 "a", 2 "" and 3 "b".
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
  // The scan runs on past the cut, so a control character or bad UTF-8 after character 256 still
  // refuses the comment. `cut` is the byte offset where character 257 starts, so no multi-byte
  // character is split.
  while (pos < c.size()) {
    const std::size_t at = pos;
    const auto cp = text::decode_utf8(c, pos);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return std::nullopt;
    if (count++ == kMaxComment && cut == c.size()) cut = at;
  }
  return std::string(c.substr(0, cut));
}

// An entry's identity: a SHA-256 digest over its parts, each with its length
// in front, cut to 128 bits. Equal entries give equal digests; unequal ones
// that collide cannot be made on purpose, so a crafted line cannot pass for
// a revocation met earlier and vanish from the preview.
using Digest = std::array<std::uint8_t, 16>;

// The length, four bytes with the high one first, keeps the borders between parts: without it the
// patterns "ab", "c" and "a", "bc" would give the same bytes.
void put_part(std::string& buf, std::string_view part) {
  const auto n = std::uint32_t(part.size());
  for (int i = 3; i >= 0; --i) buf.push_back(char(n >> (8 * i)));
  buf.append(part);
}

// `buf` is scratch space, cleared here and passed in again for the next entry to reuse its memory.
// Patterns are hashed in their given order, so the same names in another order give another
// digest.
Digest digest_of(const KnownHostEntry& e, std::string& buf) {
  buf.clear();
  buf.push_back(char(e.marker));
  put_part(buf, e.key_type);
  put_part(buf, std::string_view(reinterpret_cast<const char*>(e.public_key.data()), e.public_key.size()));
  for (const auto& p : e.host_patterns) put_part(buf, p);
  const auto full = crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size()));
  Digest d;
  std::copy_n(full.begin(), d.size(), d.begin());
  return d;
}

// The digests met so far, open addressing in one array: about 24 bytes an
// entry where keeping the entries themselves took ten times that.
class DigestSet {
public:
  // True when `d` was not met before (it is now).
  bool insert(const Digest& d) {
    if (d == Digest{}) return !std::exchange(has_zero_, true);  // the empty slot's value
    // Keeps a quarter of the slots empty, so a probe in place comes to an end: 1024 slots take 768
    // digests and the next insert doubles them. The first insert grows from nothing, before place
    // derives its mask.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    if (!place(slots_, d)) return false;
    ++used_;
    return true;
  }

private:
  // The bytes of a SHA-256 digest are already evenly spread, so the first eight serve as the hash.
  // The mask needs a power-of-two slot count, which grow keeps.
  static std::size_t start(const Digest& d, std::size_t mask) {
    std::uint64_t h = 0;
    for (int i = 0; i < 8; ++i) h = (h << 8) | d[std::size_t(i)];
    return std::size_t(h) & mask;
  }
  // False when it is there already.
  static bool place(std::vector<Digest>& slots, const Digest& d) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = start(d, mask);; i = (i + 1) & mask) {
      if (slots[i] == d) return false;
      if (slots[i] == Digest{}) {
        slots[i] = d;
        return true;
      }
    }
  }
  void grow() {
    std::vector<Digest> bigger(slots_.empty() ? 1024 : slots_.size() * 2);
    for (const auto& d : slots_)
      if (d != Digest{}) place(bigger, d);
    slots_.swap(bigger);
  }
  std::vector<Digest> slots_;
  std::size_t used_ = 0;
  bool has_zero_ = false;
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
  // With neither flag set, the result stands for an unreadable line; the later early returns rely
  // on this too.
  if (!parsed || !*parsed) return out;
  auto entry = keys::known_hosts_io::entry_to_record(**parsed);
  if (!entry || !vault::known_hosts::valid_patterns(entry->host_patterns)) return out;
  std::optional<std::string> comment;
  if (!(*parsed)->comment.empty()) {
    comment = cut_comment((*parsed)->comment);
    if (!comment) return out;
  }
  // The cast carries the marker over by number, so both sides must number their markers alike.
  out.line.entry = {std::move(entry->host_patterns), KnownHostMarker(std::uint8_t(entry->marker)),
                    std::move(entry->key_type), std::move(entry->public_key)};
  out.line.comment = std::move(comment);
  if (!vault::known_hosts::validate_record(vault::known_hosts::record_of(out.line.entry))) return out;
  out.ok = true;
  return out;
}

Preview preview_add(std::string_view text, const std::vector<KnownHostEntry>& stored_entries) {
  // Sorts pointers to spare copies of the entries; they point into stored_entries and serve only
  // during this call.
  std::vector<const KnownHostEntry*> stored;
  stored.reserve(stored_entries.size());
  for (const auto& e : stored_entries) stored.push_back(&e);
  std::sort(stored.begin(), stored.end(), [](const auto* a, const auto* b) { return *a < *b; });
  const auto is_stored = [&](const KnownHostEntry& e) {
    auto it = std::lower_bound(stored.begin(), stored.end(), &e, [](const auto* a, const auto* b) { return *a < *b; });
    return it != stored.end() && **it == e;
  };

  AddPreview out;
  // Every entry met, stored or new, by digest: the first line of an entry decides.
  DigestSet seen;
  std::string buf;
  for_each_line(text, [&](std::uint64_t number, std::string_view line) {
    auto r = read_line(line);
    if (r.skipped) return;
    if (!r.ok) {
      out.unreadable.push_back(number);
      if (trim_blanks(line).starts_with("@revoked")) out.unreadable_revoked.push_back(number);
      return;
    }
    const auto& e = r.line.entry;
    // Comes before the stored test, so a repeated line counts once in either total.
    if (!seen.insert(digest_of(e, buf))) return;
    if (is_stored(e)) {
      if (out.stored_total++ < kPreviewRows) out.stored.push_back(row_of(e));
      return;
    }
    if (out.fresh_total++ < kPreviewRows) out.fresh.push_back(row_of(e));
    // `e` refers into r.line, so this move must stay after the last use of `e`.
    if (out.entries.size() < kKeptEntries) out.entries.push_back(std::move(r.line));
  });
  return out;
}

Result<void> addable(const AddPreview& p) {
  using K = vault::VaultError::Kind;
  // Reaching the limit exactly is allowed: with two places left, two new entries pass and three
  // are refused.
  if (p.entries.size() < p.fresh_total || p.held + p.fresh_total > trust::kMaxKnownHosts)
    return fail(CodedError::from_vault(vault::VaultError::of(K::input_too_large))
                    .with_detail("limit", std::to_string(trust::kMaxKnownHosts))
                    .with_detail("new", std::to_string(p.fresh_total))
                    .with_detail("held", std::to_string(p.held)));
  return {};
}

std::optional<std::string> single_host(const KnownHostLine& line) {
  if (line.entry.marker != KnownHostMarker::none || line.entry.host_patterns.size() != 1) return std::nullopt;
  const auto& p = line.entry.host_patterns.front();
  // Brackets and colons are allowed, so "[db.lan]:2222" counts as one host.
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
  // An unreadable line outranks the count: one beside two good lines gives kInvalidLines. Repeats
  // are not merged here, so the same line twice gives kOneHost.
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
    // A record whose patterns the matcher cannot read is left out of the list; the preview itself
    // goes on.
    auto m = matches(r.host_patterns, out.host);
    if (m && *m) out.previous.push_back(row_of(vault::known_hosts::entry_of(r)));
  }
  return out;
}

}  // namespace korvane::core::hostbook::known_hosts
