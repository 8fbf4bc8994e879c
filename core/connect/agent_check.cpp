#include "core/connect/agent_check.h"

#include "core/connect/prepare.h"
#include "core/hostbook/host_book.h"
#include "keys/public_key.h"
#include "ssh/agent/local_agent.h"

namespace korvane::core::connect {

asio::awaitable<Result<AgentKeyCheck>> check_agent_keys(hostbook::HostBook& book, RecordId host,
                                                        std::optional<std::string> socket) {
  auto job = book.with_vault([host](const vault::storage::Storage& s) { return plan_dial(s, host); });
  CO_TRY(plan, co_await std::move(job));
  AgentKeyCheck check;
  const auto& target = plan.hops.back();
  if (!target.use_agent || !target.key_files.empty() || !target.credentials.empty()) co_return check;
  auto connecting = ssh::agent::connect_local(std::nullopt, std::move(socket));
  auto agent = co_await std::move(connecting);
  if (!agent) co_return check;
  auto listing = (*agent)->list_identities();
  auto ids = co_await std::move(listing);
  if (!ids) co_return check;
  for (auto& id : *ids) {
    std::string fingerprint = keys::fingerprint(id.key_blob);
    check.keys.push_back({std::move(id.key_blob), std::move(fingerprint), std::move(id.comment)});
  }
  check.choose = check.keys.size() > 1;
  co_return check;
}

}  // namespace korvane::core::connect
