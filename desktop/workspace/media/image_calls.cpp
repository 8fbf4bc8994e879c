/*
 * Builds the functions through which the image chooser reaches the core: one finds a host's upload
 * folder, the other sends a file into a session. The send resolves the tab's ids before any work
 * is handed to the bridge, so a vanished session is answered at once. The work itself is a
 * coroutine that receives the core state and a cancel token.
 */
#include "desktop/workspace/media/image_calls.h"

#include "core/boot/host_book_open.h"
#include "core/hostbook/image_folder.h"
#include "core/session/service.h"
#include "desktop/bridge/held_call.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::media {

ImageCalls core_image_calls(CoreIds ids, HostBookBackend* book) {
  ImageCalls calls;
  // Without a book, folder_of stays empty, and the sender takes the built-in folder itself.
  if (book) {
    calls.folder_of = [book](const std::string& host_id, std::function<void(std::string)> done) {
      auto host = RecordId::parse(host_id);
      // An id that does not parse is answered here, before folder_of returns.
      if (!host) return done(std::string(core::session::kImageFolder));
      using R = Result<std::string>;
      book->run<R>(
          [id = *host](core::hostbook::HostBook& b) -> asio::awaitable<R> {
            co_return co_await core::hostbook::image_folder(b, id);
          },
          // A host the book cannot answer for (gone, or a locked vault) sends to the built-in folder.
          std::function<void(R)>([done = std::move(done)](R r) {
            done(r ? std::move(*r) : std::string(core::session::kImageFolder));
          }));
    };
  }
  calls.send = [ids = std::move(ids)](const std::string& session_id, const std::filesystem::path& file,
                                      const std::string& folder, ImageCalls::Done done) -> std::shared_ptr<void> {
    using R = Result<core::session::SendImageOutcome>;
    auto found = ids ? ids(session_id) : std::nullopt;
    // `done` has already run when null is returned, so the caller has no handle to keep.
    if (!found || !bridge::CoreBridge::installed()) {
      done(fail_core(ErrorCode::connection_lost));
      return nullptr;
    }
    core::session::SendImageRequest req;
    req.session = found->first;
    req.attachment = found->second;
    req.file = file;
    req.folder = folder;
    // The lambda is mutable because its request is moved out into the send: it serves one run.
    auto work = [req = std::move(req)](std::shared_ptr<bridge::CoreState> core, Cancel cancel) mutable
        -> asio::awaitable<R> {
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      // A setting that cannot be read clears nothing.
      req.retention_days = 0;
      if (core->core_context) {
        auto opening = core::boot::open_host_book(core->core_context);
        // Opening the book and reading the value can each fail; either way retention_days stays 0
        // and the image is still sent.
        if (auto book = co_await std::move(opening)) {
          auto reading = core::hostbook::image_retention_days(**book);
          if (auto days = co_await std::move(reading)) req.retention_days = *days;
        }
      }
      auto registry = core->sessions->registry();
      auto op = core::session::send_image(*registry, std::move(req), std::move(cancel));
      co_return co_await std::move(op);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  return calls;
}

}  // namespace korvane::desktop::workspace::media
