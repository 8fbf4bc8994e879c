#include "desktop/workspace/media/image_calls.h"

#include <asio/bind_executor.hpp>

#include "core/session/service.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::workspace::media {

ImageCalls core_image_calls(CoreIds ids) {
  ImageCalls calls;
  calls.send = [ids = std::move(ids)](const std::string& session_id, const std::filesystem::path& file,
                                      ImageCalls::Done done) -> std::shared_ptr<void> {
    using R = Result<core::session::SendImageOutcome>;
    auto found = ids ? ids(session_id) : std::nullopt;
    if (!found || !bridge::CoreBridge::installed()) {
      done(fail_core(ErrorCode::connection_lost));
      return nullptr;
    }
    core::session::SendImageRequest req;
    req.session = found->first;
    req.attachment = found->second;
    req.file = file;
    auto work = [req = std::move(req)](std::shared_ptr<bridge::CoreState> core, Cancel cancel) mutable
        -> asio::awaitable<R> {
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      auto registry = core->sessions->registry();
      auto op = core::session::send_image(*registry, std::move(req), std::move(cancel));
      co_return co_await std::move(op);
    };
    auto task = std::make_shared<bridge::CoreTask<R>>(bridge::CoreBridge::global().call(std::move(work)));
    std::weak_ptr<bridge::CoreTask<R>> weak = task;
    task->async_result(asio::bind_executor(bridge::ui_executor(), [weak, done = std::move(done)](R r) {
      if (auto t = weak.lock()) {
        t->release_cancel();
        done(std::move(r));
      }
    }));
    return task;
  };
  return calls;
}

}  // namespace korvane::desktop::workspace::media
