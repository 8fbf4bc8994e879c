#include "core/connect/connection_trial.h"

#include <optional>

#include "vault/doc/records_access.h"

namespace korvane::core::connect {
namespace {

// What the change step returns so that the commit always rolls back.
constexpr const char* kDryRun = "dry_run";

}  // namespace

Result<DialPlan> draft_dial_plan(vault::storage::Storage& s, const vault::records::Host& draft) {
  // A stored host this version cannot read still counts as saved.
  auto stored = vault::doc::get<vault::records::Host>(s.vdoc(), draft.id);
  if (!stored && stored.error().kind != vault::VaultError::Kind::newer_writer_required)
    return fail(CodedError::from_vault(stored.error()));
  const bool unsaved = stored && !stored->has_value();
  std::optional<Result<DialPlan>> plan;
  auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    TRY(vault::doc::put(vd, draft.id, draft));
    plan = plan_dial(s, draft.id);
    return std::unexpected(vault::VaultError::invalid(kDryRun));
  });
  // Anything but the planned refusal means the document may not be as it was.
  if (r || r.error().kind != vault::VaultError::Kind::invalid || r.error().field != kDryRun)
    return fail(r ? CodedError::internal() : CodedError::from_vault(r.error()));
  if (!plan) return fail(CodedError::internal());
  // A password typed for a host not saved yet has no host to be saved with:
  // the trial does not offer saving it.
  if (*plan && unsaved) (*plan)->save_option = 0;
  return std::move(*plan);
}

asio::awaitable<Result<void>> test_connection(std::shared_ptr<hostbook::HostBook> book,
                                              std::shared_ptr<prompt::PromptUi> prompts, vault::records::Host draft,
                                              Cancel cancel) {
  auto testing = test_connection(ConnectContext{std::move(book), std::move(prompts)}, std::move(draft), std::move(cancel));
  co_return co_await std::move(testing);
}

asio::awaitable<Result<void>> test_connection(ConnectContext ctx, vault::records::Host draft, Cancel cancel) {
  if (!ctx.book) co_return fail(CodedError::core(ErrorCode::vault_locked));
  auto job = ctx.book->with_vault([draft = std::move(draft)](vault::storage::Storage& s) { return draft_dial_plan(s, draft); });
  auto plan = co_await std::move(job);
  CO_CHECK(plan);
  auto dial = plan_dialer(*plan, ctx);
  auto dialled = dial(cancel);
  auto transport = co_await std::move(dialled);
  if (!transport) co_return fail(CodedError::from_ssh(transport.error()));
  (*transport)->close();
  co_return Result<void>{};
}

}  // namespace korvane::core::connect
