/*
 * Takes a removed device from its removal through to the replacement of the vault keys it could
 * read, and reports each stage as rows for display. Work runs as jobs on the host book's vault: a
 * plan is filed there, its overview is read back, and names are joined to the ids. The replacement
 * run walks that overview key by key and writes its progress into the stored plan before and after
 * the hosts are touched, so a later run can pick up unfinished entries. Errors that stop a whole
 * call come back as its Result, while those of a single key stay in that key's row.
 */
#include "core/sync/removal_call.h"

#include <algorithm>

#include "core/hostbook/errors.h"
#include "core/keyring/key_replace.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_replacement.h"
#include "vault/ops/record_ops.h"

namespace korvane::core::sync {
namespace {

// Names read from the vault once and then used without it. A host that is missing or has an empty
// name is shown by its id text, so a label is never blank for that reason.
struct Names {
  std::map<RecordId, std::pair<std::string, std::string>> keys;  // name, fingerprint
  std::map<RecordId, std::string> hosts;
  std::string host(const RecordId& id) const {
    auto it = hosts.find(id);
    return it != hosts.end() && !it->second.empty() ? it->second : id.to_string();
  }
};

// Both lists must load: an error in either one gives no names at all, not a half-filled set.
Result<Names> read_names(const vault::storage::Storage& s) {
  Names out;
  auto keys = vault::inventory::list_deployments(s);
  if (!keys) return std::unexpected(hostbook::to_coded(keys.error()));
  for (auto& k : *keys) out.keys.emplace(k.id, std::pair{std::move(k.name), std::move(k.fingerprint)});
  auto hosts = vault::ops::hosts::list(s);
  if (!hosts) return std::unexpected(hostbook::to_coded(hosts.error()));
  // The listing yields variants, and rows that hold something other than a Host are passed over.
  for (auto& row : *hosts)
    if (auto* h = std::get_if<vault::records::Host>(&row)) out.hosts.emplace(h->id, std::move(h->name));
  return out;
}

// Gives exactly one PlannedKey per row, in the same order; replace_device_keys_call relies on this
// to index both lists with one counter.
std::vector<PlannedKey> describe(const ReplacementRows& rows, const Names& names) {
  std::vector<PlannedKey> out;
  for (const auto& row : rows) {
    PlannedKey k;
    k.key_id = row.old_key;
    k.name = row.old_key;
    // An id text that does not parse is treated like a key not found: the text stays as the name
    // and the fingerprint stays empty.
    if (auto id = RecordId::parse(row.old_key))
      if (auto it = names.keys.find(*id); it != names.keys.end()) {
        k.name = it->second.first;
        k.fingerprint = it->second.second;
      }
    // A deployment in a state other than deployed or unknown adds no label to either list.
    for (const auto& [host, d] : row.deployments) {
      if (d.state == vault::records::DeploymentState::deployed) k.hosts.push_back(names.host(host));
      else if (d.state == vault::records::DeploymentState::unknown) k.unconfirmed_hosts.push_back(names.host(host));
    }
    k.certificate_count = static_cast<std::uint32_t>(row.certificates.size());
    k.done = row.done;
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace

// Files first and reads the overview second, in separate steps, so the overview is taken after the
// filing has succeeded. The id is parsed up front, and malformed text ends the call before the
// vault is used.
asio::awaitable<Result<ReplacementRows>> plan_device_key_replacement(hostbook::HostBook& book, std::string device_id) {
  auto device = RecordId::parse(device_id);
  if (!device) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  auto filing = book.with_vault([device = *device](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::inventory::start_for_device(s, device);
    if (!r) return std::unexpected(hostbook::to_coded(r.error()));
    return {};
  });
  CO_CHECK(co_await std::move(filing));
  co_return co_await book.replacement_overview(std::move(device_id));
}

asio::awaitable<Result<RemoveDeviceOutcome>> remove_device_call(SyncFacade& facade,
                                                                std::shared_ptr<hostbook::HostBook> book,
                                                                RemoveDeviceRequest request) {
  CO_TRY(removed, co_await facade.remove_device(request.device_id));
  RemoveDeviceOutcome out{std::move(removed), std::nullopt, std::nullopt, {}};
  if (request.remove_keys) {
    out.keys = co_await facade.remove_device_keys(request.device_id);
    // The inner test looks at the Result inside the optional: labels are read only when the key
    // removal itself returned rows.
    if (book && *out.keys) {
      auto reading = book->with_vault([](vault::storage::Storage& s) { return read_names(s); });
      // Labels are an extra. If the names can't be read the map stays empty and the call goes on;
      // a row whose host id does not parse gets no label.
      if (auto names = co_await std::move(reading))
        for (const auto& row : **out.keys)
          if (auto id = RecordId::parse(row.host_id)) out.host_labels[row.host_id] = names->host(*id);
    }
  }
  if (request.follow_up) {
    // Without a book the plan can't be filed, so this part carries vault_locked while the finished
    // removal is still returned.
    if (book) out.follow_up = co_await plan_device_key_replacement(*book, request.device_id);
    else out.follow_up = std::unexpected(CodedError::core(ErrorCode::vault_locked));
  }
  co_return out;
}

// The rows come by value so that they live in the coroutine's frame across the wait for the names.
asio::awaitable<Result<std::vector<PlannedKey>>> planned_keys(hostbook::HostBook& book, ReplacementRows rows) {
  auto reading = book.with_vault([](vault::storage::Storage& s) { return read_names(s); });
  CO_TRY(names, co_await std::move(reading));
  co_return describe(rows, names);
}

// Runs the plan step again on each call, so it needs no earlier one. A failure in planning or in
// reading the names ends the call; from the loop on, errors go into the row of the key concerned.
asio::awaitable<Result<std::vector<ReplacedKey>>> replace_device_keys_call(std::shared_ptr<hostbook::HostBook> book,
                                                                           session::SessionRegistry* registry,
                                                                           std::string device_id, std::string label,
                                                                           Cancel cancel) {
  if (!book) co_return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  auto planning = plan_device_key_replacement(*book, device_id);
  CO_TRY(rows, co_await std::move(planning));
  auto reading = book->with_vault([](vault::storage::Storage& s) { return read_names(s); });
  CO_TRY(names, co_await std::move(reading));

  std::vector<ReplacedKey> out;
  const auto keys = describe(rows, names);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& key = keys[i];
    ReplacedKey r;
    r.key_id = key.key_id;
    r.name = key.name;
    r.done = key.done;
    auto old = RecordId::parse(key.key_id);
    // Finished keys are listed without further work, and an id that can't be parsed is reported in
    // its row, as no vault entry could be addressed with it.
    if (key.done || !old) {
      if (!old) r.error = CodedError::core(ErrorCode::invalid_input);
      out.push_back(std::move(r));
      continue;
    }
    // The entry's replacement: a key an earlier run made is taken again, a
    // key made now is filed there before any host is touched.
    keyring::StandIn stand_in;
    stand_in.reuse = RecordId::parse(rows[i].replacement);
    stand_in.made = [book, old = *old](RecordId fresh) -> asio::awaitable<Result<void>> {
      // Loading, changing one entry and saving happen in one vault job, which keeps the plan's
      // other entries. The false leaves this entry open while recording which new key belongs to
      // it.
      auto filing = book->with_vault([old, fresh](vault::storage::Storage& s) -> Result<void> {
        auto plan = vault::inventory::load_replacement(s);
        if (!plan) return std::unexpected(hostbook::to_coded(plan.error()));
        plan->entries[old] = vault::inventory::ReplacementEntry{fresh, false};
        if (auto saved = vault::inventory::save_replacement(s, *plan); !saved)
          return std::unexpected(hostbook::to_coded(saved.error()));
        return {};
      });
      co_return co_await std::move(filing);
    };
    auto replacing = keyring::replace_key_everywhere(book, registry, *old, label, {}, cancel, {}, std::move(stand_in));
    auto replaced = co_await std::move(replacing);
    // The entry is not marked finished on this path, so the key still counts as unfinished for the
    // next run.
    if (!replaced) {
      r.error = std::move(replaced.error());
      out.push_back(std::move(r));
      continue;
    }
    r.new_fingerprint = replaced->fingerprint;
    for (const auto& on : replaced->hosts) r.hosts.push_back({ReplacedHost::Outcome::replaced, std::nullopt, names.host(on.host)});
    // The old key is gone from the vault: the entry names the key that stands for it and is finished.
    auto marking = book->with_vault([old = *old, fresh = replaced->new_key](vault::storage::Storage& s) -> Result<void> {
      // The plan is loaded afresh because the made callback may have saved a change to it since
      // the overview was read.
      auto plan = vault::inventory::load_replacement(s);
      if (!plan) return std::unexpected(hostbook::to_coded(plan.error()));
      plan->entries[old] = vault::inventory::ReplacementEntry{fresh, true};
      if (auto saved = vault::inventory::save_replacement(s, *plan); !saved)
        return std::unexpected(hostbook::to_coded(saved.error()));
      return {};
    });
    // If only the marking fails, the row keeps its new fingerprint and hosts but reports the error
    // and stays not done.
    if (auto marked = co_await std::move(marking); !marked) r.error = std::move(marked.error());
    else r.done = true;
    out.push_back(std::move(r));
  }
  co_return out;
}

asio::awaitable<Result<std::vector<std::string>>> unfinished_replacements(hostbook::HostBook& book) {
  auto read = [](vault::storage::Storage& s) -> Result<std::vector<std::string>> {
    auto plan = vault::inventory::load_replacement(s);
    if (!plan) return std::unexpected(hostbook::to_coded(plan.error()));
    std::vector<std::string> out;
    // One open key is enough to list a device: with three keys of which two are done it appears,
    // with all three done or no rows it does not. The entries are keyed by old key and shared
    // between the devices.
    for (const auto& [device, keys] : plan->devices) {
      const auto rows = vault::inventory::device_key_replacements(keys, plan->entries);
      if (std::ranges::any_of(rows, [](const auto& r) { return !r.done; })) out.push_back(device.to_string());
    }
    return out;
  };
  auto reading = book.with_vault(std::move(read));
  co_return co_await std::move(reading);
}

asio::awaitable<Result<std::uint32_t>> vault_key_count(hostbook::HostBook& book) {
  auto count = [](vault::storage::Storage& s) -> Result<std::uint32_t> {
    auto rows = vault::inventory::list_deployments(s);
    if (!rows) return std::unexpected(hostbook::to_coded(rows.error()));
    const auto n = std::ranges::count_if(*rows, [](const vault::inventory::KeyInventoryRow& r) {
      return r.key_class == vault::inventory::KeyClass::software && !r.public_only;
    });
    // The limit is applied in 64 bits before narrowing; a plain cast would turn 4294967296 into 0,
    // whereas this gives 4294967295.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, 0xffffffff));
  };
  // Named locals: gcc 12 ends a closure built inside a co_await operand early.
  auto counting = book.with_vault(std::move(count));
  co_return co_await std::move(counting);
}

}  // namespace korvane::core::sync
