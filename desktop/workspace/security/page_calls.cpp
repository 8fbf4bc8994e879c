/*
 * Builds the three functions the security page uses to reach the host book. Each one wraps a
 * core::hostbook coroutine in an op and hands it, with the page's callback, to book.run, which
 * delivers the typed result. The functions hold the backend by reference, while the arguments of a
 * change travel inside the op.
 */
#include "desktop/workspace/security/page_calls.h"

#include <cstddef>  // before asio

#include "core/boot/host_book_open.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::security {

SecurityCalls core_security_calls(HostBookBackend& book) {
  using core::hostbook::HostBook;
  SecurityCalls calls;
  calls.overview = [&book](std::function<void(Result<SecurityOverview>)> done) {
    auto op = [](HostBook& b) -> asio::awaitable<Result<SecurityOverview>> {
      auto reading = core::hostbook::security_overview(b);
      co_return co_await std::move(reading);
    };
    book.run<Result<SecurityOverview>>(std::move(op), std::move(done));
  };
  calls.change_password = [&book](std::optional<SecretString> current, std::optional<SecretString> next,
                                  std::function<void(Result<void>)> done) {
    // Shared, so the call's copies are one pair of buffers, wiped when the call ends.
    auto secrets = std::make_shared<std::pair<std::optional<SecretString>, std::optional<SecretString>>>(
        std::move(current), std::move(next));
    // This op takes the core state as well as the book, because the keyring is read from the boot
    // data.
    auto op = [secrets](HostBookBackend::Book b, std::shared_ptr<bridge::CoreState> core,
                        Cancel) -> asio::awaitable<Result<void>> {
      std::shared_ptr<keyring::PlatformKeyring> ring;
      // If the core, its context or its boot data is missing, ring stays null and is passed on
      // that way.
      if (core && core->core_context && core->core_context->boot) ring = core->core_context->boot->keyring;
      auto changing = core::hostbook::change_vault_password(*b, std::move(ring), std::move(secrets->first),
                                                            std::move(secrets->second));
      // A moved-from optional still counts as holding a value, so both are emptied here, before
      // the wait, instead of staying engaged until the op is destroyed.
      secrets->first.reset(), secrets->second.reset();
      co_return co_await std::move(changing);
    };
    book.run<Result<void>>(std::move(op), std::move(done));
  };
  calls.set_host_key_checking = [&book](std::uint8_t mode, std::function<void(Result<std::uint8_t>)> done) {
    auto op = [mode](HostBook& b) -> asio::awaitable<Result<std::uint8_t>> {
      auto setting = core::hostbook::set_host_key_checking(b, mode);
      co_return co_await std::move(setting);
    };
    book.run<Result<std::uint8_t>>(std::move(op), std::move(done));
  };
  return calls;
}

}  // namespace korvane::desktop::workspace::security
