/*
 * Gives storage back ends their asynchronous interface and the rules for object keys. Each of
 * list, read, write and remove packs its arguments and a shared pointer to the back end into a
 * job, and on_pool() runs the matching blocking *_now method off the caller's coroutine. Failures
 * come back as StorageError values. The conflict methods have defaults that do no work.
 */
#include "sync/storage/backend.h"

#include <exception>
#include <utility>

#include "common/async/hop.h"
#include "common/async/runtime.h"

namespace korvane::sync::storage {

namespace {

// Upper case, spaces, backslashes, colons and non-ASCII bytes are all outside the key alphabet.
bool key_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '/';
}

StorageError worker_failed() { return StorageError::other_failure("worker failed"); }

// The job owns the back end and its arguments; an exception or a missing
// runtime reads as a lost worker. (Closures are named locals before a
// co_await: GCC 12 destroys temporaries in the operand too early.)
template <class T, class F>
asio::awaitable<StorageResult<T>> on_pool(F f) {
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(worker_failed());
  // The try block covers the awaited job, so an exception thrown by a *_now method ends here and
  // does not reach the caller.
  try {
    co_return co_await async::run_blocking(**rt, std::move(f));
  } catch (...) {
    co_return std::unexpected(worker_failed());
  }
}

}  // namespace

// Accepts relative, slash-separated keys of 1 to 200 bytes, such as "a/b.c".
StorageResult<void> validate_object_key(std::string_view key) {
  const auto invalid = std::unexpected(StorageError::of(StorageError::Kind::invalid_path));
  if (key.empty() || key.size() > 200) return invalid;
  for (unsigned char c : key)
    if (!key_byte(c)) return invalid;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    const std::string_view seg = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty segment means a leading, trailing or doubled slash, so "/a", "a/" and "a//b" are
    // refused. "." and ".." are refused as whole segments, since a file system would read them as
    // directories; "a..b" passes.
    if (seg.empty() || seg == "." || seg == "..") return invalid;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

StorageResult<void> validate_prefix(std::string_view prefix) {
  // An empty prefix is valid and means no restriction, unlike an empty key.
  if (prefix.empty()) return {};
  // One trailing slash is dropped because the key rules would refuse it: "a/" is checked as "a".
  // "/" becomes empty and "a//" becomes "a/", and both are refused.
  if (prefix.back() == '/') prefix.remove_suffix(1);
  return validate_object_key(prefix);
}

asio::awaitable<StorageResult<std::vector<ObjectInfo>>> StorageBackend::list(std::string prefix) {
  // The shared pointer keeps the back end alive while a worker runs the job, even if the caller
  // lets go of its own. The object must be owned by a shared_ptr, or shared_from_this() throws. An
  // asio coroutine starts when awaited, so the object must also live until then.
  auto self = shared_from_this();
  auto job = [self, prefix = std::move(prefix)] { return self->list_now(prefix); };
  co_return co_await on_pool<std::vector<ObjectInfo>>(std::move(job));
}

asio::awaitable<StorageResult<ObjectData>> StorageBackend::read(std::string key) {
  auto self = shared_from_this();
  auto job = [self, key = std::move(key)] { return self->read_now(key); };
  co_return co_await on_pool<ObjectData>(std::move(job));
}

asio::awaitable<StorageResult<std::string>> StorageBackend::write(std::string key, std::vector<std::uint8_t> bytes,
                                                                  WritePrecondition precondition) {
  auto self = shared_from_this();
  // The bytes are moved into the job, so the worker does not depend on the caller's buffer.
  auto job = [self, key = std::move(key), bytes = std::move(bytes), precondition = std::move(precondition)] {
    return self->write_now(key, bytes, precondition);
  };
  co_return co_await on_pool<std::string>(std::move(job));
}

asio::awaitable<StorageResult<void>> StorageBackend::remove(std::string key) {
  auto self = shared_from_this();
  auto job = [self, key = std::move(key)] { return self->remove_now(key); };
  co_return co_await on_pool<void>(std::move(job));
}

// The default for a back end without conflict copies: an empty list, not an error.
asio::awaitable<StorageResult<std::vector<ConflictVersion>>> StorageBackend::conflict_versions(std::string) {
  co_return std::vector<ConflictVersion>{};
}

// Succeeds without doing anything, in line with the empty list above.
asio::awaitable<StorageResult<void>> StorageBackend::resolve_conflict(std::string, std::optional<std::string>) {
  co_return StorageResult<void>{};
}

}  // namespace korvane::sync::storage
