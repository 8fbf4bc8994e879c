/*
 * Turns a sync path value into its relative file path and back. fmt writes one of four forms, for
 * metadata, a device, a log entry or a snapshot; classify takes the text apart by prefix and fixed
 * widths and answers invalid("path") when no form fits. Numbers are zero-padded, so the names in
 * one device's log sort by generation and then by sequence. The two functions must change
 * together, or classify will refuse what fmt writes.
 */
#include "vault/sync_paths/sync_path.h"

#include <cstdio>

namespace korvane::vault::sync_paths {
namespace {
bool lower_hex(std::string_view s, std::size_t width) {
  if (s.size() != width) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
// Expects digits that lower_hex has accepted, at most 16 of them, which is what 64 bits hold: 1f
// gives 1 * 16 + 15 = 31.
std::uint64_t hex_value(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return v;
}
std::optional<RecordId> canonical_id(std::string_view s) {
  auto id = RecordId::parse(s);
  if (!id || id->to_string() != s) return std::nullopt;
  return id;
}
std::unexpected<VaultError> bad() { return std::unexpected(VaultError::invalid("path")); }
}  // namespace

std::string SyncPath::fmt() const {
  char buf[128];
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Meta>) {
          return "meta.json";
        } else if constexpr (std::is_same_v<T, Device>) {
          return "devices/" + v.device_id.to_string() + ".json";
        } else if constexpr (std::is_same_v<T, LogEntry>) {
          // Generation 2 and sequence 31 give /g00000002-000000000000001f.bin.
          std::snprintf(buf, sizeof buf, "/g%08x-%016llx.bin", v.generation,
                        static_cast<unsigned long long>(v.sequence));
          return "log/" + v.device_id.to_string() + buf;
        } else {
          // The time is decimal, unlike the hex generation. classify wants exactly 13 digits, so
          // time_ms must not exceed 9999999999999.
          std::snprintf(buf, sizeof buf, "snapshots/g%08x-%013llu-", v.generation,
                        static_cast<unsigned long long>(v.time_ms));
          return buf + v.device_id.to_string() + ".bin";
        }
      },
      value);
}

VaultResult<SyncPath> classify(std::string_view p) {
  if (p == "meta.json") return SyncPath{SyncPath::Meta{}};
  // 49 is 8 for the folder, 36 for the id and 5 for the ending.
  if (p.size() == 49 && p.starts_with("devices/") && p.ends_with(".json")) {
    auto id = canonical_id(p.substr(8, 36));
    if (!id) return bad();
    return SyncPath{SyncPath::Device{*id}};
  }
  if (p.starts_with("log/")) {
    auto rest = p.substr(4);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return bad();
    auto id = RecordId::parse(rest.substr(0, slash));
    auto name = rest.substr(slash + 1);
    if (!id || !name.starts_with("g") || !name.ends_with(".bin") || name.size() < 5) return bad();
    // Drops the g and .bin, five characters in all. A further slash would end up in one of the two
    // numbers and fail lower_hex.
    auto mid = name.substr(1, name.size() - 5);
    auto dash = mid.find('-');
    if (dash == std::string_view::npos) return bad();
    auto gen = mid.substr(0, dash), seq = mid.substr(dash + 1);
    if (!lower_hex(gen, 8) || !lower_hex(seq, 16)) return bad();
    return SyncPath{SyncPath::LogEntry{*id, static_cast<std::uint32_t>(hex_value(gen)), hex_value(seq)}};
  }
  if (p.starts_with("snapshots/g") && p.ends_with(".bin") && p.size() >= 15) {
    // The prefix takes 11 characters and the ending 4, hence 15.
    auto mid = p.substr(11, p.size() - 15);
    auto d1 = mid.find('-');
    if (d1 == std::string_view::npos) return bad();
    auto d2 = mid.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return bad();
    // Just the first two dashes separate fields; the id has dashes of its own and is the whole
    // rest.
    auto gen = mid.substr(0, d1), time = mid.substr(d1 + 1, d2 - d1 - 1), dev = mid.substr(d2 + 1);
    if (!lower_hex(gen, 8) || time.size() != 13) return bad();
    std::uint64_t t = 0;
    for (char c : time) {
      if (c < '0' || c > '9') return bad();
      t = t * 10 + static_cast<std::uint64_t>(c - '0');  // 13 digits always fit
    }
    auto id = RecordId::parse(dev);
    if (!id) return bad();
    return SyncPath{SyncPath::Snapshot{static_cast<std::uint32_t>(hex_value(gen)), t, *id}};
  }
  return bad();
}
}  // namespace korvane::vault::sync_paths
