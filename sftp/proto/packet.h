#pragma once
// SFTP version 3 messages (draft-ietf-secsh-filexfer-02) with the OpenSSH
// extensions: numbers, the attribute record and the entries of a NAME reply.
// Every field passes through the one SSH wire reader and writer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/wire.h"

namespace korvane::sftp::proto {

enum class Type : std::uint8_t {
  init = 1,
  version = 2,
  open = 3,
  close = 4,
  read = 5,
  write = 6,
  lstat = 7,
  fstat = 8,
  setstat = 9,
  fsetstat = 10,
  opendir = 11,
  readdir = 12,
  remove = 13,
  mkdir = 14,
  rmdir = 15,
  realpath = 16,
  stat = 17,
  rename = 18,
  readlink = 19,
  symlink = 20,
  status = 101,
  handle = 102,
  data = 103,
  name = 104,
  attrs = 105,
  extended = 200,
  extended_reply = 201,
};

// SSH_FX_* status codes.
enum Status : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// SSH_FXF_* open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclude = 0x20;

// File type bits of the permissions attribute.
inline constexpr std::uint32_t kTypeMask = 0xF000;
inline constexpr std::uint32_t kTypeDirectory = 0x4000;
inline constexpr std::uint32_t kTypeFile = 0x8000;
inline constexpr std::uint32_t kTypeSymlink = 0xA000;

// The ATTRS record. uid and gid travel together, and so do atime and mtime:
// a pair is sent only when both halves are present.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
  std::vector<std::pair<std::string, std::string>> extended;

  // The type bits, 0 when no permissions were sent.
  std::uint32_t type() const { return permissions ? (*permissions & kTypeMask) : 0; }
  bool is_file() const { return permissions && type() == kTypeFile; }
  bool is_directory() const { return permissions && type() == kTypeDirectory; }
  bool is_symlink() const { return permissions && type() == kTypeSymlink; }
  bool operator==(const Attrs&) const = default;
};

void encode_attrs(wire::Writer& w, const Attrs& a);
// false on a short or malformed record.
bool decode_attrs(wire::Reader& r, Attrs& out);

struct NameEntry {
  std::string name;
  std::string longname;
  Attrs attrs;
};

// The entries of a NAME reply body (count, then name, longname, attrs each).
bool decode_names(wire::Reader& r, std::vector<NameEntry>& out);

}  // namespace korvane::sftp::proto
