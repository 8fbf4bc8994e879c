#include "core/services/input_sink.h"

#include <asio/post.hpp>

namespace korvane::core::services {

void SessionInputSink::send(SessionInput::Kind kind, std::string_view bytes) {
  SessionInput item{kind, SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())};
  // A refused item is left as it was: wipe the copy before it is released.
  if (!channel_ || !channel_->try_send(item)) item.bytes.clear();
}

void SessionInputSink::resize(const term::GridSize& size) {
  auto session = session_.lock();
  if (!session) return;
  (void)session->resize(size);  // a failed resize changes nothing the terminal side could act on
}

Result<void> ChannelSize::resize(const term::GridSize& size) {
  if (channel_.expired()) return std::unexpected(CodedError::core(ErrorCode::cancelled));
  asio::post(ex_, [channel = channel_, size] {
    auto ch = channel.lock();
    if (!ch) return;
    (void)ch->window_change(size.cols, size.rows, std::uint32_t(size.cols) * size.cell_width,
                            std::uint32_t(size.rows) * size.cell_height);
  });
  return {};
}

}  // namespace korvane::core::services
