/*
 * Builds two callbacks that can outlive the core they refer to. Each locks a weak core reference,
 * copies out what it needs, lets the core go, waits for the open host book and passes it to the
 * connect code. A core already gone ends the call with cancelled, and a book that fails to open
 * returns its error before anything is prepared.
 */
#include "desktop/bridge/host_opener.h"

#include "core/boot/host_book_open.h"
#include "core/keyring/key_services.h"

namespace korvane::desktop::bridge {

core::connect::HostOpener host_opener(std::shared_ptr<CoreState> core) {
  std::weak_ptr<CoreState> weak = core;
  return [weak](RecordId host, core::session::TerminalSettings terminal,
                std::optional<Bytes> agent_key) -> asio::awaitable<Result<core::session::RemoteRequest>> {
    auto c = weak.lock();
    if (!c) co_return fail(CodedError::core(ErrorCode::cancelled));
    std::weak_ptr<core::boot::CoreContext> context = c->core_context;
    auto prompts = c->platform.prompts;
    auto keys = c->keys;
    c.reset();  // a dial never keeps the core alive
    auto open = core::boot::open_host_book(context);
    CO_TRY(book, co_await std::move(open));
    // With key services present the context comes from them and the copied prompts go unused; both
    // were copied earlier because c is empty by now.
    auto ctx = keys ? keys->connect_context(std::move(book))
                    : core::connect::ConnectContext{std::move(book), std::move(prompts)};
    ctx.agent_key = std::move(agent_key);
    auto prepare = core::connect::prepare_remote(std::move(ctx), host, terminal);
    co_return co_await std::move(prepare);
  };
}

AgentKeyChecker agent_key_checker(std::shared_ptr<CoreState> core) {
  std::weak_ptr<CoreState> weak = core;
  return [weak](RecordId host) -> asio::awaitable<Result<core::connect::AgentKeyCheck>> {
    auto c = weak.lock();
    if (!c) co_return fail(CodedError::core(ErrorCode::cancelled));
    std::weak_ptr<core::boot::CoreContext> context = c->core_context;
    c.reset();
    auto open = core::boot::open_host_book(context);
    CO_TRY(book, co_await std::move(open));
    auto checking = core::connect::check_agent_keys(*book, host);
    co_return co_await std::move(checking);
  };
}

}  // namespace korvane::desktop::bridge
