/*
 * Turns each store operation of the multiplexer side into a call on the host book. An operation
 * first locks the weak reference, then keeps that strong one until its awaited call is done, so
 * the book cannot go away halfway. When the book is already gone, the coroutines answer
 * `cancelled` and the group lookup answers nothing. The saved state and the approval audit are two
 * separate files of the book, and their bytes are copied between the store's `Bytes` and the
 * book's own.
 */
#include "core/services/mux_store.h"

#include "core/hostbook/session_notes.h"

namespace korvane::core::services {

// Each operation holds the book only while it runs.

asio::awaitable<Result<std::vector<vault::records::SessionRecord>>> HostBookMuxStore::list_sessions() {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await book->list_sessions();
}

asio::awaitable<Result<void>> HostBookMuxStore::put_session(vault::records::SessionRecord record, bool changed) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await hostbook::note_session(*book, std::move(record), changed);
}

asio::awaitable<Result<void>> HostBookMuxStore::remove_session(std::string host_id, std::string key) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  // The text id is parsed before the book is asked for anything, so a malformed one ends the call
  // here and removes nothing.
  CO_TRY(id, RecordId::parse_or_invalid(host_id));
  co_return co_await book->remove_session(id, std::move(key));
}

asio::awaitable<Result<void>> HostBookMuxStore::prune_sessions(std::int64_t now_ms) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await book->prune_sessions(now_ms);
}

asio::awaitable<Result<std::optional<HostBookMuxStore::Bytes>>> HostBookMuxStore::load_state() {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  CO_TRY(loaded, co_await book->load_mux_file(hostbook::MuxFile::state));
  // Nothing saved yet is a success with no value, which callers must keep apart from an error. A
  // file that exists but is empty still comes back as a value, with zero bytes.
  if (!loaded) co_return std::optional<Bytes>{};
  co_return std::optional<Bytes>(Bytes(loaded->begin(), loaded->end()));
}

asio::awaitable<Result<void>> HostBookMuxStore::save_state(Bytes bytes) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await book->save_mux_file(hostbook::MuxFile::state, vault::Bytes(bytes.begin(), bytes.end()));
}

asio::awaitable<Result<std::optional<multiplexer::approval::AuditFile::Read>>> HostBookMuxStore::load_audit() {
  using Read = multiplexer::approval::AuditFile::Read;
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  // Unlike the state, the audit is read with a `plain` flag beside its bytes, and the flag is
  // handed on unchanged.
  CO_TRY(loaded, co_await book->load_mux_file_any(hostbook::MuxFile::approval_audit));
  if (!loaded) co_return std::optional<Read>{};
  co_return std::optional<Read>(Read{Bytes(loaded->bytes.begin(), loaded->bytes.end()), loaded->plain});
}

asio::awaitable<Result<void>> HostBookMuxStore::save_audit(Bytes bytes) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await book->save_mux_file(hostbook::MuxFile::approval_audit, vault::Bytes(bytes.begin(), bytes.end()));
}

asio::awaitable<Result<void>> HostBookMuxStore::set_audit_aside(std::string suffix) {
  auto book = book_.lock();
  if (!book) co_return fail_core(ErrorCode::cancelled);
  co_return co_await book->set_mux_file_aside(hostbook::MuxFile::approval_audit, std::move(suffix));
}

std::optional<multiplexer::HostNaming> HostBookMuxStore::lookup_group(const std::string& host_id) const {
  auto book = book_.lock();
  // Each step runs only if the one before gave a value, so a gone book, an unreadable id and an
  // unknown host all end as no naming.
  auto id = book ? RecordId::parse(host_id) : std::nullopt;
  auto label = id ? book->lookup_group(*id) : std::nullopt;
  if (!label) return std::nullopt;
  return multiplexer::HostNaming{std::move(label->name), std::move(label->group)};
}

}  // namespace korvane::core::services
