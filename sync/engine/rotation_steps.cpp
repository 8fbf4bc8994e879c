#include "sync/engine/rotation_steps.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "sync/membership/device_rows.h"
#include "sync/membership/rotation.h"
#include "sync/membership/vault_keys.h"

namespace korvane::sync::engine {

namespace m = membership;
namespace meta_codec = vault::sync_meta;
using SK = StorageError::Kind;

namespace {

std::string device_key(const RecordId& id) { return SyncPath{SyncPath::Device{id}}.fmt(); }

bool lost_race(const SyncError& e) {
  return e.kind == SyncError::Kind::storage &&
         (e.storage_error.kind == SK::conflict || e.storage_error.kind == SK::already_exists);
}

bool contains(const std::vector<RecordId>& ids, const RecordId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct DeviceObject {
  m::WrapFile file;
  std::optional<std::string> version;
};

// The member's object when it is one: this vault, this device, the keys the
// vault knows for it and a self-signature that checks.
asio::awaitable<SyncResult<std::optional<DeviceObject>>> read_member_object(RunContext& ctx,
                                                                           const m::MemberEntry& member) {
  auto data = co_await read_object(ctx, device_key(member.id));
  if (!data) co_return std::unexpected(data.error());
  if (!*data) co_return std::optional<DeviceObject>{};
  DeviceObject out;
  out.version = (*data)->version;
  auto file = m::parse_wrap_file(crypto::ByteView((*data)->bytes.data(), (*data)->bytes.size()));
  if (!file || file->vault_id != ctx.vault_id || file->device_id != member.id ||
      file->identity.sign_public_key != member.sign_public_key || file->identity.kex_public_key != member.kex_public_key ||
      !vault::devices::check_identity(file->identity, ctx.vault_id, member.id)) {
    // Not usable: replaced on condition of the version seen.
    out.file.device_id = member.id;
    out.file.vault_id = ctx.vault_id;
    out.file.identity.created_at = -1;
    co_return std::optional(std::move(out));
  }
  out.file = std::move(*file);
  co_return std::optional(std::move(out));
}

// Puts `entry` into the member's object; false when another device wrote it
// first (the next attempt plans again). `written` gets the new version.
asio::awaitable<SyncResult<bool>> publish_wrap(RunContext& ctx, const m::MemberEntry& member, m::WrapEntry entry,
                                               std::uint32_t floor, std::string* written = nullptr) {
  auto found = co_await read_member_object(ctx, member);
  if (!found) co_return std::unexpected(found.error());
  std::optional<m::DeviceIdentity> identity;
  m::WrapList wraps;
  if (*found && (*found)->file.identity.created_at != -1) {
    identity = (*found)->file.identity;
    wraps = (*found)->file.wraps;
  } else if (member.id == ctx.device_id) {
    auto own = locked(ctx.engine->vault(), [](Storage& s) { return m::build_identity(s); });
    if (!own) co_return std::unexpected(own.error());
    identity = *own;
  } else if (member.identity_sig) {
    identity = m::DeviceIdentity{*member.identity_sig, member.sign_public_key, member.kex_public_key, member.created_at};
  }
  // Without an identity nobody could check the object: the member is left out.
  if (!identity) co_return true;
  m::insert_wrap(wraps, std::move(entry), floor);
  auto bytes = m::encode_wrap_file(wraps, ctx.vault_id, member.id, *identity);
  storage::WritePrecondition pre = storage::CreateOnly{};
  if (*found) pre = meta_precondition(ctx, (*found)->version);
  std::string key = device_key(member.id);
  auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
  if (!put && lost_race(put.error())) co_return false;
  if (!put) co_return std::unexpected(put.error());
  if (written) *written = *put;
  co_return true;
}

}  // namespace

SyncResult<void> adopt_current_generation(RunContext& ctx, const meta_codec::Meta& meta) {
  ctx.key = TRY(locked(ctx.engine->vault(), [](Storage& s) -> vault::VaultResult<m::KeyRef> {
    return m::current_key_id(s);
  }));
  ctx.vault_id = ctx.key.vault_id;
  ctx.device_id = ctx.key.device_id;
  TRY(adopt_meta(ctx, meta));
  ctx.persisted.cache.clear();
  ctx.persisted.failures.clear();
  ctx.persisted.last_remote_vv.clear();
  return {};
}

SyncResult<std::vector<RecordId>> finish_rotation(RunContext& ctx, std::vector<RecordId> devices,
                                                  const std::vector<RecordId>& excluded) {
  TRY(locked(ctx.engine->vault(), [](Storage& s) { return m::clear_rotation(s); }));
  std::erase_if(devices, [&](const RecordId& id) { return contains(excluded, id); });
  return devices;
}

asio::awaitable<SyncResult<std::optional<RunOutcome>>> adopt_newer_generation(
    RunContext& ctx, const meta_codec::Meta& meta, const std::vector<m::MemberEntry>& members) {
  using Out = std::optional<RunOutcome>;
  auto removed_here = [&] { return meta.rotation && contains(meta.rotation->removed, ctx.device_id); };
  auto data = co_await read_object(ctx, device_key(ctx.device_id));
  if (!data) co_return std::unexpected(data.error());
  std::optional<m::WrapEntry> usable;
  if (*data) {
    auto file = m::parse_wrap_file(crypto::ByteView((*data)->bytes.data(), (*data)->bytes.size()));
    if (!file) co_return std::unexpected(SyncError::verification(device_key(ctx.device_id)));
    if (file->vault_id != ctx.vault_id || file->device_id != ctx.device_id)
      co_return std::unexpected(SyncError::verification(device_key(ctx.device_id)));
    for (const auto& w : file->wraps) {
      if (w.generation != meta.generation || w.kind != m::WrapKind::device) continue;
      auto sponsor = std::find_if(members.begin(), members.end(), [&](const m::MemberEntry& e) { return e.id == w.sponsor; });
      if (sponsor == members.end() || sponsor->removed) continue;
      const crypto::ByteView key(sponsor->sign_public_key.data(), sponsor->sign_public_key.size());
      if (!m::verify_wrap(w, ctx.vault_id, ctx.device_id, key)) continue;
      usable = w;
      break;
    }
  }
  if (!usable) {
    if (removed_here()) {
      ctx.persisted.removed = true;
      co_return Out(RunOutcome::of(RunOutcome::Kind::removed));
    }
    co_return std::unexpected(SyncError::of(SyncError::Kind::key_missing));
  }
  auto taken = locked(ctx.engine->vault(), [&](Storage& s) {
    return m::accept_device_wrap(s, meta.generation, m::key_id_bytes(meta.key_id), ctx.vault_id, *usable);
  });
  if (!taken) co_return std::unexpected(taken.error());
  CO_CHECK(adopt_current_generation(ctx, meta));
  if (meta.rotation && meta.rotation->rotated_by != ctx.device_id) {
    auto entry = locked(ctx.engine->vault(), [&](Storage& s) { return m::read_device_entry(s, meta.rotation->rotated_by); });
    if (entry && *entry && !(*entry)->name.empty()) {
      SyncNotice n = SyncNotice::of(SyncNotice::Kind::key_rotated);
      n.name = (*entry)->name;
      n.device = meta.rotation->rotated_by;
      ctx.notices.push_back(std::move(n));
    }
  }
  co_return Out{};
}

asio::awaitable<SyncResult<RotationStep>> carry_out_rotation(RunContext& ctx, const m::RotationPlan& plan) {
  struct Keys {
    std::uint32_t generation = 0;
    std::optional<m::NextKeyId> next;
  };
  auto keys = locked(ctx.engine->vault(), [](Storage& s) -> vault::VaultResult<Keys> {
    return Keys{s.device_keys().generation, m::next_key_id(s)};
  });
  if (!keys) co_return std::unexpected(keys.error());
  auto read = co_await read_meta(ctx);
  if (!read) co_return std::unexpected(read.error());
  if (!*read) co_return RotationStep{RotationStep::Kind::again, {}};
  const meta_codec::Meta& meta = (*read)->meta;

  if (keys->generation >= plan.generation) {
    // Promoted before the plan could be ended.
    if (meta.generation == keys->generation) CO_CHECK(adopt_current_generation(ctx, meta));
    CO_CHECK(finish_rotation(ctx, {}, {}));
    co_return RotationStep{};
  }
  if (!keys->next || keys->next->generation != plan.generation)
    co_return RotationStep{RotationStep::Kind::rotate, plan.removed};  // the next key went: a new plan
  if (meta.generation >= plan.generation) {
    if (meta.generation != plan.generation || meta.key_id != m::key_id_number(keys->next->key_id)) {
      // Another device's rotation won: the devices it left in are removed again.
      std::vector<RecordId> others = meta.rotation ? meta.rotation->removed : std::vector<RecordId>{};
      auto rest = finish_rotation(ctx, plan.removed, others);
      if (!rest) co_return std::unexpected(rest.error());
      spdlog::warn("sync: another rotation of generation {} won; removing {} devices again", meta.generation,
                   rest->size());
      if (rest->empty()) co_return RotationStep{};
      co_return RotationStep{RotationStep::Kind::rotate, std::move(*rest)};
    }
  } else {
    if (meta.generation != ctx.key.generation) co_return std::unexpected(SyncError::of(SyncError::Kind::key_missing));
    auto members = locked(ctx.engine->vault(), [](Storage& s) { return m::list_members(s); });
    if (!members) co_return std::unexpected(members.error());
    for (const auto& member : *members) {
      if (member.removed || contains(plan.removed, member.id)) continue;
      if (!member.confirmed && member.id != ctx.device_id) continue;
      const crypto::ByteView kex(member.kex_public_key.data(), member.kex_public_key.size());
      auto entry = locked(ctx.engine->vault(), [&](Storage& s) { return m::wrap_for_rotation(s, {member.id, kex}); });
      if (!entry) co_return std::unexpected(entry.error());
      auto put = co_await publish_wrap(ctx, member, std::move(*entry), meta.generation);
      if (!put) co_return std::unexpected(put.error());
      if (!*put) co_return RotationStep{RotationStep::Kind::again, {}};
    }
    // Earlier rotations' removed devices stay listed: one that lagged behind
    // more than one rotation is told it was removed, not left waiting for a key.
    std::vector<RecordId> listed = plan.removed;
    if (meta.rotation)
      for (const auto& id : meta.rotation->removed)
        if (!contains(listed, id) && id != ctx.device_id) listed.push_back(id);
    meta_codec::Rotation rotation{listed, ctx.device_id, meta.generation, meta_codec::RotationReason::device_removed};
    auto next = locked(ctx.engine->vault(), [&](Storage& s) {
      return m::rewrap_access_for_next(s, meta.revision + 1, rotation);
    });
    if (!next) co_return std::unexpected(next.error());
    auto text = meta_codec::encode(*next);
    if (!text) co_return std::unexpected(m::sync_error_of(text.error()));
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    std::string key = "meta.json";
    auto pre = meta_precondition(ctx, (*read)->object.version);
    auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
    if (!put && lost_race(put.error())) co_return RotationStep{RotationStep::Kind::again, {}};
    if (!put) co_return std::unexpected(put.error());
    auto promoted = locked(ctx.engine->vault(), [](Storage& s) { return m::promote_next_key(s); });
    if (!promoted) co_return std::unexpected(promoted.error());
    CO_CHECK(adopt_current_generation(ctx, *next));
    CO_CHECK(finish_rotation(ctx, {}, {}));
    co_return RotationStep{};
  }
  // The meta record of this plan is on the target already.
  auto promoted = locked(ctx.engine->vault(), [](Storage& s) { return m::promote_next_key(s); });
  if (!promoted) co_return std::unexpected(promoted.error());
  CO_CHECK(adopt_current_generation(ctx, meta));
  CO_CHECK(finish_rotation(ctx, {}, {}));
  co_return RotationStep{};
}

asio::awaitable<SyncResult<void>> publish_device_updates(RunContext& ctx, const std::vector<m::MemberEntry>& members,
                                                         const RemoteIndex& ix, DeviceMemo& memo) {
  auto listed_version = [&](const RecordId& id) -> std::optional<std::string> {
    auto it = ix.by_key.find(device_key(id));
    if (it == ix.by_key.end() || !it->second.version || it->second.version->empty()) return std::nullopt;
    return it->second.version;
  };
  auto remembered = [&](const RecordId& id, const std::optional<std::string>& version) {
    if (!version) return false;
    std::lock_guard lock(memo.mutex);
    auto it = memo.current.find(id);
    return it != memo.current.end() && it->second.first == *version && it->second.second == ctx.key;
  };
  auto remember = [&](const RecordId& id, const std::optional<std::string>& version) {
    std::lock_guard lock(memo.mutex);
    if (version && !version->empty()) memo.current[id] = {*version, ctx.key};
    else memo.current.erase(id);
  };
  auto sponsor_ok = [&](const m::WrapEntry& w, const RecordId& recipient) {
    auto sponsor = std::find_if(members.begin(), members.end(), [&](const m::MemberEntry& e) { return e.id == w.sponsor; });
    if (sponsor == members.end() || sponsor->removed) return false;
    const crypto::ByteView key(sponsor->sign_public_key.data(), sponsor->sign_public_key.size());
    return m::verify_wrap(w, ctx.vault_id, recipient, key).has_value();
  };
  // A device object of a device that is no member, there a day or longer.
  for (const auto& o : ix.devices) {
    const auto& id = std::get<SyncPath::Device>(o.path.value).device_id;
    const bool member = std::any_of(members.begin(), members.end(), [&](const m::MemberEntry& e) { return e.id == id; });
    if (member) {
      ctx.persisted.unknown_files.erase(id);
      continue;
    }
    const auto first = ctx.persisted.unknown_files.try_emplace(id, ctx.started_wall).first->second;
    std::int64_t age = 0;
    if (!__builtin_sub_overflow(ctx.started_wall, first, &age) && age >= kUnknownDeviceAfterMs) {
      SyncNotice n = SyncNotice::of(SyncNotice::Kind::unknown_device);
      n.device = id;
      ctx.notices.push_back(std::move(n));
    }
  }
  for (const auto& member : members) {
    if (member.removed || (!member.confirmed && member.id != ctx.device_id)) continue;
    const auto listed = listed_version(member.id);
    if (remembered(member.id, listed)) continue;
    auto found = co_await read_member_object(ctx, member);
    if (!found) co_return std::unexpected(found.error());
    if (*found && (*found)->file.identity.created_at != -1) {
      const auto& wraps = (*found)->file.wraps;
      const bool current = std::any_of(wraps.begin(), wraps.end(), [&](const m::WrapEntry& w) {
        return w.generation == ctx.key.generation && w.kind == m::WrapKind::device && w.key_id == ctx.key.key_id &&
               sponsor_ok(w, member.id);
      });
      if (current) {
        remember(member.id, (*found)->version ? (*found)->version : listed);
        continue;
      }
    }
    const crypto::ByteView kex(member.kex_public_key.data(), member.kex_public_key.size());
    auto entry = locked(ctx.engine->vault(), [&](Storage& s) { return m::wrap_for_device(s, {member.id, kex}); });
    if (!entry) co_return std::unexpected(entry.error());
    std::string written;
    auto put = co_await publish_wrap(ctx, member, std::move(*entry), ctx.key.generation, &written);
    if (!put) co_return std::unexpected(put.error());
    if (*put && !written.empty()) remember(member.id, written);
  }
  co_return SyncResult<void>{};
}

asio::awaitable<SyncResult<void>> delete_older_generations(RunContext& ctx, const RemoteIndex& ix) {
  for (const auto& o : ix.logs) {
    std::uint32_t generation = 0;
    if (const auto* l = std::get_if<SyncPath::LogEntry>(&o.path.value)) generation = l->generation;
    else if (const auto* s = std::get_if<SyncPath::Snapshot>(&o.path.value)) generation = s->generation;
    else continue;
    if (generation >= ctx.key.generation) continue;
    std::string key = o.info.key;
    auto gone = co_await delete_object(ctx, std::move(key));
    if (!gone) co_return std::unexpected(gone.error());
    ctx.persisted.cache.erase(o.info.key);
  }
  co_return SyncResult<void>{};
}

}  // namespace korvane::sync::engine
