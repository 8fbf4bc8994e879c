/*
 * Turns attribute records and NAME entries into wire fields and back. A flags word leads each
 * record and tells which fields follow, so encode_attrs and decode_attrs must keep the same field
 * order. decode_names calls decode_attrs for each entry on one shared reader, so one bad record
 * fails the whole list.
 */
#include "sftp/proto/packet.h"

namespace korvane::sftp::proto {
namespace {
constexpr std::uint32_t kHasSize = 0x1;
constexpr std::uint32_t kHasUidGid = 0x2;
constexpr std::uint32_t kHasPermissions = 0x4;
constexpr std::uint32_t kHasTimes = 0x8;
constexpr std::uint32_t kHasExtended = 0x80000000u;
// Far more than any server sends; a bigger count is a broken record.
constexpr std::uint32_t kMaxExtendedPairs = 1024;
}  // namespace

void encode_attrs(wire::Writer& w, const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kHasSize;
  if (a.uid && a.gid) flags |= kHasUidGid;
  if (a.permissions) flags |= kHasPermissions;
  if (a.atime && a.mtime) flags |= kHasTimes;
  if (!a.extended.empty()) flags |= kHasExtended;
  w.u32(flags);
  if (flags & kHasSize) w.u64(*a.size);
  if (flags & kHasUidGid) w.u32(*a.uid).u32(*a.gid);
  if (flags & kHasPermissions) w.u32(*a.permissions);
  if (flags & kHasTimes) w.u32(*a.atime).u32(*a.mtime);
  if (flags & kHasExtended) {
    w.u32(std::uint32_t(a.extended.size()));
    for (const auto& [k, v] : a.extended) w.string(k).string(v);
  }
}

bool decode_attrs(wire::Reader& r, Attrs& out) {
  // Clears what a reused record held, so fields without a flag come out empty.
  out = Attrs{};
  const std::uint32_t flags = r.u32();
  if (flags & kHasSize) out.size = r.u64();
  if (flags & kHasUidGid) {
    out.uid = r.u32();
    out.gid = r.u32();
  }
  if (flags & kHasPermissions) out.permissions = r.u32();
  if (flags & kHasTimes) {
    out.atime = r.u32();
    out.mtime = r.u32();
  }
  if (flags & kHasExtended) {
    const std::uint32_t n = r.u32();
    // Refused before the loop, so a huge count adds no pairs.
    if (n > kMaxExtendedPairs) return false;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
      std::string k(r.text());
      std::string v(r.text());
      out.extended.emplace_back(std::move(k), std::move(v));
    }
  }
  return r.ok();
}

bool decode_names(wire::Reader& r, std::vector<NameEntry>& out) {
  out.clear();
  const std::uint32_t n = r.u32();
  if (!r.ok()) return false;
  // Each entry takes at least 12 bytes: a cheap bound before reserving.
  if (std::uint64_t(n) * 12 > r.remaining()) return false;
  // The 12 bytes are two empty strings of 4 each and a flags word of 4. The product is 64-bit
  // because a count of 0x40000000 times 12 would wrap to 0 in 32 bits and pass.
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    NameEntry e;
    e.name = std::string(r.text());
    e.longname = std::string(r.text());
    if (!decode_attrs(r, e.attrs)) return false;
    out.push_back(std::move(e));
  }
  return r.ok();
}

}  // namespace korvane::sftp::proto
