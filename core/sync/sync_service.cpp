#include "core/sync/sync_service.h"

#include <mutex>

#include "core/boot/host_book_open.h"

namespace korvane::core::sync {

namespace {
// The book of the current opening; the facade asks for it on a core worker,
// the opening and the lock fill and empty it from theirs.
struct OpenBook {
  std::mutex m;
  std::weak_ptr<hostbook::HostBook> book;
};
}  // namespace

std::shared_ptr<SyncFacade> start_sync_service(const std::shared_ptr<boot::CoreContext>& core,
                                               std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring,
                                               asio::any_io_executor executor) {
  auto open = std::make_shared<OpenBook>();
  if (core && core->boot) {
    boot::on_vault_open(*core->boot, [open](std::shared_ptr<hostbook::HostBook> book) {
      std::lock_guard l(open->m);
      open->book = book;
    });
    boot::on_vault_lock(*core->boot, [open] {
      std::lock_guard l(open->m);
      open->book.reset();
    });
  }
  auto books = [open]() -> Result<std::shared_ptr<hostbook::HostBook>> {
    std::lock_guard l(open->m);
    if (auto b = open->book.lock()) return b;
    return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  };
  // Without steps of its own the facade's cycles run the document runs.
  auto facade = std::make_shared<SyncFacade>(std::move(books), std::move(keyring), std::move(executor));
  // The book moved to the joined vault's folder itself; the program's status
  // names the joined vault from now on (the next start finds it in its folder).
  std::weak_ptr<boot::CoreContext> weak = core;
  facade->on_vault_replaced([weak](const RecordId& previous, const RecordId& joined, const std::filesystem::path&) {
    auto c = weak.lock();
    if (!c || !c->boot) return;
    std::lock_guard l(c->boot->status_mutex);
    if (c->boot->status.vault_id == previous) c->boot->status.vault_id = joined;
  });
  return facade;
}

}  // namespace korvane::core::sync
