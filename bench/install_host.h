#pragma once
// What the benches that install a key on a loopback host share: the saved
// host of an sshd's account that signs in with another vault key of its own
// (which sshd knows from its folder), its host key trusted as the window
// trusts it.
#include <cstddef>  // before asio

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/sshd_known_record.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/keyring/key_actions.h"
#include "testsupport/sshd.h"

namespace korvane::bench {

// The saved host, or the step that failed.
inline asio::awaitable<Result<vault::records::Host>> saved_install_host(std::shared_ptr<core::hostbook::HostBook> book,
                                                                        testsupport::Sshd& sshd,
                                                                        std::string user) {
  core::keyring::KeyActions actions(*book);
  auto making = actions.create_key(
      core::keyring::NewKey{"admin", vault::records::ConfirmPolicy::device_unlock(), core::keyring::NewKeyType::ed25519, 0, ""}, 1);
  CO_TRY(admin, co_await std::move(making));
  auto lining = actions.authorized_key_line("admin", admin.id);
  CO_TRY(line, co_await std::move(lining));
  sshd.authorize(user, line.line);
  vault::records::Host h;
  h.id = RecordId::make();
  h.name = "box";
  h.address = "127.0.0.1";
  h.params.port = std::uint16_t(sshd.port());
  h.params.user = user;
  h.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{admin.id});
  auto saving = book->save_host(h, std::nullopt, std::vector<std::string>{}, 1700000000000);
  CO_CHECK(co_await std::move(saving));
  auto record = core::hostbook::testing::sshd_known_record(sshd);
  if (!record) co_return fail_core(ErrorCode::not_found);
  const vault::records::KnownRecord known = std::move(*record);
  auto trusting = book->with_vault([known](vault::storage::Storage& st) -> Result<void> {
    auto r = vault::storage::journal::commit(
        st, [&](vault::doc::VaultDoc& vd) { return core::hostbook::trust::put_record(vd, known.id, known); });
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  });
  CO_CHECK(co_await std::move(trusting));
  co_return h;
}

}  // namespace korvane::bench
