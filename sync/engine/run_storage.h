#pragma once
// The run's steps on the target: every back-end call under the run's cancel
// token (time limits are the back end's own), its failure as the run's sync error.
#include <optional>
#include <string>
#include <vector>

#include "sync/engine/engine.h"
#include "sync/membership/device_rows.h"
#include "vault/sync_meta/sync_meta.h"

namespace korvane::sync::engine {

using storage::ObjectData;
using storage::ObjectInfo;

// Lists the whole target; where a back end keeps conflicting copies of the
// meta record or a device object, the best copy is chosen first.
asio::awaitable<SyncResult<std::vector<ObjectInfo>>> list_all(RunContext& ctx);
// None when the object is not there.
asio::awaitable<SyncResult<std::optional<ObjectData>>> read_object(RunContext& ctx, std::string key);
asio::awaitable<SyncResult<std::string>> write_object(RunContext& ctx, std::string key, std::vector<std::uint8_t> bytes,
                                                      storage::WritePrecondition precondition);
// A missing object counts as deleted.
asio::awaitable<SyncResult<void>> delete_object(RunContext& ctx, std::string key);

// The target's meta record, when it has one: it must decode and name this
// vault ("verification failed: meta.json", "the target holds another vault").
struct MetaRead {
  vault::sync_meta::Meta meta;
  ObjectData object;
};
asio::awaitable<SyncResult<std::optional<MetaRead>>> read_meta(RunContext& ctx);
// A target's meta.json read outside a run (connecting, joining): a newer
// format is "format too new", anything else unreadable fails verification.
SyncResult<vault::sync_meta::Meta> decode_target_meta(const std::vector<std::uint8_t>& bytes);

// The order of conflicting copies: the larger triple wins, a tie keeps the
// earlier; none when the content is no copy to keep (it does not decode,
// names another vault or device, or a removed member or a bad signature
// made it). A meta record ranks by (trust, generation, revision), a device
// object by (trust, highest generation of its valid wraps, their number).
using CopyRank = std::tuple<std::uint8_t, std::uint32_t, std::uint64_t>;
std::optional<CopyRank> rank_copy(std::string_view key, const std::vector<std::uint8_t>& content,
                                  const std::vector<membership::MemberEntry>& members, const RecordId& vault_id);

}  // namespace korvane::sync::engine
