#pragma once
// Bringing the core up from the start configuration, and taking it down.
#include <memory>

#include <asio/awaitable.hpp>

#include "common/secret.h"
#include "core/boot/entered.h"
#include "desktop/bridge/core_bridge.h"

namespace korvane::core::hostbook { class HostBook; }

namespace korvane::desktop::bridge {

// "de" stays German; every other code becomes "en".
std::string normalise_language(const std::string& code);

// Checks the configuration, opens the device-local storage on the blocking pool
// and builds the core state with the platform's services. Errors: core.invalid_input for an empty folder
// path, local_io for a file-system failure, core.internal when the storage step
// throws.
asio::awaitable<Result<std::shared_ptr<CoreState>>> boot(entry::StartConfig config, async::CoreRuntime* runtime,
                                                         PlatformServices services = {});

// The storage step on its own (blocking; runs on the pool): the data, cache and
// configuration folders, each created when missing and checked. A failure is
// local_io with the folder in the detail "folder".
Result<void> open_storage(const entry::StartConfig& config);

// Opens the vault and its host book (start-up and the lock screen), owned by the
// core so that shutdown waits for it. A refusal for want of a password
// ("core.vault_locked", "core.invalid_input") says in the detail "vault" whether
// a vault exists ("existing") or a first one is to be made ("none").
// `key_proven` runs once the secret has opened the vault's key, before its
// document is read (on a core thread).
asio::awaitable<Result<std::shared_ptr<core::hostbook::HostBook>>> open_vault(
    std::shared_ptr<CoreState> core, std::optional<SecretString> password,
    core::boot::Entered entered = core::boot::Entered::password, std::function<void()> key_proven = {});

// A locked vault's refusal with the detail "vault": "existing" when a vault
// is on this computer (its folder unreadable counts), "none" when a first one
// is to be made; other errors pass as they are.
asio::awaitable<CodedError> with_vault_detail(std::shared_ptr<CoreState> core, CodedError refused);

// Makes the password hash's memory ready for the open to come (the lock screen,
// once the password is being typed). Always succeeds: without it the open
// allocates its own.
asio::awaitable<Result<void>> prepare_password_open(std::shared_ptr<CoreState> core);

// Closes sessions, stops sync and saves the workspace; the second and later
// calls do nothing and succeed.
asio::awaitable<Result<void>> shutdown(std::shared_ptr<CoreState> core);

// The long-lived core call of the workspace: serves workspace requests until the
// core's token fires and the channel is closed, then shuts the core down.
// Failures are logged with their code and go no further.
asio::awaitable<Result<void>> core_watch(std::shared_ptr<CoreState> core, Cancel token);

}  // namespace korvane::desktop::bridge
