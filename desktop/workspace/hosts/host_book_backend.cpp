/*
 * Wraps each host book operation in a coroutine lambda and passes it to run, which opens the book
 * on the core and brings the result back to done. An operation can be executed twice, the second
 * time after an unlock, so the lambdas keep their inputs whole instead of using them up. Loading
 * goes one step further: read_book_view awaits a single read, and book_view and host_entries
 * reshape it into the lists the pages show.
 */
#include "desktop/workspace/hosts/host_book_backend.h"

#include <chrono>

#include "core/connect/connection_trial.h"
#include "core/hostbook/host_preview.h"
#include "core/hostbook/recovery_words.h"
#include "core/keyring/key_services.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace {
namespace {

using core::hostbook::HostBook;

// Wall-clock time, which can step backwards when the system clock is set.
std::int64_t now_ms() { return core::hostbook::epoch_millis(std::chrono::system_clock::now()); }

}  // namespace

HostBookBackend::HostBookBackend(bridge::CoreBridge bridge, BookSource source)
    : bridge_(std::move(bridge)), source_(bridge::book_source_or_core(std::move(source))) {}

void HostBookBackend::preview(vault::records::Host draft,
                              std::function<void(Result<host_editor::ConnectionPreview>)> done) {
  using R = Result<host_editor::ConnectionPreview>;
  // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame.
  // run_shared holds its own copy of the lambda until the awaited call has finished, so draft is
  // still there after a suspension.
  run<R>(
      [draft = std::move(draft)](HostBook& book) -> asio::awaitable<R> {
        co_return co_await core::hostbook::preview_host(book, draft);
      },
      std::move(done));
}

void HostBookBackend::save(vault::records::Host host, std::optional<vault::records::Host> expected,
                           std::vector<std::string> tags, Saved done) {
  save_host(std::move(host), std::move(expected), std::move(tags), false, std::move(done));
}

void HostBookBackend::save_forgetting_password(vault::records::Host host, std::optional<vault::records::Host> expected,
                                               std::vector<std::string> tags, Saved done) {
  save_host(std::move(host), std::move(expected), std::move(tags), true, std::move(done));
}

void HostBookBackend::save_host(vault::records::Host host, std::optional<vault::records::Host> expected,
                                std::vector<std::string> tags, bool forget_password, Saved done) {
  using R = Result<host_editor::SaveOutcome>;
  run<R>(
      // Copies: a call refused for a locked vault runs again after the unlock.
      [host = std::move(host), expected = std::move(expected), tags = std::move(tags),
       forget_password](HostBook& book) -> asio::awaitable<R> {
        // The time is read when the operation runs, not when the user saved: a save that waited at
        // the unlock gate carries the time of its second run.
        auto call = book.save_host(host, expected, tags, now_ms(), forget_password);
        auto saved = co_await std::move(call);
        auto outcome = CO_VALUE(saved);
        // A result without an error does not yet mean the host was written. applied travels inside
        // the value, so the caller has to check it as well.
        co_return host_editor::SaveOutcome{outcome.applied, std::move(outcome.current)};
      },
      std::move(done));
}

void HostBookBackend::remove(RecordId id, vault::records::Host expected, Done done) {
  run<Result<void>>(
      [id, expected = std::move(expected)](HostBook& book) -> asio::awaitable<Result<void>> {
        auto call = book.delete_host(id, now_ms(), expected);
        co_return co_await std::move(call);
      },
      std::move(done));
}

// Uses the three-argument form of an operation, which run_shared selects at compile time, because
// a dial needs the core's services and the call's cancel as well as the book.
std::uint64_t HostBookBackend::test_connection(vault::records::Host draft, Done done) {
  return run<Result<void>>(
      [draft = std::move(draft)](Book book, std::shared_ptr<bridge::CoreState> core,
                                 Cancel cancel) -> asio::awaitable<Result<void>> {
        // The host's TPM and security keys sign as they do in a session.
        auto ctx = core->keys ? core->keys->connect_context(std::move(book))
                              : core::connect::ConnectContext{std::move(book), core->platform.prompts};
        // Has to come after ctx is built, since that reads the key services or the prompts through
        // core.
        core.reset();  // a dial never keeps the core alive
        auto test = core::connect::test_connection(std::move(ctx), draft, std::move(cancel));
        co_return co_await std::move(test);
      },
      std::move(done));
}

void HostBookBackend::row_export(RecordId host, std::function<void(Result<std::string>)> done) {
  using R = Result<std::string>;
  run<R>([host](HostBook& book) -> asio::awaitable<R> { co_return co_await book.row_export(host); }, std::move(done));
}

void HostBookBackend::load_book(std::function<void(Result<BookView>)> done) {
  using R = Result<BookView>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> { co_return co_await read_book_view(book); }, std::move(done));
}

asio::awaitable<Result<BookView>> read_book_view(HostBook& book) {
  auto read = co_await core::hostbook::read_book(book);
  // A failed read leaves here as its error, before book_view is called.
  co_return book_view(CO_VALUE(read));
}

void HostBookBackend::words(std::function<void(Result<SecretString>)> done) {
  using R = Result<SecretString>;
  run<R>([](HostBook& book) -> asio::awaitable<R> { co_return co_await core::hostbook::recovery_words(book); },
         std::move(done));
}

void HostBookBackend::challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) {
  using R = Result<std::array<std::uint8_t, 3>>;
  run<R>([](HostBook& book) -> asio::awaitable<R> { co_return co_await core::hostbook::recovery_challenge(book); },
         std::move(done));
}

void HostBookBackend::confirm(std::array<SecretString, 3> words, std::function<void(Result<void>)> done) {
  // Shared: a call refused for a locked vault runs again with the same words.
  auto held = std::make_shared<std::array<SecretString, 3>>(std::move(words));
  run<Result<void>>(
      [held](HostBook& book) -> asio::awaitable<Result<void>> {
        // Cloned on each run, because the call below consumes the words it is given; moving them
        // out of held would leave a second run with nothing to check. Copying the lambda copies
        // the pointer only, not the words.
        std::array<SecretString, 3> typed{(*held)[0].clone(), (*held)[1].clone(), (*held)[2].clone()};
        co_return co_await core::hostbook::confirm_recovery_words(book, std::move(typed));
      },
      std::move(done));
}

// Takes the read by value so that most lists can be moved out of it. The group rows are built anew
// by list_rows, which adds their labels.
BookView book_view(core::hostbook::BookRead read) {
  BookView v;
  v.hosts = host_entries(std::move(read.hosts));
  v.endpoints = std::move(read.endpoints);
  v.groups = core::hostbook::groups::list_rows(read.groups);
  v.group_records = std::move(read.group_records);
  v.group_params = std::move(read.group_params);
  v.ungrouped_params = std::move(read.ungrouped_params);
  v.keys.reserve(read.keys.size());
  for (auto& k : read.keys) v.keys.push_back({k.id, std::move(k.name), std::move(k.kind)});
  v.tags.reserve(read.tags.size());
  for (auto& t : read.tags) {
    // The first id becomes the row's own and the rest go to also: ids 7, 9, 12 give id 7 and also
    // 9, 12, while a single id leaves also empty. ids must hold at least one id, as front() and
    // begin() + 1 are undefined on an empty list.
    TagRow row{t.ids.front(), std::move(t.name), {}};
    row.also.assign(t.ids.begin() + 1, t.ids.end());
    v.tags.push_back(std::move(row));
  }
  return v;
}

// Keeps order and count, so row i of the read is entry i of the result.
std::vector<HostEntry> host_entries(std::vector<core::hostbook::HostRow> rows) {
  std::vector<HostEntry> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (auto* h = std::get_if<vault::records::Host>(&row)) out.emplace_back(std::move(*h));
    else {
      // Whatever is not a Host must be an UnreadableRow; with a further kind of row std::get would
      // throw.
      auto& u = std::get<core::hostbook::UnreadableRow>(row);
      out.emplace_back(UnsupportedEntry{u.id, std::move(u.name)});
    }
  }
  return out;
}

}  // namespace korvane::desktop::workspace
