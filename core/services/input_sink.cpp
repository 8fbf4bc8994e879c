#include "core/services/input_sink.h"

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

}  // namespace korvane::core::services
