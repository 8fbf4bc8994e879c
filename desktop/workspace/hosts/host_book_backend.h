#pragma once
// The host editor's backend over the core's host book: each call runs on the
// core runtime through the bridge (the vault work itself on the blocking pool)
// and its answer comes back on the UI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <asio/awaitable.hpp>

#include "core/hostbook/book_read.h"
#include "core/hostbook/host_book.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/host_book_source.h"
#include "desktop/workspace/host_editor/host_editor_ports.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"
#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/prompts/recovery_check.h"

namespace korvane::desktop::workspace {

// What the host list, the sidebar, the groups page and the editor's choosers
// read of the host book, taken under one lock.
struct BookView {
  std::vector<HostEntry> hosts;
  std::vector<GroupRow> groups;  // with their labels, in label order
  std::vector<TagRow> tags;
  std::vector<host_editor::VaultKey> keys;  // the vault's keys, in the order the choosers offer them
  Endpoints endpoints;  // "user@address:port" of the hosts that have one
  // The stored groups by id (a save checks against them) and what a host in
  // each group would inherit.
  std::map<RecordId, vault::records::Group> group_records;
  std::map<RecordId, core::hostbook::InheritedParams> group_params;
  std::optional<core::hostbook::InheritedParams> ungrouped_params;  // the vault's host defaults
};
// The host book's read as the pages list it.
BookView book_view(core::hostbook::BookRead read);
// The load's work on the core: the view read from an open host book.
asio::awaitable<Result<BookView>> read_book_view(core::hostbook::HostBook& book);

class HostBookBackend final : public host_editor::Backend, public RecoveryCheck {
public:
  using Book = bridge::OpenBook;
  // Where the open host book comes from; the default asks the core context.
  using BookSource = bridge::BookSource;

  explicit HostBookBackend(bridge::CoreBridge bridge, BookSource source = {});
  ~HostBookBackend() override = default;

  void preview(vault::records::Host draft, std::function<void(Result<host_editor::ConnectionPreview>)> done) override;
  void save(vault::records::Host host, std::optional<vault::records::Host> expected, std::vector<std::string> tags,
            Saved done) override;
  void save_forgetting_password(vault::records::Host host, std::optional<vault::records::Host> expected,
                                std::vector<std::string> tags, Saved done) override;
  void remove(RecordId id, vault::records::Host expected, Done done) override;
  // Dials and signs in to the draft over its route, then closes; saves nothing.
  // Returns the call's number for `cancel`.
  std::uint64_t test_connection(vault::records::Host draft, Done done);
  // Drops a call in flight: its work is cancelled and its answer comes as core.cancelled.
  void cancel(std::uint64_t call) { tasks_.erase(call); }
  // Hosts, groups, tags and endpoints at once.
  void load_book(std::function<void(Result<BookView>)> done);
  // A host row's ssh_config block, written from the host alone.
  void row_export(RecordId host, std::function<void(Result<std::string>)> done);
  // The recovery words this device keeps until the user confirms them.
  void words(std::function<void(Result<SecretString>)> done) override;
  void challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) override;
  void confirm(std::array<SecretString, 3> words, std::function<void(Result<void>)> done) override;

  // Runs `op(HostBook&)` (or `op(Book, std::shared_ptr<CoreState>, Cancel)`) on
  // the core runtime; `done` gets its result on the UI thread. A call refused
  // for a locked vault waits at the unlock gate.
  template <class R, class Op>
  std::uint64_t run(Op op, std::function<void(R)> done);

  // Where a call refused for a locked vault waits: `resume(true)` once the vault
  // is open runs the call again, `resume(false)` hands it the refusal.
  using UnlockGate = std::function<void(std::function<void(bool)> resume)>;
  void set_unlock_gate(UnlockGate gate) { gate_ = std::move(gate); }

private:
  void save_host(vault::records::Host host, std::optional<vault::records::Host> expected, std::vector<std::string> tags,
                 bool forget_password, Saved done);
  template <class R, class Op>
  std::uint64_t run_shared(std::shared_ptr<Op> op, std::function<void(R)> done, bool retried);

  bridge::CoreBridge bridge_;
  BookSource source_;
  UnlockGate gate_;
  // The calls in flight; dropping the backend cancels them.
  std::map<std::uint64_t, std::shared_ptr<void>> tasks_;
  std::uint64_t next_id_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The listed rows as host list entries: an unreadable row keeps its id and name.
std::vector<HostEntry> host_entries(std::vector<core::hostbook::HostRow> rows);

}  // namespace korvane::desktop::workspace
