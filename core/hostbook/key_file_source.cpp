/*
 * Turns the text of a chosen file into a KeySource and later writes that source to the vault.
 * Analysis reduces the text to its one line, parses it, then takes the certificate branch or the
 * plain key branch, each of which also looks up the vault keys with the same public key. The
 * result carries the line itself, so the write step works from the KeySource and does not read the
 * file again. For a plain key, that step looks up the matches once more and refuses when they
 * differ from those in the source. The coroutine forms run the same synchronous functions through
 * the book's with_vault.
 */
#include "core/hostbook/key_file_source.h"

#include <algorithm>

#include "common/secret.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/json_import.h"
#include "keys/certificate.h"
#include "keys/public_key.h"
#include "vault/certificates/certificate_import.h"
#include "vault/doc/list.h"
#include "vault/inventory/key_inventory.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook::key_source {
namespace {

using vault::VaultError;
using K = VaultError::Kind;

// Far more than one key or certificate line: a longer file is something else.
constexpr std::size_t kMaxLineFile = 65536;

// The one line of the text that is not blank; none for no line or several.
std::optional<std::string_view> single_line(std::string_view text) {
  // The view returned points into the caller's text, so it is valid only as long as that buffer;
  // analyse_text copies it into a string before keeping it. "\nssh-ed25519 AAAA\n\n" gives the
  // middle line, while a second line that is not blank gives none.
  std::optional<std::string_view> found;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (found) return std::nullopt;
    found = line;
  }
  return found;
}

// Compares whole encoded public keys, not fingerprints. Entries of the list that are not readable
// as Metadata, or whose kind classify_kind does not know, are passed over without an error.
vault::VaultResult<std::vector<MatchingKey>> keys_with_blob(const vault::storage::Storage& s, const vault::Bytes& blob) {
  std::vector<MatchingKey> out;
  auto listed = TRY(vault::doc::list<vault::records::Metadata>(s.vdoc()));
  for (auto& e : listed) {
    auto* m = std::get_if<vault::records::Metadata>(&e);
    if (m && vault::inventory::classify_kind(m->kind) && m->public_key == blob) out.push_back({m->id, std::move(m->name)});
  }
  return out;
}

std::string text_of(const vault::Bytes& b) { return std::string(b.begin(), b.end()); }

// A critical option's data is a string inside the string for the options
// OpenSSH knows; anything else is shown as it stands.
std::string option_text(const keys::Certificate& c, const std::string& name, const vault::Bytes& data) {
  // An option without data is shown as empty text and is not tried as a nested string.
  if (data.empty()) return {};
  if (auto t = c.critical_option_text(name)) return *t;
  return text_of(data);
}

std::string stem(std::string_view file_name, std::string_view suffix) {
  std::string name(file_name);
  // The strict comparison keeps a name from becoming empty: "id.pub" gives "id", but a file named
  // just ".pub" keeps its name.
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

}  // namespace

vault::VaultResult<std::optional<KeySource>> analyse_text(const vault::storage::Storage& s, std::string_view file_name,
                                                         std::string_view text) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  auto line = single_line(text);
  // Text that is no key line answers none, which is not an error; a certificate that fails the
  // checks below is an error.
  if (!line) return std::optional<KeySource>{};
  auto parsed = keys::parse_public_key_line(*line);
  if (!parsed) return std::optional<KeySource>{};
  KeySource out;
  if (parsed->is_certificate()) {
    auto cert = keys::decode_certificate(parsed->certificate);
    // A host certificate, or one whose signature fails, is no user certificate to keep.
    if (!cert || cert->type != keys::CertType::user || !keys::verify_certificate(*cert))
      return std::unexpected(VaultError::invalid("certificate"));
    CertificateInfo c;
    c.key_id = cert->key_id;
    c.principals = cert->principals;
    // The certified key is encoded as a plain public key, without the certificate around it,
    // because that is the form keys_with_blob compares with the stored keys.
    c.certified_key = keys::encode_public_key(cert->key);
    c.signature_key = keys::encode_public_key(cert->signature_key);
    c.certified_fingerprint = keys::fingerprint(c.certified_key);
    c.signature_fingerprint = keys::fingerprint(c.signature_key);
    c.valid_after = cert->valid_after;
    c.valid_before = cert->valid_before;
    for (const auto& [name, data] : cert->critical_options) c.critical_options[name] = option_text(*cert, name, data);
    c.matching_keys = TRY(keys_with_blob(s, c.certified_key));
    c.name = stem(file_name, ".pub");
    c.text = std::string(*line);
    // With no match or several, nothing is preset, and apply answers "invalid key_id" until a key
    // is chosen.
    if (c.matching_keys.size() == 1) out.chosen_key = c.matching_keys.front().id;
    out.info = std::move(c);
    return out;
  }
  KeyFileInfo k;
  k.name = stem(file_name, ".pub");
  // The checks and matches of the import itself: a key it would refuse fails here.
  auto preview = TRY(vault::software_keys::preview_public_key_import(s, k.name, *line, 0));
  // The order of the matches is kept as the preview gives it, since apply compares the two lists
  // element by element.
  for (auto& m : preview.matches) k.matching_keys.push_back({m.id, std::move(m.name)});
  k.algorithm = std::string(vault::inventory::algorithm_name(parsed->key));
  k.blob = keys::encode_public_key(parsed->key);
  k.fingerprint = keys::fingerprint(k.blob);
  if (!parsed->comment.empty()) k.comment = parsed->comment;
  k.fido_metadata = keys::is_security_key(parsed->key.type);
  k.line = std::string(*line);
  if (k.matching_keys.size() == 1) out.chosen_key = k.matching_keys.front().id;
  out.info = std::move(k);
  return out;
}

asio::awaitable<Result<std::optional<KeySource>>> analyse_file(HostBook& book, std::filesystem::path file) {
  const std::string name = file.filename().string();
  // A private key file is no line: what it held is wiped all the same.
  auto read = co_await json_import::read_chosen_text(file, json_import::chosen_file_limit(file));
  auto held = CO_VALUE(read);
  // Too long a file answers none, like any other text that is no key; exactly 65536 bytes still
  // pass.
  if (held->size() > kMaxLineFile) co_return std::optional<KeySource>{};
  // The lambda holds its own copy of the handle and the name, so the text that view() refers to
  // outlives the wait for the vault.
  auto op = [held, name](vault::storage::Storage& s) { return analyse_text(s, name, held->view()); };
  auto r = co_await book.with_vault(std::move(op));
  co_return CO_VALUE(r);
}

vault::VaultResult<std::size_t> apply(vault::storage::Storage& s, const KeySource& source, std::int64_t now_ms) {
  if (const auto* c = std::get_if<CertificateInfo>(&source.info)) {
    if (!source.chosen_key) return std::unexpected(VaultError::invalid("key_id"));
    auto added = TRY(vault::certificates::add_certificate(s, c->name, c->text, now_ms, source.chosen_key));
    // A certificate the vault already has counts as nothing written.
    return added.existing ? 0u : 1u;
  }
  const auto& k = std::get<KeyFileInfo>(source.info);
  namespace sk = vault::software_keys;
  auto preview = TRY(sk::preview_public_key_import(s, k.name, k.line, now_ms));
  // The matches the page showed are the ones here now, or the page is stale.
  std::vector<RecordId> shown, now;
  for (const auto& m : k.matching_keys) shown.push_back(m.id);
  for (const auto& m : preview.matches) now.push_back(m.id);
  // Ids and order must both agree: shown {A} against {A, B} now is stale, and so is {A, B} against
  // {B, A}.
  if (shown != now) return std::unexpected(VaultError::of(K::import_preview_stale));
  if (!k.matching_keys.empty()) {
    if (!source.chosen_key) return std::unexpected(VaultError::invalid("key_id"));
    if (std::ranges::find(now, *source.chosen_key) == now.end())
      return std::unexpected(VaultError::of(K::import_preview_stale));
    return 0u;  // the vault has the key already
  }
  // Reached only when no vault key matches: a security key already in the vault has returned 0
  // above, a new one is refused.
  if (k.fido_metadata) return std::unexpected(VaultError::invalid("public_key"));
  TRY(sk::apply_public_key_import(s, std::move(preview), std::nullopt));
  return 1u;
}

asio::awaitable<Result<std::size_t>> apply(HostBook& book, KeySource source, std::int64_t now_ms) {
  // The source is taken by value and moved into the operation, so nothing refers to the caller's
  // object while the coroutine is suspended.
  auto op = [source = std::move(source), now_ms](vault::storage::Storage& s) { return apply(s, source, now_ms); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook::key_source
