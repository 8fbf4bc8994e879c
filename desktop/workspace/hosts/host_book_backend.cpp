#include "desktop/workspace/hosts/host_book_backend.h"

#include <chrono>

#include "desktop/workspace/hosts/host_book_calls.h"
#include "desktop/workspace/host_editor/host_connection_trial.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/doc/list.h"
#include "vault/unlock/unlock.h"
#include "vault/records/key_metadata.h"
#include "vault/ops/tags.h"
#include "vault/params/effective.h"

namespace korvane::desktop::workspace {
namespace {

using core::hostbook::HostBook;

std::int64_t now_ms() { return core::hostbook::epoch_millis(std::chrono::system_clock::now()); }

}  // namespace

HostBookBackend::HostBookBackend(bridge::CoreBridge bridge, BookSource source)
    : bridge_(std::move(bridge)), source_(bridge::book_source_or_core(std::move(source))) {}

void HostBookBackend::preview(vault::records::Host draft,
                              std::function<void(Result<host_editor::ConnectionPreview>)> done) {
  using R = Result<host_editor::ConnectionPreview>;
  run<R>(
      [draft = std::move(draft)](HostBook& book) -> asio::awaitable<R> {
        auto op = [draft](vault::storage::Storage& s) { return host_editor::compute_preview(s, draft); };
        co_return co_await book.with_vault(std::move(op));
      },
      std::move(done));
}

void HostBookBackend::save(vault::records::Host host, std::optional<vault::records::Host>, std::vector<std::string> tags,
                           Done done) {
  // The host book has no compare-and-save yet: the last save wins.
  run<Result<void>>(
      [host = std::move(host), tags = std::move(tags)](HostBook& book) mutable -> asio::awaitable<Result<void>> {
        co_return co_await book.save_host(std::move(host), std::move(tags), now_ms());
      },
      std::move(done));
}

void HostBookBackend::remove(RecordId id, Done done) {
  run<Result<void>>(
      [id](HostBook& book) -> asio::awaitable<Result<void>> { co_return co_await book.delete_host(id, now_ms()); },
      std::move(done));
}

void HostBookBackend::load_hosts(std::function<void(Result<std::vector<HostEntry>>)> done) {
  using R = Result<std::vector<HostEntry>>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> {
        auto rows = co_await book.list_hosts();
        if (!rows) co_return R(std::unexpected(rows.error()));
        co_return host_entries(std::move(*rows));
      },
      std::move(done));
}

std::uint64_t HostBookBackend::test_connection(vault::records::Host draft, Done done) {
  return run<Result<void>>(
      [draft = std::move(draft)](Book book, std::shared_ptr<bridge::CoreState> core,
                                 Cancel cancel) -> asio::awaitable<Result<void>> {
        auto prompts = core->platform.prompts;
        core.reset();  // a dial never keeps the core alive
        auto test = workspace::test_connection(std::move(book), std::move(prompts), draft, std::move(cancel));
        co_return co_await std::move(test);
      },
      std::move(done));
}

void HostBookBackend::load_book(std::function<void(Result<BookView>)> done) {
  using R = Result<BookView>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> { co_return co_await read_book_view(book); }, std::move(done));
}

asio::awaitable<Result<BookView>> read_book_view(HostBook& book) {
  co_return co_await book.with_vault([](const vault::storage::Storage& s) { return read_book(s); });
}

void HostBookBackend::words(std::function<void(Result<SecretString>)> done) {
  using R = Result<SecretString>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> {
        // A named closure: GCC ends a temporary in the co_await operand too early.
        auto op = [](vault::storage::Storage& s) -> R {
          if (s.closed()) return fail(CodedError::core(ErrorCode::vault_locked));
          auto phrase = vault::unlock::recovery_phrase(s.device_keys());
          if (!phrase) return fail(CodedError::from_vault(phrase.error()));
          return std::move(*phrase);
        };
        co_return co_await book.with_vault(std::move(op));
      },
      std::move(done));
}

void HostBookBackend::challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) {
  using R = Result<std::array<std::uint8_t, 3>>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> {
        auto op = [](vault::storage::Storage& s) -> R {
          auto picks = vault::credentials::recovery_challenge(s);
          if (!picks) return fail(CodedError::from_vault(picks.error()));
          return *picks;
        };
        co_return co_await book.with_vault(std::move(op));
      },
      std::move(done));
}

void HostBookBackend::confirm(std::array<SecretString, 3> words, std::function<void(Result<void>)> done) {
  // The words as written down: spaces around them and capitals do not count.
  auto held = std::make_shared<std::array<SecretString, 3>>();
  for (std::size_t i = 0; i < 3; ++i) {
    for (char c : words[i].view())
      if (c != ' ' && c != '\t') (*held)[i].push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    words[i].clear();
  }
  run<Result<void>>(
      [held](HostBook& book) -> asio::awaitable<Result<void>> {
        auto op = [held](vault::storage::Storage& s) -> Result<void> {
          const std::array<std::string_view, 3> typed{(*held)[0].view(), (*held)[1].view(), (*held)[2].view()};
          auto r = vault::credentials::confirm_recovery_key(s, typed);
          for (auto& w : *held) w.clear();
          if (!r) return fail(CodedError::from_vault(r.error()));
          return {};
        };
        co_return co_await book.with_vault(std::move(op));
      },
      std::move(done));
}

Result<BookView> read_book(const vault::storage::Storage& s) {
  auto vfail = [](const vault::VaultError& e) { return fail(CodedError::from_vault(e)); };
  BookView v;
  auto rows = vault::ops::hosts::list(s);
  if (!rows) return vfail(rows.error());
  v.hosts = host_entries(std::move(*rows));
  auto effective = vault::params::hosts::list_effective(s);
  if (!effective) return vfail(effective.error());
  v.endpoints = std::move(effective->destinations);

  auto listed = vault::doc::list<vault::records::Group>(s.vdoc());
  if (!listed) return vfail(listed.error());
  std::vector<core::hostbook::groups::GroupEntry> entries;
  entries.reserve(listed->size());
  for (auto& e : *listed) {
    if (auto* u = std::get_if<vault::doc::Unreadable>(&e)) {
      // A newer writer's group: listed by name, nothing inherited from it.
      entries.push_back({u->id, u->name, std::nullopt, {}});
      continue;
    }
    auto& g = std::get<vault::records::Group>(e);
    const auto& p = g.params;
    entries.push_back({g.id, g.name, g.parent_id, {p.user, p.auth_order, p.key_ids, p.port, p.jump}});
    vault::records::Host probe;  // a host in the group with nothing of its own
    probe.id = g.id;
    probe.group_id = g.id;
    auto inherited = vault::params::hosts::effective_params(s.vdoc(), probe, false);
    if (inherited) v.group_params.emplace(g.id, std::move(*inherited));
    else if (inherited.error().kind != vault::VaultError::Kind::newer_writer_required) return vfail(inherited.error());
    v.group_records.emplace(g.id, std::move(g));
  }
  v.groups = core::hostbook::groups::list_rows(entries);

  auto keys = vault::doc::list<vault::records::Metadata>(s.vdoc());
  if (!keys) return vfail(keys.error());
  for (auto& k : *keys)
    if (auto* m = std::get_if<vault::records::Metadata>(&k)) v.keys.push_back({m->id, std::move(m->name), std::move(m->kind)});

  auto tags = vault::ops::tags::list_rows(s);
  if (!tags) return vfail(tags.error());
  v.tags.reserve(tags->size());
  for (auto& t : *tags) {
    if (t.ids.empty()) continue;
    TagRow row{t.ids.front(), std::move(t.name), {}};
    row.also.assign(t.ids.begin() + 1, t.ids.end());
    v.tags.push_back(std::move(row));
  }
  return v;
}

std::vector<HostEntry> host_entries(std::vector<vault::ops::Row<vault::records::Host>> rows) {
  std::vector<HostEntry> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (auto* h = std::get_if<vault::records::Host>(&row)) out.emplace_back(std::move(*h));
    else {
      auto& u = std::get<vault::ops::Unreadable>(row);
      out.emplace_back(UnsupportedEntry{u.id, std::move(u.name)});
    }
  }
  return out;
}

}  // namespace korvane::desktop::workspace
