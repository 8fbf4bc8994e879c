/*
 * Carries a run's storage calls to the back end under its cancel token and hands back sync errors
 * in place of storage errors. Listing also settles conflicts: it ranks the copies of a meta or
 * device object against the object's current content and tells the back end which copy to keep.
 * Reading the meta record builds on the plain object read and adds decoding and a check of the
 * vault id.
 */
#include "sync/engine/run_storage.h"
#include "sync/engine/rotation_steps.h"
#include "sync/engine/run_steps.h"

#include "sync/storage/factory.h"
#include "sync/storage/cancellable.h"
#include "vault/sync_paths/sync_path.h"

namespace korvane::sync::engine {

namespace {

// Awaits op and moves out its value. The void case needs a branch of its own because its result
// holds nothing to move.
template <class T>
asio::awaitable<SyncResult<T>> step(RunContext& ctx, asio::awaitable<storage::StorageResult<T>> op) {
  auto r = co_await storage::cancellable(ctx.backend, std::move(op), ctx.cancel);
  if (!r) co_return std::unexpected(storage::sync_error_of(r.error()));
  if constexpr (std::is_void_v<T>) co_return SyncResult<void>{};
  else co_return std::move(*r);
}

// Picks the keys that rank_copy can rank; a key that does not classify, or is of another kind,
// gets no conflict lookup.
bool examined(std::string_view key) {
  auto p = vault::sync_paths::classify(key);
  return p && (std::holds_alternative<vault::sync_paths::SyncPath::Meta>(p->value) ||
               std::holds_alternative<vault::sync_paths::SyncPath::Device>(p->value));
}

}  // namespace

// Triples compare left to right, so with equal trust a meta copy at generation 5, revision 1 beats
// one at generation 4, revision 9. A device object is checked against the device id taken from its
// own key.
std::optional<CopyRank> rank_copy(std::string_view key, const std::vector<std::uint8_t>& content,
                                  const std::vector<membership::MemberEntry>& members, const RecordId& vault_id) {
  auto path = vault::sync_paths::classify(key);
  if (!path) return std::nullopt;
  const crypto::ByteView bytes(content.data(), content.size());
  if (std::holds_alternative<vault::sync_paths::SyncPath::Meta>(path->value)) {
    auto e = meta_evidence(bytes, members, vault_id);
    if (!e) return std::nullopt;
    return CopyRank{e->trust, e->generation, e->revision};
  }
  if (const auto* d = std::get_if<vault::sync_paths::SyncPath::Device>(&path->value)) {
    auto e = device_evidence(bytes, d->device_id, members, vault_id);
    if (!e) return std::nullopt;
    return CopyRank{e->trust, e->generation, e->count};
  }
  return std::nullopt;
}

asio::awaitable<SyncResult<std::vector<ObjectInfo>>> list_all(RunContext& ctx) {
  auto listed = co_await step(ctx, ctx.backend->list(""));
  if (!listed) co_return listed;
  std::optional<std::vector<membership::MemberEntry>> members;  // read once, when a copy is there
  for (const auto& o : *listed) {
    if (!examined(o.key)) continue;
    CO_TRY(copies, co_await step(ctx, ctx.backend->conflict_versions(o.key)));
    if (copies.empty()) continue;
    if (!members) {
      auto rows = locked(ctx.engine->vault(), [](Storage& s) { return membership::list_members(s); });
      members = CO_VALUE(rows);
    }
    CO_TRY(current, co_await read_object(ctx, o.key));
    // The current content sets the bar. When the object is gone or does not rank, best stays empty
    // and the first copy that ranks takes it.
    std::optional<CopyRank> best = current ? rank_copy(o.key, current->bytes, *members, ctx.vault_id) : std::nullopt;
    std::optional<std::string> chosen;
    for (const auto& c : copies) {
      auto r = rank_copy(o.key, c.content, *members, ctx.vault_id);
      if (r && (!best || *r > *best)) {
        best = r;
        chosen = c.id;
      }
    }
    // chosen is still empty when no copy beat the current content, and the back end is told so
    // with the same call.
    CO_CHECK(co_await step(ctx, ctx.backend->resolve_conflict(o.key, chosen)));
  }
  co_return listed;
}

asio::awaitable<SyncResult<std::optional<ObjectData>>> read_object(RunContext& ctx, std::string key) {
  // Does not go through step, because the storage error's kind must be seen before it becomes a
  // sync error: not_found is an empty result here, not a failure.
  auto r = co_await storage::cancellable(ctx.backend, ctx.backend->read(std::move(key)), ctx.cancel);
  if (!r) {
    if (r.error().kind == StorageError::Kind::not_found) co_return std::optional<ObjectData>{};
    co_return std::unexpected(storage::sync_error_of(r.error()));
  }
  co_return std::optional<ObjectData>(std::move(*r));
}

asio::awaitable<SyncResult<std::string>> write_object(RunContext& ctx, std::string key, std::vector<std::uint8_t> bytes,
                                                      storage::WritePrecondition precondition) {
  co_return co_await step(ctx, ctx.backend->write(std::move(key), std::move(bytes), std::move(precondition)));
}

asio::awaitable<SyncResult<void>> delete_object(RunContext& ctx, std::string key) {
  co_return co_await step(ctx, ctx.backend->remove(std::move(key)));
}

asio::awaitable<SyncResult<std::optional<MetaRead>>> read_meta(RunContext& ctx) {
  CO_TRY(object, co_await read_object(ctx, "meta.json"));
  if (!object) co_return std::optional<MetaRead>{};
  auto meta = vault::sync_meta::decode(crypto::ByteView(object->bytes.data(), object->bytes.size()));
  if (!meta) co_return std::unexpected(SyncError::verification("meta.json"));
  if (meta->vault_id != ctx.vault_id) co_return std::unexpected(SyncError::of(SyncError::Kind::vault_mismatch));
  co_return std::optional<MetaRead>(MetaRead{std::move(*meta), std::move(*object)});
}

// Sets two decode errors apart so the caller can tell a newer format from a damaged record. Unlike
// read_meta it compares no vault id, as it gets no run context to compare with.
SyncResult<vault::sync_meta::Meta> decode_target_meta(const std::vector<std::uint8_t>& bytes) {
  auto decoded = vault::sync_meta::decode(crypto::ByteView(bytes.data(), bytes.size()));
  if (decoded) return std::move(*decoded);
  using VK = vault::VaultError::Kind;
  if (decoded.error().kind == VK::schema_too_new || decoded.error().kind == VK::newer_writer_required)
    return std::unexpected(SyncError::of(SyncError::Kind::format_too_new));
  return std::unexpected(SyncError::verification("meta.json"));
}

}  // namespace korvane::sync::engine
