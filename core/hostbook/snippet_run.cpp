/*
 * Turns a stored snippet into text ready to send. prepare_fill supplies the dialog's starting
 * values; prepare_run takes what was entered, checks the snippet against the preview, expands the
 * placeholders and remembers the values that are not secret in a JSON file of the vault directory.
 * prepare_startup_run sits in front of prepare_run and reports missing values instead of running.
 * Plain strings with entered values or expanded text are zeroed by hand, which fixes the order of
 * several steps.
 */
#include "core/hostbook/snippet_run.h"

#include <algorithm>

#include "common/log.h"

#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/settings_ops.h"
#include "vault/storage/local_files.h"

namespace korvane::core::hostbook {
namespace {

using vault::VaultError;
using K = VaultError::Kind;

std::unexpected<VaultError> err(K k) { return std::unexpected(VaultError::of(k)); }

// Zeroing comes first: after clear the size is 0 and nothing would be overwritten.
void scrub(std::string& s) {
  secure_zero(s.data(), s.size());
  s.clear();
}

// Zeroes the entered values on every way out of a run.
struct EnteredValues {
  std::map<std::string, std::string> map;
  // A reference, so the request must outlive this guard; in prepare_run it is a parameter and
  // does.
  std::vector<std::pair<std::string, SecretString>>& source;
  ~EnteredValues() {
    for (auto& [name, value] : map) scrub(value);
    for (auto& [name, value] : source) value.clear();
  }
};

constexpr std::string_view kValuesFile = "snippet-values.json";

}  // namespace

namespace hosts {
vault::VaultResult<Resolved> resolve(const vault::storage::Storage& s, const RecordId& host_id) {
  if (s.closed()) return err(K::storage_failed);
  auto host = TRY(vault::doc::get<vault::records::Host>(s.vdoc(), host_id));
  if (!host) return std::unexpected(VaultError::invalid("id"));
  auto effective = TRY(vault::params::hosts::effective_params(s.vdoc(), *host, true));
  return Resolved{std::move(*host), std::move(effective)};
}
}  // namespace hosts

namespace snippet_values {
SnippetValues load(vault::storage::Storage& s, const std::filesystem::path& dir) {
  auto bytes = vault::storage::local_files::read(s, dir, kValuesFile);
  if (!bytes || !*bytes) return {};
  return from_text(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
}
}  // namespace snippet_values

namespace snippets {

std::vector<FillField> fill_fields(const vault::records::Snippet& s, const std::map<std::string, std::string>& remembered) {
  std::vector<FillField> out;
  for (auto& field : vault::ops::snippets::used_variables(s)) {
    // The field is moved here, so the lines below read f.field and not field. With a default of
    // "22" and a remembered "2222", a text field starts at "2222" and a secret one at "22".
    FillField f{std::move(field), std::nullopt};
    f.initial = f.field.default_value;
    if (f.field.kind.type != vault::records::VariableKind::Type::secret)
      if (auto r = remembered.find(f.field.name); r != remembered.end()) f.initial = r->second;
    out.push_back(std::move(f));
  }
  return out;
}

RunPreview run_preview(const vault::records::Snippet& s) {
  RunPreview p;
  // A snippet that sends a newline and uses a variable gives 1 | 2 = 3; without variables it gives
  // 1.
  p.flags = static_cast<std::uint8_t>((s.send_newline ? 1 : 0) | (!vault::ops::snippets::used_variables(s).empty() ? 2 : 0));
  p.name = SecretString(s.name);
  p.body = SecretString(s.body);
  return p;
}

bool preview_matches(const RunPreview& expected, const vault::records::Snippet& s) {
  auto now = run_preview(s);  // SecretString zeroes its copies
  return now.flags == expected.flags && now.name.view() == expected.name.view() &&
         now.body.view() == expected.body.view();
}

bool uses_host_placeholders(std::string_view body) {
  for (const auto& t : vault::ops::snippets::parse_placeholders(body))
    if (t.kind == vault::ops::snippets::Token::Kind::placeholder && vault::ops::snippets::is_host_placeholder(t.name)) return true;
  return false;
}

Expected<std::string, VaultError> expand_for_host(const vault::records::Snippet& s, const hosts::Resolved& host,
                                                       const std::map<std::string, std::string>& entered) {
  vault::ops::snippets::HostValues values{host.host.name, host.host.address, host.effective.user.value,
                                     host.effective.port.value};
  return vault::ops::snippets::expand_variables(s, values, entered);
}

vault::VaultResult<std::optional<std::vector<FillField>>> prepare_fill(vault::storage::Storage& s,
                                                                         const std::filesystem::path& dir,
                                                                         const RecordId& snippet_id) {
  if (s.closed()) return err(K::storage_failed);
  auto snippet = TRY(vault::doc::get<vault::records::Snippet>(s.vdoc(), snippet_id));
  if (!snippet) return std::nullopt;
  TRY(vault::ops::snippets::validate_snippet(*snippet));
  auto values = snippet_values::load(s, dir);
  auto mine = values.find(snippet_id.to_string());
  // With a named empty map the conditional below yields a reference; a temporary would make it
  // copy the remembered values.
  static const std::map<std::string, std::string> kNone;
  return fill_fields(*snippet, mine == values.end() ? kNone : mine->second);
}

vault::VaultResult<RunAnswer> prepare_run(vault::storage::Storage& s, RunRequest request) {
  // Set up before the first return so that the early failures below also wipe the entered values.
  EnteredValues entered{{}, request.entered};
  if (s.closed()) return err(K::storage_failed);
  const auto read = TRY(vault::doc::get<vault::records::Snippet>(s.vdoc(), request.snippet_id));
  // With no preview a missing snippet is an unknown id; with one it counts as changed since the
  // user looked, like an edited snippet.
  if (!request.preview) {
    if (!read) return std::unexpected(VaultError::invalid("id"));
  } else if (!read || !preview_matches(*request.preview, *read)) {
    return err(K::import_preview_stale);
  }
  const vault::records::Snippet& snippet = *read;
  TRY(vault::ops::snippets::validate_snippet(snippet));

  // Verbatim sends the body with its placeholders as written: entered values are not used and the
  // remembered ones stay as they are.
  if (request.verbatim) {
    // Read before the braces: a TRY returning from inside them would leave the text made before it undestroyed.
    const bool confirm = TRY(vault::ops::settings::read_settings(s)).snippets_confirm_multiline;
    return RunAnswer{snippets::normalize_newlines(snippet.body), snippet.send_newline, confirm};
  }

  for (auto& [name, value] : request.entered) {
    auto& slot = entered.map[name];
    // For a repeated name the slot holds the earlier value, which is zeroed before the new one
    // goes in.
    scrub(slot);  // a later pair replaces an earlier one
    slot.assign(value.view());
  }
  Expected<std::string, VaultError> expanded;
  if (request.host_id) {
    expanded = expand_for_host(snippet, TRY(hosts::resolve(s, *request.host_id)), entered.map);
  } else if (uses_host_placeholders(snippet.body)) {
    // Without a host these placeholders have no values, so the run is refused instead of being
    // expanded from the empty HostValues used below.
    return std::unexpected(VaultError::invalid("variables"));
  } else {
    expanded = vault::ops::snippets::expand_variables(snippet, vault::ops::snippets::HostValues{}, entered.map);
  }
  if (!expanded) return std::unexpected(expanded.error());

  // Best effort: a run never fails for the remembered values.
  auto values = snippet_values::load(s, request.dir);
  // Reached only after a successful expansion. The whole file is rewritten, so the values of other
  // snippets are loaded first and carried along.
  snippet_values::remember(values, snippet, entered.map);
  auto text = snippet_values::to_text(values);
  if (auto saved = vault::storage::local_files::write(s, request.dir, kValuesFile, crypto::as_bytes(text)); !saved)
    log::logger("korvane_core::snippets")->warn("snippet values not saved: {}", saved.error().display());

  RunAnswer answer{snippets::normalize_newlines(*expanded), snippet.send_newline, true};
  // The expanded text may contain secrets and is a plain string, so it is zeroed before the
  // settings read, which can return early.
  scrub(*expanded);
  answer.confirm_multiline = TRY(vault::ops::settings::read_settings(s)).snippets_confirm_multiline;
  return answer;
}

std::vector<std::string> missing_values(const vault::records::Snippet& s,
                                        const std::vector<std::pair<std::string, SecretString>>& entered) {
  std::vector<std::string> out;
  for (const auto& f : vault::ops::snippets::used_variables(s)) {
    // A default is enough even when the entry is empty. With a defaulted, b entered as "" and c as
    // "x", the answer is just b.
    if (f.default_value) continue;
    const bool given = std::any_of(entered.begin(), entered.end(),
                                   [&](const auto& e) { return e.first == f.name && !e.second.view().empty(); });
    if (!given) out.push_back(f.name);
  }
  return out;
}

vault::VaultResult<std::optional<StartupAnswer>> prepare_startup_run(vault::storage::Storage& s, RunRequest request) {
  // Empty entries give way to the defaults (or count as missing).
  std::erase_if(request.entered, [](const auto& e) { return e.second.view().empty(); });
  if (s.closed()) return err(K::storage_failed);
  const auto read = TRY(vault::doc::get<vault::records::Snippet>(s.vdoc(), request.snippet_id));
  // Unlike in prepare_run, a snippet that is gone gives none even when a preview was passed, so
  // this test precedes the preview's.
  if (!read) return std::nullopt;
  // Changed since the values were asked: never run in its new form.
  if (request.preview && !preview_matches(*request.preview, *read)) return err(K::import_preview_stale);
  StartupAnswer out{read->name, std::nullopt, missing_values(*read, request.entered)};
  if (!out.missing.empty()) return out;
  // Moves the request away, so the missing names are worked out above. prepare_run reads the
  // snippet and checks the preview again.
  out.ready = TRY(prepare_run(s, std::move(request)));
  return out;
}

}  // namespace snippets
}  // namespace korvane::core::hostbook
