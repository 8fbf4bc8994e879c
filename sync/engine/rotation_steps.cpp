/*
 * Moves a sync run from one key generation to the next and keeps the members' device objects
 * supplied with wraps of the current key. carry_out_rotation drives a stored plan, while
 * adopt_newer_generation is the receiving side on a device that finds another's rotation; both end
 * in adopt_current_generation, which reloads the run's key from the vault. plan_device_updates
 * picks the objects that need a wrap and publish_device_updates writes them, with DeviceMemo
 * carrying knowledge between runs. Device objects are written through write_member_object, on
 * condition of what was read before. A write lost to another device is returned as a value instead
 * of an error, so the caller can plan again.
 */
#include "sync/engine/rotation_steps.h"
#include "sync/engine/run_steps.h"

#include <algorithm>
#include <set>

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

// A write may go out as create-only or on condition of a version, so both refusals count as losing
// to another device. The error kind is tested first because storage_error matters only for storage
// errors.
bool lost_race(const SyncError& e) {
  return e.kind == SyncError::Kind::storage &&
         (e.storage_error.kind == SK::conflict || e.storage_error.kind == SK::already_exists);
}

bool contains(const std::vector<RecordId>& ids, const RecordId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct DeviceObject {
  std::optional<m::WrapFile> file;  // none: there, but not a usable object
  // Can be missing although the object exists, when the target gave no version.
  std::optional<std::string> version;
};

// The object as the member's when it is one: this vault, this device, the
// keys the vault knows for it and a self-signature that checks.
std::optional<m::WrapFile> usable_object(RunContext& ctx, const ObjectData& data, const m::MemberEntry& member) {
  auto file = m::parse_wrap_file(crypto::ByteView(data.bytes.data(), data.bytes.size()));
  // The keys are compared with the member's row as well as self-signed: a signature alone would
  // only show that the identity agrees with itself, not that it is the one the vault knows. The
  // test for an undecoded file must stay first, since the others dereference it.
  if (!file || file->vault_id != ctx.vault_id || file->device_id != member.id ||
      file->identity.sign_public_key != member.sign_public_key || file->identity.kex_public_key != member.kex_public_key ||
      !vault::devices::check_identity(file->identity, ctx.vault_id, member.id))
    return std::nullopt;
  return std::move(*file);
}

// Three outcomes are kept apart: no object at all (empty optional), an object that is there but
// unusable (no file, perhaps a version), and a usable one. write_member_object needs the
// difference to choose between creating and replacing.
asio::awaitable<SyncResult<std::optional<DeviceObject>>> read_member_object(RunContext& ctx,
                                                                           const m::MemberEntry& member) {
  CO_TRY(data, co_await read_object(ctx, device_key(member.id)));
  if (!data) co_return std::optional<DeviceObject>{};
  co_return std::optional(DeviceObject{usable_object(ctx, *data, member), data->version});
}

// The version is filled in only for `written`, and even then it can be empty, so callers check it
// before remembering it.
struct Put {
  enum class Kind : std::uint8_t { written, skipped, lost };
  Kind kind = Kind::written;
  std::string version;
};

// The member's object with `entry` among its wraps. `found` is what is
// there (none: nothing known); an unusable object is replaced on condition
// of its version. Without an identity nobody could check the object: the
// member is skipped. `lost` when another device wrote it first.
asio::awaitable<SyncResult<Put>> write_member_object(RunContext& ctx, const m::MemberEntry& member,
                                                     const std::optional<DeviceObject>& found, m::WrapEntry entry,
                                                     std::uint32_t floor) {
  std::optional<m::DeviceIdentity> identity;
  m::WrapList wraps;
  // A usable object supplies both its identity and its wraps, so the wraps already there go into
  // the rewrite. In the other two cases the list starts empty and the object is rebuilt around the
  // new entry alone.
  if (found && found->file) {
    identity = found->file->identity;
    wraps = found->file->wraps;
  } else if (member.id == ctx.device_id) {
    auto own = locked(ctx.engine->vault(), [](Storage& s) { return m::build_identity(s); });
    identity = CO_VALUE(own);
  } else if (member.identity_sig) {
    identity = m::DeviceIdentity{*member.identity_sig, member.sign_public_key, member.kex_public_key, member.created_at};
  }
  if (!identity) co_return Put{Put::Kind::skipped, {}};
  // The floor differs by caller. A rotation from 4 to 5 passes 4, the generation still current on
  // the target, because members need that key until the meta record changes;
  // publish_device_updates passes the run's own generation.
  m::insert_wrap(wraps, std::move(entry), floor);
  auto bytes = m::encode_wrap_file(wraps, ctx.vault_id, member.id, *identity);
  // A usable file counts as present even without a version; the condition is then built from the
  // empty version instead of create-only.
  const bool there = found && (found->file || found->version);
  storage::WritePrecondition pre = storage::CreateOnly{};
  if (there) pre = meta_precondition(ctx, found->version);
  std::string key = device_key(member.id);
  auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
  // Must come before CO_CHECK, which would otherwise pass a lost race on as an error and end the
  // whole step.
  if (!put && lost_race(put.error())) co_return Put{Put::Kind::lost, {}};
  CO_CHECK(put);
  co_return Put{Put::Kind::written, std::move(*put)};
}

// Puts `entry` into the member's object as it is now; false when another
// device wrote it first (the next attempt plans again).
asio::awaitable<SyncResult<bool>> publish_wrap(RunContext& ctx, const m::MemberEntry& member, m::WrapEntry entry,
                                               std::uint32_t floor) {
  // Read immediately before the write, so the wraps carried over and the version in the condition
  // come from the same object.
  CO_TRY(found, co_await read_member_object(ctx, member));
  CO_TRY(put, co_await write_member_object(ctx, member, found, std::move(entry), floor));
  // A skipped member counts as success. Otherwise one member without an identity would send the
  // rotation round again for ever.
  co_return put.kind != Put::Kind::lost;
}

}  // namespace

// The vault must already hold the generation as its current one, through accept_device_wrap or
// promote_next_key, because the key is read back from there. The key and ids are replaced before
// the meta record is adopted, and the cached state is dropped only once that has succeeded.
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

// With devices A, B, C and B excluded, the result is A, C. A finished rotation passes two empty
// lists and uses only the clearing of the plan.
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
  // A missing object is not an error yet: it falls through to the test for a usable wrap, which
  // ends in `removed` or key_missing. An object that is there but does not decode, or names
  // another vault or device, is a verification error instead.
  CO_TRY(data, co_await read_object(ctx, device_key(ctx.device_id)));
  std::optional<m::WrapEntry> usable;
  if (data) {
    auto file = m::parse_wrap_file(crypto::ByteView(data->bytes.data(), data->bytes.size()));
    if (!file) co_return std::unexpected(SyncError::verification(device_key(ctx.device_id)));
    if (file->vault_id != ctx.vault_id || file->device_id != ctx.device_id)
      co_return std::unexpected(SyncError::verification(device_key(ctx.device_id)));
    // The first wrap that passes is taken. Its signature is checked with the sponsor's key from
    // this device's own member list, not with anything the object says about itself, and a sponsor
    // marked removed is passed over.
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
    // Asked only after the search for a wrap failed, so a device that is listed as removed but
    // does hold a valid wrap of this generation goes on with the run.
    if (removed_here()) {
      ctx.persisted.removed = true;
      co_return Out(RunOutcome::of(RunOutcome::Kind::removed));
    }
    co_return std::unexpected(SyncError::of(SyncError::Kind::key_missing));
  }
  // The wrap has to be accepted into the vault before adopt_current_generation, which would
  // otherwise read the old key back.
  auto taken = locked(ctx.engine->vault(), [&](Storage& s) {
    return m::accept_device_wrap(s, meta.generation, m::key_id_bytes(meta.key_id), ctx.vault_id, *usable);
  });
  CO_CHECK(taken);
  CO_CHECK(adopt_current_generation(ctx, meta));
  if (meta.rotation && meta.rotation->rotated_by != ctx.device_id) {
    // The notice is a courtesy: a failed read, a missing entry or an empty name just leaves it
    // out, since the new generation has been adopted by now.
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

// Works out from the vault's generation, the next key and the meta record how far an earlier
// attempt got, and continues there. `again` asks for another attempt with the same plan, `rotate`
// for a new plan for the devices returned with it.
asio::awaitable<SyncResult<RotationStep>> carry_out_rotation(RunContext& ctx, const m::RotationPlan& plan) {
  struct Keys {
    std::uint32_t generation = 0;
    std::optional<m::NextKeyId> next;
  };
  // Both values come from one locked call, so they describe the same state of the vault.
  CO_TRY(keys, locked(ctx.engine->vault(), [](Storage& s) -> vault::VaultResult<Keys> {
    return Keys{s.device_keys().generation, m::next_key_id(s)};
  }));
  CO_TRY(read, co_await read_meta(ctx));
  if (!read) co_return RotationStep{RotationStep::Kind::again, {}};
  const meta_codec::Meta& meta = read->meta;

  // For a plan of generation 5 and a vault already at 5, the key was promoted but the plan was not
  // cleared. If the meta record is at 5 too, it is adopted; if it shows 6, only the plan is ended
  // here.
  if (keys.generation >= plan.generation) {
    // Promoted before the plan could be ended.
    if (meta.generation == keys.generation) CO_CHECK(adopt_current_generation(ctx, meta));
    CO_CHECK(finish_rotation(ctx, {}, {}));
    co_return RotationStep{};
  }
  // Also guards the uses of keys.next below, which dereference it without a further test.
  if (!keys.next || keys.next->generation != plan.generation)
    co_return RotationStep{RotationStep::Kind::rotate, plan.removed};  // the next key went: a new plan
  if (meta.generation >= plan.generation) {
    // Generation alone does not tell whose rotation this is. For a plan of 5, a record at 5 with
    // the stored next key's id was written by an earlier attempt here, and control falls through
    // to the promotion at the end. A record at 5 with another key id, or one at 6, means another
    // device was first.
    if (meta.generation != plan.generation || meta.key_id != m::key_id_number(keys.next->key_id)) {
      // Another device's rotation won: the devices it left in are removed again.
      std::vector<RecordId> others = meta.rotation ? meta.rotation->removed : std::vector<RecordId>{};
      // If the plan removes A and B and the winning record lists only A, B is left over and goes
      // into a new rotation. If both are listed, nothing remains and the step is done.
      CO_TRY(rest, finish_rotation(ctx, plan.removed, others));
      spdlog::warn("sync: another rotation of generation {} won; removing {} devices again", meta.generation,
                   rest.size());
      if (rest.empty()) co_return RotationStep{};
      co_return RotationStep{RotationStep::Kind::rotate, std::move(rest)};
    }
  } else {
    // The record is still below the plan, so it must be of the generation whose key this run
    // holds. Otherwise the run lacks the key for the record it is about to replace.
    if (meta.generation != ctx.key.generation) co_return std::unexpected(SyncError::of(SyncError::Kind::key_missing));
    CO_TRY(members, locked(ctx.engine->vault(), [](Storage& s) { return m::list_members(s); }));
    for (const auto& member : members) {
      // The plan's devices are tested separately because their rows need not be marked removed
      // yet; giving one a wrap would hand it the new key. Unconfirmed members get none either,
      // apart from this device. plan_device_updates leaves out unconfirmed members by the same
      // rule.
      if (member.removed || contains(plan.removed, member.id)) continue;
      if (!member.confirmed && member.id != ctx.device_id) continue;
      const crypto::ByteView kex(member.kex_public_key.data(), member.kex_public_key.size());
      CO_TRY(entry, locked(ctx.engine->vault(), [&](Storage& s) { return m::wrap_for_rotation(s, {member.id, kex}); }));
      CO_TRY(put, co_await publish_wrap(ctx, member, std::move(entry), meta.generation));
      // Wraps already written stay on the target. This loop does not depend on the stored step, so
      // the next attempt goes through all the staying members again.
      if (!put) co_return RotationStep{RotationStep::Kind::again, {}};
    }
    // The whole document under the new key before anyone is told to switch:
    // a member that adopts the generation finds it there at once.
    m::RotationPlan at = plan;
    // Stores progress in a copy of the plan, which itself is const. Step 5 is kept after the
    // members' wraps, 6 after the snapshot and 7 after the promotion. A plan resumed at 6
    // therefore skips the snapshot, and the `at.step < 5` test keeps it from being set back to 5.
    auto keep_step = [&](std::uint8_t step) {
      at.step = step;
      return locked(ctx.engine->vault(), [&](Storage& s) { return at.serialize(s); });
    };
    if (at.step < 5) CO_CHECK(keep_step(5));
    if (at.step < 6) {
      CO_TRY(snapshot, co_await write_next_snapshot(ctx, plan.generation));
      if (!snapshot) co_return RotationStep{RotationStep::Kind::again, {}};
      CO_CHECK(keep_step(6));
    }
    // Earlier rotations' removed devices stay listed: one that lagged behind
    // more than one rotation is told it was removed, not left waiting for a key.
    std::vector<RecordId> listed = plan.removed;
    // With C in the plan and B, C and this device in the old record, the list becomes C, B. This
    // device is left out because it holds the new key and carries out the rotation.
    if (meta.rotation)
      for (const auto& id : meta.rotation->removed)
        if (!contains(listed, id) && id != ctx.device_id) listed.push_back(id);
    meta_codec::Rotation rotation{listed, ctx.device_id, meta.generation, meta_codec::RotationReason::device_removed};
    // The record gets the next revision, 13 after 12, and is built for the next key while the
    // vault still has the old one as current.
    CO_TRY(next, locked(ctx.engine->vault(), [&](Storage& s) {
      return m::rewrap_access_for_next(s, meta.revision + 1, rotation);
    }));
    auto text = meta_codec::encode(next);
    if (!text) co_return std::unexpected(m::sync_error_of(text.error()));
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    std::string key = "meta.json";
    // Conditioned on the version read at the start of the step. Any change to the record since
    // then makes the write fail and the whole step run again from a fresh read.
    auto pre = meta_precondition(ctx, read->object.version);
    auto put = co_await write_object(ctx, std::move(key), std::move(bytes), std::move(pre));
    if (!put && lost_race(put.error())) co_return RotationStep{RotationStep::Kind::again, {}};
    CO_CHECK(put);
    // Only after the record is on the target: promoting first and then losing the write would
    // leave this vault on a generation nobody else has. A cut between the two is recognised on the
    // next attempt by the matching key id.
    CO_CHECK(locked(ctx.engine->vault(), [](Storage& s) { return m::promote_next_key(s); }));
    CO_CHECK(keep_step(7));
    // Takes the record just written, not `meta`, which still describes the old generation.
    CO_CHECK(adopt_current_generation(ctx, next));
    CO_CHECK(finish_rotation(ctx, {}, {}));
    co_return RotationStep{};
  }
  // The meta record of this plan is on the target already.
  CO_CHECK(locked(ctx.engine->vault(), [](Storage& s) { return m::promote_next_key(s); }));
  // The promotion has to come before this, as the key is read back from the vault, and the plan is
  // cleared last. If the run is cut in between, the plan is still stored and the next attempt ends
  // it in the branch for an already promoted key.
  CO_CHECK(adopt_current_generation(ctx, meta));
  CO_CHECK(finish_rotation(ctx, {}, {}));
  co_return RotationStep{};
}

std::optional<DeviceEvidence> device_evidence(crypto::ByteView bytes, const RecordId& expected,
                                              const std::vector<m::MemberEntry>& members, const RecordId& vault_id) {
  auto file = m::parse_wrap_file(bytes);
  if (!file) return std::nullopt;
  auto row = std::find_if(members.begin(), members.end(), [&](const m::MemberEntry& e) { return e.id == expected; });
  if (row == members.end()) return std::nullopt;
  if (file->vault_id != vault_id || file->device_id != expected ||
      file->identity.sign_public_key != row->sign_public_key || file->identity.kex_public_key != row->kex_public_key ||
      !vault::devices::check_identity(file->identity, vault_id, expected))
    return std::nullopt;
  // An object that passes the checks but has no valid wrap yields generation 0 and count 0, which
  // is different from having no evidence.
  DeviceEvidence e;
  for (const auto& w : file->wraps) {
    auto sponsor = std::find_if(members.begin(), members.end(), [&](const m::MemberEntry& s) { return s.id == w.sponsor; });
    if (sponsor == members.end() || sponsor->removed) continue;
    const crypto::ByteView key(sponsor->sign_public_key.data(), sponsor->sign_public_key.size());
    if (!m::verify_wrap(w, vault_id, expected, key)) continue;
    // Wraps of generations 3, 5 and 4, where the signature on 5 fails, give generation 4 and count
    // 2. The kind of wrap plays no part here.
    e.generation = e.count == 0 ? w.generation : std::max(e.generation, w.generation);
    ++e.count;
  }
  return e;
}

// Works in two passes: the listing is read and sorted into up-to-date members, usable objects and
// strangers, then each member that stays is checked against the result. As a coroutine it holds
// its arguments by reference, so the index, the members and the memo must live until it has
// finished.
asio::awaitable<SyncResult<std::vector<DeviceUpdate>>> plan_device_updates(RunContext& ctx, const RemoteIndex& ix,
                                                                          const std::vector<m::MemberEntry>& members,
                                                                          DeviceMemo& memo) {
  auto member_of = [&](const RecordId& id) -> const m::MemberEntry* {
    auto it = std::find_if(members.begin(), members.end(), [&](const m::MemberEntry& e) { return e.id == id; });
    return it == members.end() ? nullptr : &*it;
  };
  // An empty version counts as unknown. It could not show that an object is unchanged, so such an
  // object is read on every run.
  auto known_version = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  auto remembered = [&](const RecordId& id, const std::optional<std::string>& version) {
    if (!known_version(version)) return false;
    // Held only inside these short helpers and never across a co_await, where the coroutine could
    // resume on another thread.
    std::lock_guard lock(memo.mutex);
    auto it = memo.current.find(id);
    // The key is compared along with the version, so entries go stale by themselves when the run
    // moves to another generation, without the memo being cleared.
    return it != memo.current.end() && it->second.first == *version && it->second.second == ctx.key;
  };
  auto remember = [&](const RecordId& id, const std::optional<std::string>& version) {
    std::lock_guard lock(memo.mutex);
    if (known_version(version)) memo.current[id] = {*version, ctx.key};
    else memo.current.erase(id);
  };
  // A stranger's object already read at this version: whether it was a device object.
  auto stranger_seen = [&](const RecordId& id, const std::optional<std::string>& version) -> std::optional<bool> {
    // None means the object has to be read; false means it was read at this version and was no
    // device object of this vault.
    if (!known_version(version)) return std::nullopt;
    std::lock_guard lock(memo.mutex);
    auto it = memo.others.find(id);
    if (it == memo.others.end() || it->second.first != *version) return std::nullopt;
    return it->second.second;
  };
  auto remember_stranger = [&](const RecordId& id, const std::optional<std::string>& version, bool device_object) {
    std::lock_guard lock(memo.mutex);
    if (known_version(version)) memo.others[id] = {*version, device_object};
    else memo.others.erase(id);
  };
  auto note_stranger = [&](const RecordId& id) {
    // try_emplace keeps the time of the first sighting. An object first seen at 1000 is reported
    // by a run started at 86401000, when the age is exactly 86400000, and by later ones while it
    // stays. A clock set back gives a negative age and an overflow is ignored, so neither reports
    // anything.
    const auto first = ctx.persisted.unknown_files.try_emplace(id, ctx.started_wall).first->second;
    std::int64_t age = 0;
    if (!__builtin_sub_overflow(ctx.started_wall, first, &age) && age >= kUnknownDeviceAfterMs) {
      SyncNotice n = SyncNotice::of(SyncNotice::Kind::unknown_device);
      n.device = id;
      ctx.notices.push_back(std::move(n));
    }
  };
  auto sponsor_ok = [&](const m::WrapEntry& w, const RecordId& recipient) {
    const m::MemberEntry* sponsor = member_of(w.sponsor);
    if (!sponsor || sponsor->removed) return false;
    const crypto::ByteView key(sponsor->sign_public_key.data(), sponsor->sign_public_key.size());
    return m::verify_wrap(w, ctx.vault_id, recipient, key).has_value();
  };

  // The listed objects in ascending device order, a later listing of one id replacing an earlier.
  std::map<RecordId, const RemoteObject*> listed;
  // The entries of ix.devices must hold Device paths; std::get throws on any other. The map keeps
  // pointers into the index instead of copies.
  for (const auto& o : ix.devices) listed[std::get<SyncPath::Device>(o.path.value).device_id] = &o;
  std::map<RecordId, DeviceObject> kept;
  std::set<RecordId> up_to_date;
  for (const auto& [id, o] : listed) {
    const m::MemberEntry* member = member_of(id);
    if (member) {
      if (remembered(id, o->info.version)) {
        up_to_date.insert(id);
        continue;
      }
    } else if (auto seen = stranger_seen(id, o->info.version)) {
      // Noted even though it is not read again; otherwise an unchanged object would never reach
      // the age at which it is reported.
      if (*seen) note_stranger(id);
      continue;
    }
    CO_TRY(data, co_await read_object(ctx, o->info.key));
    if (!data) continue;  // gone since the listing
    // The version that came with the bytes is preferred, as the object may have changed since the
    // listing. The memo and the later write condition must both refer to what was actually read.
    const std::optional<std::string> version = data->version ? data->version : o->info.version;
    if (!member) {
      auto file = m::parse_wrap_file(crypto::ByteView(data->bytes.data(), data->bytes.size()));
      const bool device_object = file && file->vault_id == ctx.vault_id && file->device_id == id;
      remember_stranger(id, version, device_object);
      if (device_object) note_stranger(id);
      continue;
    }
    // A member's unusable object is left out of `kept`, so the second pass plans a rebuild against
    // its listed version.
    if (auto file = usable_object(ctx, *data, *member)) kept.emplace(id, DeviceObject{std::move(*file), version});
  }
  // A device that became a member, or whose object went, is no stranger any more.
  std::erase_if(ctx.persisted.unknown_files,
                [&](const auto& kv) { return !listed.contains(kv.first) || member_of(kv.first); });

  std::vector<DeviceUpdate> updates;
  for (const auto& member : members) {
    if (member.removed || (!member.confirmed && member.id != ctx.device_id)) continue;
    if (up_to_date.contains(member.id)) continue;
    auto l = listed.find(member.id);
    const std::optional<std::string> listed_version = l == listed.end() ? std::nullopt : l->second->info.version;
    auto k = kept.find(member.id);
    if (k == kept.end()) {
      // Nobody could check an object without an identity.
      if (member.identity_sig || member.id == ctx.device_id) updates.push_back({std::nullopt, listed_version, member});
      continue;
    }
    const auto& wraps = k->second.file->wraps;
    // The key id matters besides the generation: if two devices each made a generation 5, a wrap
    // of the losing key has the right number but the wrong key, and the member still needs a new
    // one.
    const bool current = std::any_of(wraps.begin(), wraps.end(), [&](const m::WrapEntry& w) {
      return w.generation == ctx.key.generation && w.kind == m::WrapKind::device && w.key_id == ctx.key.key_id &&
             sponsor_ok(w, member.id);
    });
    if (current) {
      remember(member.id, k->second.version);
      continue;
    }
    // The old object goes along so that its identity and other wraps survive the rewrite. `wraps`
    // refers into the file moved here and must not be used after this.
    updates.push_back({std::move(k->second.file), k->second.version, member});
  }
  co_return updates;
}

asio::awaitable<SyncResult<void>> publish_device_updates(RunContext& ctx, const std::vector<DeviceUpdate>& updates,
                                                         DeviceMemo& memo) {
  for (const auto& u : updates) {
    const crypto::ByteView kex(u.member.kex_public_key.data(), u.member.kex_public_key.size());
    CO_TRY(entry, locked(ctx.engine->vault(), [&](Storage& s) { return m::wrap_for_device(s, {u.member.id, kex}); }));
    std::optional<DeviceObject> found;
    // With neither an object nor a version, `found` stays empty and the write becomes create-only.
    if (u.object || u.version) found = DeviceObject{u.object, u.version};
    CO_TRY(put, co_await write_member_object(ctx, u.member, found, std::move(entry), ctx.key.generation));
    // Remembering the object just written spares the next run a read. A lost or skipped write
    // leaves the memo alone, so that member is looked at again.
    if (put.kind == Put::Kind::written && !put.version.empty()) {
      std::lock_guard lock(memo.mutex);
      memo.current[u.member.id] = {put.version, ctx.key};
    }
  }
  co_return SyncResult<void>{};
}

asio::awaitable<SyncResult<void>> delete_older_generations(RunContext& ctx, const RemoteIndex& ix) {
  for (const auto& o : ix.logs) {
    std::uint32_t generation = 0;
    if (const auto* l = std::get_if<SyncPath::LogEntry>(&o.path.value)) generation = l->generation;
    else if (const auto* s = std::get_if<SyncPath::Snapshot>(&o.path.value)) generation = s->generation;
    else continue;
    // In a run at generation 5, entries of 4 are deleted while those of 5 and 6 stay. Higher ones
    // may belong to a rotation under way, which writes its snapshot before the meta record.
    if (generation >= ctx.key.generation) continue;
    // A copy is handed over because the original key is still needed to drop the cache entry,
    // which happens only after the deletion succeeded.
    std::string key = o.info.key;
    CO_CHECK(co_await delete_object(ctx, std::move(key)));
    ctx.persisted.cache.erase(o.info.key);
  }
  co_return SyncResult<void>{};
}

}  // namespace korvane::sync::engine
