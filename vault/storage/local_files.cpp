/*
 * Keeps a fixed set of state files and one journal per transfer in the vault directory, each
 * sealed under a tag made from its name. Reads, writes and removals first refuse a storage that
 * may not be used, then work under the device-local lock through hold; the _held helpers expect
 * that lock already taken. The workspace loader reads through the same calls, moves a damaged file
 * aside and starts again with no windows.
 */
#include "vault/storage/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "common/crypto/hash.h"
#include "vault/records/text_records.h"
#include "vault/sealed_files/sealed.h"

namespace korvane::vault::storage::local_files {
namespace fs = std::filesystem;
using K = VaultError::Kind;

namespace {
// Not "edits.json": the remote-edit saves are a plain JSON file of their own.
constexpr std::array<std::string_view, 5> kFixedNames = {"mux.json", "workspace.json", "tunnel-acks.json",
                                                         "approval-audit.json", "snippet-values.json"};

// Reading asks only that the storage is open; changing a file also needs a writer that is not
// outdated and the LOCK still held.
VaultResult<void> check_writable(Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  TRY(s.check_lock());
  return {};
}

// not_found, a regular file, or anything else.
enum class Kind { missing, regular, other, error };
// lstat does not follow links, so a symbolic link counts as other even when it points at a regular
// file.
Kind lookup(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? Kind::missing : Kind::error;
  return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}
}  // namespace

std::uint64_t name_tag(std::string_view name) {
  auto d = crypto::sha256(crypto::as_bytes(name));
  std::uint64_t v = 0;
  // Runs from d[7] down, so d[0] ends in the lowest byte: digest bytes 01 02 followed by six zeros
  // give 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<std::size_t>(i)];
  return v;
}

VaultResult<fs::path> path_for(const fs::path& dir, std::string_view name) {
  fs::path p;
  if (std::find(kFixedNames.begin(), kFixedNames.end(), name) != kFixedNames.end()) {
    p = dir / std::string(name);
  } else if (name.starts_with("transfers/") && name.ends_with(".jsonl") && name.size() == 10 + 36 + 6) {
    // The length test above fixes the layout: 10 characters of prefix, 36 of id and 6 of suffix,
    // 52 in all, so this slice cannot run past the name.
    auto id_text = name.substr(10, 36);
    auto id = RecordId::parse(id_text);
    // Only the id's own spelling passes: the name also feeds the seal's tag, so a second spelling
    // of one id would stand for a different file.
    if (!id || id->to_string() != id_text) return std::unexpected(VaultError::invalid("name"));
    auto sub = dir / "transfers";
    // Not followed: a link named "transfers" must not lead the journals
    // out of the vault directory.
    struct stat st {};
    if (::lstat(sub.c_str(), &st) != 0) {
      if (errno != ENOENT) return verr(K::storage_failed);
    } else if (!S_ISDIR(st.st_mode)) {
      return verr(K::storage_failed);
    }
    p = sub / (std::string(id_text) + ".jsonl");
  } else {
    return std::unexpected(VaultError::invalid("name"));
  }
  // Only something that is there and is no regular file is refused; a
  // failed look-up leaves the verdict to the read or write that follows.
  if (lookup(p) == Kind::other) return verr(K::storage_failed);
  return p;
}

namespace {
VaultResult<std::optional<crypto::Bytes>> read_held(Storage& s, const fs::path& dir, std::string_view name) {
  auto p = TRY(path_for(dir, name));
  auto k = lookup(p);
  if (k == Kind::missing) return std::optional<crypto::Bytes>{};
  if (k != Kind::regular) return verr(K::storage_failed);
  auto bytes = sealed_files::read_file(p, sealed_files::kStateFileLimit);
  if (!bytes) {
    // A file over the limit that starts with the seal's mark and has 2 or more in the byte at
    // index 8 is reported as too new instead of too large: a 3 there gives schema_too_new(3).
    // Nothing is unsealed for this.
    if (bytes.error().kind == K::input_too_large) {
      std::ifstream in(p, std::ios::binary);
      std::array<char, 16> head{};
      in.read(head.data(), head.size());
      if (in.gcount() >= 9 && std::equal(sealed_files::kSealedMagic.begin(), sealed_files::kSealedMagic.end(),
                                         reinterpret_cast<const std::uint8_t*>(head.data())) &&
          static_cast<std::uint8_t>(head[8]) >= 2)
        return std::unexpected(VaultError::schema_too_new(static_cast<std::uint8_t>(head[8])));
    }
    return std::unexpected(bytes.error());
  }
  // The name goes in twice, as the seal's tag and to open_blob, just as write_held put it in, so
  // both sides must use the same spelling.
  auto plain = TRY(sealed_files::open_sealed(s.keys(), sealed_files::kind_local, name_tag(name), *bytes));
  auto data = records::open_blob(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), name);
  if (!data) return verr(K::document_invalid);
  return std::optional<crypto::Bytes>(std::move(*data));
}
}  // namespace

VaultResult<std::optional<crypto::Bytes>> read(Storage& s, const fs::path& dir, std::string_view name) {
  if (s.closed()) return verr(K::storage_failed);
  return hold<std::optional<crypto::Bytes>>(s, [&] { return read_held(s, dir, name); });
}

VaultResult<std::optional<LocalBytes>> read_sealed_or_plain(Storage& s, const fs::path& dir, std::string_view name) {
  if (s.closed()) return verr(K::storage_failed);
  return hold<std::optional<LocalBytes>>(s, [&]() -> VaultResult<std::optional<LocalBytes>> {
    auto p = TRY(path_for(dir, name));
    auto k = lookup(p);
    if (k == Kind::missing) return std::optional<LocalBytes>{};
    if (k != Kind::regular) return verr(K::storage_failed);
    std::array<char, sealed_files::kSealedMagic.size()> head{};
    {
      std::ifstream in(p, std::ios::binary);
      if (!in) return verr(K::storage_failed);
      in.read(head.data(), head.size());
      // A file shorter than the mark fails the count and is taken as plain, an empty one included.
      const bool sealed = in.gcount() == std::streamsize(head.size()) &&
                          std::equal(head.begin(), head.end(), sealed_files::kSealedMagic.begin(),
                                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
      if (sealed) {
        // Calls read_held and not read, since the lock is already held here; it looks the path up
        // anew, so a file gone in the meantime gives none.
        auto opened = TRY(read_held(s, dir, name));
        if (!opened) return std::optional<LocalBytes>{};
        return std::optional<LocalBytes>(LocalBytes{std::move(*opened), false});
      }
    }
    auto bytes = TRY(sealed_files::read_file(p, sealed_files::kStateFileLimit));
    return std::optional<LocalBytes>(LocalBytes{std::move(bytes), true});
  });
}

namespace {
VaultResult<void> write_held(Storage& s, const fs::path& dir, std::string_view name, crypto::ByteView content) {
  auto p = TRY(path_for(dir, name));
  if (content.size() > kMaxContent) return verr(K::input_too_large);
  if (!p.has_parent_path() || !p.has_filename()) return verr(K::storage_failed);
  TRY(sealed_files::ensure_dir(p.parent_path()));
  fs::path tmp = p;
  tmp += ".tmp";
  auto k = lookup(tmp);
  if (k == Kind::error) return verr(K::storage_failed);
  // A temporary left by a broken write is removed first; unlink takes away a link itself, not its
  // target, and a directory in this place fails the write.
  if (k != Kind::missing && ::unlink(tmp.c_str()) != 0) return verr(K::storage_failed);
  auto body = records::local_file_body(name, content);
  if (!body) return verr(K::document_invalid);
  auto sealed = sealed_files::seal(s.keys(), sealed_files::kind_local, name_tag(name), crypto::as_bytes(*body));
  // Zeroed before the seal's result is looked at, so a failed seal leaves no plaintext body behind
  // either; content stays the caller's to wipe.
  secure_zero(body->data(), body->size());
  return sealed_files::write_file_atomic(p, TRY(std::move(sealed)));
}
}  // namespace

VaultResult<void> write(Storage& s, const fs::path& dir, std::string_view name, crypto::ByteView content) {
  TRY(check_writable(s));
  return hold<void>(s, [&] { return write_held(s, dir, name, content); });
}

VaultResult<void> remove(Storage& s, const fs::path& dir, std::string_view name) {
  TRY(check_writable(s));
  return hold<void>(s, [&]() -> VaultResult<void> {
    auto p = TRY(path_for(dir, name));
    if (::unlink(p.c_str()) != 0) {
      if (errno == ENOENT) return {};
      return verr(K::storage_failed);
    }
    // The removal is sure to last through a crash only once the directory is flushed, so a failed
    // flush is returned though the file is gone.
    return sealed_files::fsync_path(p.parent_path());
  });
}

}  // namespace korvane::vault::storage::local_files

namespace korvane::vault::storage::workspace_store {
namespace fs = std::filesystem;
using K = VaultError::Kind;

namespace {
class Reader : public records::LocalFileReader {
public:
  Reader(Storage& s, const fs::path& dir) : s_(s), dir_(dir) {}
  Expected<std::optional<Bytes>, VaultError> read(std::string_view name) override {
    return local_files::read(s_, dir_, name);
  }

private:
  Storage& s_;
  fs::path dir_;
};
}  // namespace

VaultResult<std::vector<records::WorkspaceWindow>> load(Storage& s, const fs::path& dir) {
  Reader reader(s, dir);
  auto r = records::workspace::load_workspace_file(reader);
  if (r) return r;
  auto k = r.error().kind;
  // Only these three kinds count as damage. Anything else, such as a newer format or a failed
  // read, is returned with the file left in place.
  if (k != K::authentication_failed && k != K::input_too_large && k != K::document_invalid) return r;
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  return local_files::hold<std::vector<records::WorkspaceWindow>>(s, [&]() -> VaultResult<std::vector<records::WorkspaceWindow>> {
    auto p = TRY(local_files::path_for(dir, "workspace.json"));
    // The fresh id keeps an earlier damaged copy from being overwritten by this rename.
    auto aside = p.parent_path() / ("workspace.json.damaged-" + RecordId::make().to_string());
    if (::rename(p.c_str(), aside.c_str()) != 0) return verr(K::storage_failed);
    TRY(sealed_files::fsync_path(p.parent_path()));
    return std::vector<records::WorkspaceWindow>{};
  });
}

}  // namespace korvane::vault::storage::workspace_store
