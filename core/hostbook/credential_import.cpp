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
  if (!listed) co_return fail(listed.error());
  out.hosts = std::move(*listed);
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
  if (!written) co_return fail(written.error());
  co_return ImportOutcome{*written, std::nullopt, std::nullopt};
}

asio::awaitable<Result<ImportOutcome>> trusted_keys(HostBook& book, req::TrustedKeys r, std::int64_t now_ms) {
  if (line_size(r.source) > kMaxTrustedKeyText) co_return fail_core(ErrorCode::invalid_input);
  if (!r.source.chosen_key && needs_record_id(r.source)) co_return fail_core(ErrorCode::invalid_input);
  auto applying = key_source::apply(book, std::move(r.source), now_ms);
  auto written = co_await std::move(applying);
  if (!written) co_return fail(written.error());
  co_return ImportOutcome{*written, std::nullopt, std::nullopt};
}

asio::awaitable<Result<ImportOutcome>> config_hosts(HostBook& book, req::ConfigHosts r) {
  if (!any_host_chosen(r)) co_return fail_core(ErrorCode::invalid_input);
  auto importing = import_ssh_config(book, std::move(r.preview), std::move(r.skip));
  auto stored = co_await std::move(importing);
  if (!stored) co_return fail(stored.error());
  ImportOutcome out{stored->stored.size(), std::nullopt, std::move(*stored)};
  auto reading = with_listing(book, std::move(out));
  co_return co_await std::move(reading);
}

asio::awaitable<Result<ImportOutcome>> export_plan(HostBook& book, req::ExportPlan r, std::int64_t now_ms) {
  auto committing = json_import::commit(book, std::move(r.plan), now_ms);
  auto written = co_await std::move(committing);
  if (!written) co_return fail(written.error());
  auto reading = with_listing(book, ImportOutcome{*written, std::nullopt, std::nullopt});
  co_return co_await std::move(reading);
}

}  // namespace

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
