#include "core/hostbook/export_job.h"

#include "common/crypto/base64.h"
#include "common/text.h"
#include "core/hostbook/export_task.h"
#include "keys/known_hosts.h"
#include "keys/known_hosts_io.h"
#include "keys/public_key.h"
#include "keys/private_key.h"
#include "vault/exchange/portable_export.h"
#include "vault/known_hosts/known_host_export.h"
#include "vault/ops/config_file.h"
#include "vault/doc/snapshot.h"
#include "vault/ops/json_export.h"
#include "vault/ops/config_input.h"
#include "vault/ops/identity_export.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/local_files.h"

namespace korvane::core::hostbook::export_job {
namespace {
namespace fs = std::filesystem;
namespace ce = vault::ops::config_export;
using K = vault::VaultError::Kind;
using export_folder::ExportFiles;


SecretBytes bytes_of(std::string_view s) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// A later name replaces an earlier one; the replaced bytes are zeroed.
void put(ExportFiles& files, const std::string& name, SecretBytes bytes) {
  auto [it, added] = files.try_emplace(name);
  it->second = std::move(bytes);
}

// The file as ssh reads it, its lines sorted; a stored record that no longer
// reads as a key line, or whose text (synced from another device) would add
// lines of its own, refuses the export rather than writing them.
vault::VaultResult<std::string> known_hosts_text(const std::vector<vault::known_hosts::ExportRow>& rows) {
  namespace kl = ::korvane::keys;
  std::vector<kl::known_hosts_io::ExportRecord> records;
  records.reserve(rows.size());
  for (const auto& r : rows) {
    using M = vault::records::KnownHostMarker;
    const auto marker = r.marker == M::cert_authority ? kl::KnownHostMarker::cert_authority
                        : r.marker == M::revoked      ? kl::KnownHostMarker::revoked
                                                      : kl::KnownHostMarker::none;
    records.push_back({{r.host_patterns, marker, r.key_type, r.public_key}, r.comment});
  }
  auto text = kl::known_hosts_io::export_text(records);
  if (!text) return vault::verr(K::document_invalid);
  return std::move(*text);
}

}  // namespace

vault::VaultResult<SecretString> key_file_text(ByteView stored_key, std::string_view passphrase) {
  auto key = ::korvane::keys::decode_private_key(stored_key);
  if (!key) return vault::verr(K::document_invalid);
  auto text = ::korvane::keys::encode_openssh_private(*key, passphrase);
  if (!text) return vault::verr(K::authentication_failed);
  return std::move(*text);
}

vault::VaultResult<SecretString> key_file_text(ByteView public_key, std::uint8_t flags, ByteView key_handle,
                                               std::string_view passphrase) {
  if (key_handle.empty() || key_handle.size() > 1023) return vault::verr(K::document_invalid);
  auto key = ::korvane::keys::security_key_private_key(public_key, flags, key_handle);
  if (!key) return vault::verr(K::document_invalid);
  auto text = ::korvane::keys::encode_openssh_private(*key, passphrase);
  if (!text) return vault::verr(K::authentication_failed);
  return std::move(*text);
}

vault::VaultResult<ExportFiles> collect_files(const vault::storage::Storage& s, const Input& in) {
  const bool secrets = in.secret_mode != SecretMode::withheld;
  std::string_view passphrase;
  if (in.secret_mode == SecretMode::passphrase) {
    if (!in.passphrase || in.passphrase->empty() || !text::is_valid_utf8(in.passphrase->view()))
      return std::unexpected(vault::VaultError::invalid("passphrase"));
    passphrase = in.passphrase->view();
  }
  ExportFiles files;
  auto identities = TRY(ce::export_identity_files(s));

  // One text per software key, shared by its key file and its JSON copy.
  vault::exchange::PrivateKeyTexts texts;
  if (secrets && (in.key_files || in.json_file)) {
    for (const auto& [id, entry] : identities.entries) {
      if (entry.kind != ce::IdentityEntry::Kind::software) continue;
      auto stored = TRY(vault::software_keys::open_private_key(s, id));
      auto text = TRY(key_file_text(stored.span(), passphrase));
      texts.emplace(id, std::move(text));
    }
  }
  // A security key's file holds its handle; the JSON copy carries the handle itself.
  vault::exchange::PrivateKeyTexts handle_files;
  if (secrets && in.key_files) {
    for (const auto& [id, entry] : identities.entries) {
      if (entry.kind != ce::IdentityEntry::Kind::security_key) continue;
      auto material = TRY(vault::security_keys::open_security_key(s, id));
      if (!material) return vault::verr(K::document_invalid);
      const auto& m = *material;
      auto text = TRY(key_file_text(ByteView(m.public_key.data(), m.public_key.size()), m.flags,
                                    m.key_handle.span(), passphrase));
      handle_files.emplace(id, std::move(text));
    }
  }
  if (in.json_file) {
    const auto mode = secrets ? vault::exchange::Secrets::included : vault::exchange::Secrets::omitted;
    auto doc = TRY(vault::exchange::write(s, vault::exchange::now_ms(), mode, secrets ? &texts : nullptr));
    put(files, std::string(vault::exchange::kFileName), bytes_of(doc.view()));
  }
  if (in.key_files) {
    for (const auto& [id, entry] : identities.entries) {
      auto t = texts.find(id);
      if (t != texts.end()) put(files, entry.path, bytes_of(t->second.view()));
      if (auto h = handle_files.find(id); h != handle_files.end()) put(files, entry.path, bytes_of(h->second.view()));
    }
    for (auto& [name, text] : identities.files) put(files, name, bytes_of(text));
  }
  if (in.ssh_config) {
    auto config_in = TRY(ce::config_input(s));
    put(files, "ssh_config", bytes_of(TRY(ce::write_config(config_in))));
  }
  if (in.known_hosts) {
    auto rows = TRY(vault::known_hosts::export_rows(s));
    put(files, "known_hosts", bytes_of(TRY(known_hosts_text(rows))));
  }
  auto snap = TRY(vault::doc::snapshot(s.vdoc(), vault::exchange::normaliser()));
  if (auto report = TRY(vault::ops::json_export::preview_text(snap)))
    put(files, std::string(vault::exchange::kReportName), bytes_of(*report));
  return files;
}

namespace {
// The device's audit read as its one writer keeps it (sealed, or still in the
// clear from an older version); one that cannot be read is left out.
void add_approval_log(vault::storage::Storage& s, const Input& in, export_folder::ExportFiles& files) {
  if (!in.json_file || !in.approval_log) return;
  auto audit = vault::storage::local_files::read_sealed_or_plain(s, s.dir(), file_name(MuxFile::approval_audit));
  if (!audit || !*audit) return;
  const auto& bytes = (*audit)->bytes;
  if (auto log = in.approval_log(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    put(files, "approval-log.json", bytes_of(*log));
}
}  // namespace

asio::awaitable<Result<Outcome>> run(HostBook& book, fs::path destination, Input in) {
  if (!in.any()) co_return fail(CodedError::core(ErrorCode::invalid_input));
  ExportSteps<Input, ExportFiles, Outcome> steps;
  steps.build = [](vault::storage::Storage& s, const Input& input, std::uint32_t) {
    auto files = collect_files(s, input);
    if (files) add_approval_log(s, input, *files);
    return files;
  };
  const bool keys_folder = in.key_files;
  steps.write = [keys_folder](ExportFiles& files, const fs::path& dir) -> Result<Outcome> {
    Outcome out;
    for (const auto& [name, bytes] : files) out.files.push_back(name);
    out.report = files.contains(std::string(vault::exchange::kReportName));
    auto written = export_folder::write_folder(dir, files, keys_folder);
    if (!written) return fail(export_folder::to_coded(written.error()));
    out.folder = std::move(*written);
    return out;
  };
  ExportRequest<Input> request{std::move(destination), std::move(in), 1};
  auto out = co_await export_task(book, std::move(request), std::move(steps));
  co_return out;
}

}  // namespace korvane::core::hostbook::export_job
