#include "core/hostbook/credential_import.h"

#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook {
namespace {

namespace req = import_request;

// The vault's entry for the line and the key it names: a certificate always
// has one, a key only when the vault holds it already (a new one is stored
// as its own record).
bool needs_record_id(const key_source::KeySource& s) {
  if (std::holds_alternative<key_source::CertificateInfo>(s.info)) return true;
  return !std::get<key_source::KeyFileInfo>(s.info).matching_keys.empty();
}

std::size_t line_size(const key_source::KeySource& s) {
  if (const auto* c = std::get_if<key_source::CertificateInfo>(&s.info)) return c->text.size();
  return std::get<key_source::KeyFileInfo>(s.info).line.size();
}

// The hosts the import would still write once the left-out aliases go.
bool any_host_chosen(const req::ConfigHosts& r) {
  const auto& plan = r.preview.plan;
  for (std::size_t i = 0; i < plan.entries.size() && i < plan.report.rows.size(); ++i)
    if (plan.entries[i] && !r.skip.contains(plan.report.rows[i].alias)) return true;
  return false;
}

asio::awaitable<Result<ImportOutcome>> with_listing(HostBook& book, ImportOutcome out) {
  auto listing = book.list_hosts();
  auto listed = co_await std::move(listing);
  out.hosts = CO_VALUE(listed);
  co_return out;
}

asio::awaitable<Result<ImportOutcome>> security_key(HostBook& book, req::SecurityKeyRecord r, std::int64_t now_ms) {
  // The export's own commit over an analysis that holds this key alone.
  json_import::Analysis only;
  only.source_vault_id = r.source_vault_id;
  only.vault_id = r.vault_id;
  only.security_keys.push_back(std::move(r.key));
  only.security_changes = std::move(r.changes);
  auto committing = json_import::commit(book, std::move(only), now_ms);
  auto written = co_await std::move(committing);
  CO_CHECK(written);
  co_return ImportOutcome{*written, std::nullopt, std::nullopt};
}

asio::awaitable<Result<ImportOutcome>> trusted_keys(HostBook& book, req::TrustedKeys r, std::int64_t now_ms) {
  if (line_size(r.source) > kMaxTrustedKeyText) co_return fail_core(ErrorCode::invalid_input);
  if (!r.source.chosen_key && needs_record_id(r.source)) co_return fail_core(ErrorCode::invalid_input);
  auto applying = key_source::apply(book, std::move(r.source), now_ms);
  auto written = co_await std::move(applying);
  CO_CHECK(written);
  co_return ImportOutcome{*written, std::nullopt, std::nullopt};
}

asio::awaitable<Result<ImportOutcome>> config_hosts(HostBook& book, req::ConfigHosts r) {
  if (!any_host_chosen(r)) co_return fail_core(ErrorCode::invalid_input);
  auto importing = import_ssh_config(book, std::move(r.preview), std::move(r.skip));
  auto stored = co_await std::move(importing);
  CO_CHECK(stored);
  ImportOutcome out{stored->stored.size(), std::nullopt, std::move(*stored)};
  auto reading = with_listing(book, std::move(out));
  co_return co_await std::move(reading);
}

Result<void> no_row(const char* field) {
  return fail(CodedError::core(ErrorCode::invalid_input).with_detail("field", field));
}

// Marks the field change of `id` at `path`, or says there is none.
bool accept_change(std::vector<vault::doc::FieldChange>& changes, const req::ImportSelection& s) {
  for (auto& c : changes)
    if (c.record_id == s.id && c.path == s.name) return c.accepted = true;
  return false;
}

// A selection list names every choice taken: none stays from before.
void clear_choices(json_import::Analysis& a) {
  for (auto* list : {&a.host_changes, &a.group_changes, &a.tag_changes, &a.key_changes, &a.hardware_changes,
                     &a.security_changes, &a.known_hosts.changes, &a.tunnels.changes})
    for (auto& c : *list) c.accepted = false;
  for (auto& p : a.passwords) p.take = false;
  for (auto& k : a.keys) k.take_private = false;
  for (auto& k : a.security_keys) k.take_handle = false;
  for (auto& n : a.snippets) n.copy = false;
  for (auto& c : a.certificates) c.take = false;
  for (auto& [pair, d] : a.key_checks.planned) d.accepted = false;
}

asio::awaitable<Result<ImportOutcome>> export_plan(HostBook& book, req::ExportPlan r, std::int64_t now_ms) {
  if (r.selections) {
    clear_choices(r.plan);
    for (const auto& s : *r.selections) {
      CO_CHECK(select_row(r.plan, s));
    }
  }
  auto committing = json_import::commit(book, std::move(r.plan), now_ms);
  auto written = co_await std::move(committing);
  CO_CHECK(written);
  auto reading = with_listing(book, ImportOutcome{*written, std::nullopt, std::nullopt});
  co_return co_await std::move(reading);
}

}  // namespace

Result<void> select_row(json_import::Analysis& a, const req::ImportSelection& s) {
  switch (s.kind) {
    case 0:
      if (accept_change(a.host_changes, s)) return {};
      return no_row("import_selection");
    case 1:
      if (accept_change(a.group_changes, s)) return {};
      break;
    case 2:
      if (accept_change(a.tag_changes, s)) return {};
      break;
    case 3:
      if (accept_change(a.key_changes, s)) return {};
      break;
    case 4:
      if (accept_change(a.known_hosts.changes, s)) return {};
      return no_row("known_hosts");
    case 5:
      if (accept_change(a.hardware_changes, s)) return {};
      break;
    case 6:
      if (s.position < a.passwords.size()) {
        a.passwords[s.position].take = true;
        return {};
      }
      break;
    case 7:
      if (accept_change(a.security_changes, s)) return {};
      break;
    case 8:
      // A private part is offered only where it fits the key: one with none
      // in the file, or still locked, is no row to take.
      for (auto& k : a.keys)
        if (k.record.id == s.id && k.private_key && !k.locked) return (k.take_private = true, Result<void>{});
      break;
    case 9:
      for (auto& n : a.snippets)
        if (n.snippet.id == s.id && n.snippet.name == s.name &&
            n.state == vault::import::SnippetImportState::changed)
          return (n.copy = true, Result<void>{});
      return no_row("snippet_copy");
    case 10:
      for (auto& c : a.certificates)
        if (c.record.id == s.id) return (c.take = true, Result<void>{});
      return no_row("certificate_id");
    case 11:
      for (auto& [pair, d] : a.key_checks.planned)
        if (pair.first == s.id && pair.second.to_string() == s.name) return (d.accepted = true, Result<void>{});
      return no_row("deployment_id");
    case 12:
      if (accept_change(a.tunnels.changes, s)) return {};
      break;
    case 13:
      // Only a handle the file brings sealed here is a row: one that differs
      // from the handle here stays out, and a key without one has none.
      for (auto& k : a.security_keys)
        if (k.target == s.id && k.sealed_handle) return (k.take_handle = true, Result<void>{});
      break;
    default:
      return no_row("import_selection");
  }
  return no_row("json_import");
}

asio::awaitable<Result<ImportOutcome>> apply_import(HostBook& book, ImportRequest request, std::int64_t now_ms) {
  // The request is owned here: each branch moves its part on.
  // (Each task is built as a named local before it is awaited.)
  if (auto* r = std::get_if<0>(&request)) {
    auto task = security_key(book, std::move(*r), now_ms);
    co_return co_await std::move(task);
  }
  if (auto* r = std::get_if<1>(&request)) {
    auto task = trusted_keys(book, std::move(*r), now_ms);
    co_return co_await std::move(task);
  }
  if (auto* r = std::get_if<2>(&request)) {
    auto task = config_hosts(book, std::move(*r));
    co_return co_await std::move(task);
  }
  auto task = export_plan(book, std::get<3>(std::move(request)), now_ms);
  co_return co_await std::move(task);
}

}  // namespace korvane::core::hostbook
