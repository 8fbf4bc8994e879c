/*
 * Wraps one MuxStoreAccess in the small structs of functions that the manager's side calls. Each
 * asynchronous function hands its captured pointer to a free coroutine, which forwards to the
 * store's own method. The name lookup is the exception: it asks the store directly and never
 * suspends.
 */
#include "core/mux/store_access.h"

namespace korvane::core::multiplexer {
namespace {

// Each call's frame holds the store until its operation is over.
using Store = std::shared_ptr<MuxStoreAccess>;

// Taken by value, so the pointer is copied into the coroutine's frame. A lambda that was itself a
// coroutine would reach its captures through the lambda object, which may be gone when it resumes.
asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> load(Store s) { co_return co_await s->load_state(); }
asio::awaitable<Result<void>> save(Store s, LocalStateFile::Bytes bytes) {
  co_return co_await s->save_state(std::move(bytes));
}
asio::awaitable<Result<std::optional<approval::AuditFile::Read>>> load_audit(Store s) {
  co_return co_await s->load_audit();
}
asio::awaitable<Result<void>> save_audit(Store s, approval::AuditFile::Bytes bytes) {
  co_return co_await s->save_audit(std::move(bytes));
}
asio::awaitable<Result<void>> set_audit_aside(Store s, std::string suffix) {
  co_return co_await s->set_audit_aside(std::move(suffix));
}
asio::awaitable<Result<void>> put(Store s, vault::records::SessionRecord record, bool changed) {
  co_return co_await s->put_session(std::move(record), changed);
}
asio::awaitable<Result<void>> remove(Store s, std::string host_id, std::string key) {
  co_return co_await s->remove_session(std::move(host_id), std::move(key));
}

}  // namespace

LocalStateFile local_state_file(std::shared_ptr<MuxStoreAccess> store) {
  LocalStateFile f;
  // A plain lambda that only starts the coroutine, so the struct may be destroyed while the
  // operation still runs.
  f.load = [store] { return load(store); };
  f.save = [store](LocalStateFile::Bytes bytes) { return save(store, std::move(bytes)); };
  return f;
}

approval::AuditFile audit_file(std::shared_ptr<MuxStoreAccess> store) {
  approval::AuditFile f;
  f.load = [store] { return load_audit(store); };
  f.save = [store](approval::AuditFile::Bytes bytes) { return save_audit(store, std::move(bytes)); };
  f.set_aside = [store](std::string suffix) { return set_audit_aside(store, std::move(suffix)); };
  return f;
}

SessionRecordStore session_record_store(std::shared_ptr<MuxStoreAccess> store) {
  SessionRecordStore s;
  s.put = [store](vault::records::SessionRecord record, bool changed) { return put(store, std::move(record), changed); };
  s.remove = [store](std::string host_id, std::string key) { return remove(store, std::move(host_id), std::move(key)); };
  return s;
}

HostNameLookup host_name_lookup(std::shared_ptr<MuxStoreAccess> store) {
  return [store](const std::string& host_id) -> std::optional<std::string> {
    // An unknown host and a host with an empty name both give none, so callers need not test for
    // an empty text.
    auto named = store->lookup_group(host_id);
    if (!named || named->name.empty()) return std::nullopt;
    return std::move(named->name);
  };
}

}  // namespace korvane::core::multiplexer
