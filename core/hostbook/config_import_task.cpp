/*
 * Carries an ssh_config import through two steps, a preview and a write. The preview lists the
 * saved hosts, parses and plans on a blocking worker, then asks the vault what the planned hosts
 * would look like once stored. The import takes that same preview back, removes the skipped hosts
 * from both the entries and the expected hosts, and passes the two to the vault together.
 * saved_host_changes compares the preview's `before` and `expected` lists and touches no vault.
 */
#include "core/hostbook/config_import_task.h"

#include <exception>
#include <map>

#include "common/async/hop.h"
#include "vault/import/ssh_hosts.h"

namespace korvane::core::hostbook {
namespace {

namespace ssh_hosts = vault::import::ssh_hosts;
using vault::records::Host;

// The source's text: a file is read once, here, into the one zeroing copy.
Result<std::shared_ptr<const SecretString>> source_text(const ConfigSource& source) {
  // The result is never null on success: with neither file nor text it is an empty text.
  if (!source.file) return source.text ? source.text : std::make_shared<const SecretString>();
  auto text = ssh::config::read_config_file(*source.file);
  if (!text) {
    const bool unreadable = text.error() == ssh::config::FileRefusal::unreadable;
    return std::unexpected(CodedError::core(unreadable ? ErrorCode::unsupported : ErrorCode::invalid_input));
  }
  auto held = std::make_shared<const SecretString>(*text);
  // The plain buffer is wiped once its content is in the shared copy.
  secure_zero(text->data(), text->size());
  return held;
}

// Keeps only rows that hold a Host; any other row is left out of the planning.
std::vector<Host> readable(const std::vector<vault::ops::Row<Host>>& rows) {
  std::vector<Host> out;
  for (const auto& r : rows)
    if (const auto* h = std::get_if<Host>(&r)) out.push_back(*h);
  return out;
}

}  // namespace

asio::awaitable<Result<ConfigPreview>> preview_ssh_config(HostBook& book, ConfigSource source, std::int64_t now_ms) {
  CO_TRY(listed, co_await book.list_hosts());
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  struct Planned {
    config::ImportPlan plan;
    std::map<std::string, std::uint64_t> lines;
    std::map<std::string, std::string> files;
    std::vector<ConfigPreview::Pattern> patterns;
    std::shared_ptr<const SecretString> text;
  };
  auto stored = readable(listed);
  // Copied before `source` is moved into the task below, because the end of the function still
  // needs it.
  auto sent = source.destinations;
  // The task owns its source and its own copy of the hosts, so it borrows nothing from this
  // coroutine while it runs elsewhere.
  auto parse = [source = std::move(source), existing = stored, now_ms]() -> Result<Planned> {
    auto text = TRY(source_text(source));
    auto parsed = TRY(config_import::read_user_config(text->view(), true));
    auto plan = source.destinations ? config::import_hosts_to(parsed, existing, *source.destinations, now_ms)
                                    : config::import_hosts(parsed, existing, {}, now_ms);
    Planned out{std::move(plan), {}, {}, {}, std::move(text)};
    for (const auto& row : out.plan.report.rows) {
      // A jump host made from a hop may have no Host line of its own; it then gets no entry in the
      // map.
      if (auto line = ssh::config::host_line(parsed, row.alias)) out.lines.emplace(row.alias, *line);
      if (auto it = parsed.exact.find(row.alias); it != parsed.exact.end() && !it->second.empty())
        if (const auto& file = parsed.blocks[it->second.front()].file) out.files.emplace(row.alias, *file);
    }
    for (auto index : parsed.wildcard_blocks) {
      const auto& b = parsed.blocks[index];
      if (b.line == 0) continue;  // the settings before the first Host line
      ConfigPreview::Pattern p{b.patterns, b.line, 0, b.file};
      // Adds 1 for each alias the block applies to: three hosts of which two match give 2.
      for (const auto& alias : parsed.hosts) p.matching += ssh::config::block_applies(b, alias);
      out.patterns.push_back(std::move(p));
    }
    return out;
  };
  std::optional<Result<Planned>> plan;
  // An exception from the planning or from the blocking call ends as an internal error instead of
  // leaving the coroutine.
  try {
    plan.emplace(co_await async::run_blocking(**rt, std::move(parse)));
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  CO_CHECK(*plan);
  // The entries are copied, since the plan itself is still returned with the preview.
  auto match = [entries = (*plan)->plan.entries](vault::storage::Storage& s) {
    return ssh_hosts::plan(s.vdoc(), entries);
  };
  CO_TRY(expected, co_await book.with_vault(std::move(match)));
  std::set<RecordId> changed;
  for (const auto& e : (*plan)->plan.entries)
    if (e) changed.insert(e->id);
  // What remains becomes `before`: the saved hosts whose id a planned entry carries. New hosts
  // have no saved row and so do not appear.
  std::erase_if(stored, [&](const Host& h) { return !changed.contains(h.id); });
  // Has to come before the return below, which moves the plan away.
  auto destinations = sent ? std::move(*sent) : config::destinations_of((*plan)->plan);
  co_return ConfigPreview{std::move((*plan)->plan), std::move(expected), std::move((*plan)->lines),
                          std::move((*plan)->files), std::move(stored),
                          std::move((*plan)->patterns), std::move((*plan)->text), std::move(destinations)};
}

// Pairs old and planned hosts by id, so a new host, absent from `before`, adds no changes.
std::vector<vault::doc::FieldChange> saved_host_changes(const ConfigPreview& preview) {
  std::map<RecordId, const Host*> planned;
  for (const auto& h : preview.expected) planned.emplace(h.id, &h);
  std::vector<vault::doc::FieldChange> out;
  for (const auto& old : preview.before) {
    auto it = planned.find(old.id);
    if (it == planned.end()) continue;
    std::vector<vault::doc::FieldChange> changes;
    if (!vault::doc::merge_entries(old.id, old.to_value(), it->second->to_value(), changes)) continue;
    for (auto& c : changes)
      if (c.path != "created_at" && c.path != "updated_at") out.push_back(std::move(c));
  }
  return out;
}

asio::awaitable<Result<ConfigImportOutcome>> import_ssh_config(HostBook& book, ConfigPreview preview,
                                                               std::set<std::string> skip) {
  auto& plan = preview.plan;
  std::set<RecordId> left_out;
  // Entry i and row i describe the same host, so both lists are walked with one index.
  for (std::size_t i = 0; i < plan.entries.size() && i < plan.report.rows.size(); ++i) {
    auto& row = plan.report.rows[i];
    // An entry already empty, such as a refused host, is passed over; the totals are lowered only
    // for hosts taken out here. With 3 added, skipping one new host leaves 2.
    if (!skip.contains(row.alias) || !plan.entries[i]) continue;
    row.skipped = true;
    (row.existing ? plan.report.updated : plan.report.added) -= 1;
    left_out.insert(row.id);
    // Emptied, not erased, so that later entries keep the index of their rows.
    plan.entries[i].reset();
  }
  // The expected hosts must lose the same ids, or they would describe hosts that the entries no
  // longer write.
  std::erase_if(preview.expected, [&](const Host& h) { return left_out.contains(h.id); });
  // Copies what the write needs, so the report can still be moved out of the plan afterwards. The
  // forwards go along unfiltered, those of skipped hosts included.
  auto write = [entries = plan.entries, expected = preview.expected,
                forwards = plan.forwards](vault::storage::Storage& s) {
    return ssh_hosts::apply(s, entries, expected, forwards);
  };
  CO_TRY(stored, co_await book.with_vault(std::move(write)));
  co_return ConfigImportOutcome{std::move(stored.hosts), std::move(plan.report), std::move(stored.tunnels)};
}

}  // namespace korvane::core::hostbook
