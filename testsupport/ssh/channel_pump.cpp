/*
 * Drains a channel message by message into the output and error streams, counting bytes and
 * keeping the exit status or signal until the Close message returns them.
 */
#include "testsupport/ssh/channel_pump.h"

namespace korvane::ssh::proto {

asio::awaitable<Expected<PumpOutcome>> pump_output(Channel& ch, ByteStream& out, ByteStream* err, Cancel cancel) {
  // The caller passes only a reference, so this owner keeps the channel alive across the waits.
  auto self = ch.shared_from_this();
  PumpOutcome got;
  using K = ChannelMessage::Kind;
  while (auto m = co_await ch.next_message(cancel)) {
    // Extended data with a code other than 1, the stderr type in SSH, matches no branch and is
    // dropped uncounted.
    if (m->kind == K::Data || (m->kind == K::ExtendedData && m->code == 1)) {
      const bool is_out = m->kind == K::Data;
      ByteStream* sink = is_out ? &out : err;
      if (!sink) continue;
      std::error_code ec;
      // What the sink takes at once goes without a posted completion (and
      // the reactor poll that comes with it): one turn per chunk, not two.
      const std::size_t now = sink->write_ready(m->data);
      // If the sink took 300 of 1000 bytes at once, the other 700 are awaited here.
      if (now < m->data.size()) co_await sink->write_all(ByteView(m->data).subspan(now), ec);
      if (ec) {
        (void)ch.close();
        co_return fail(ErrorKind::Closed, "output not taken: " + ec.message());
      }
      (is_out ? got.out_bytes : got.err_bytes) += m->data.size();
      ch.recycle(std::move(m->data));
    } else if (m->kind == K::ExitStatus) {
      // An exit status does not end the loop; only Close does.
      got.exit_status = m->code;
    } else if (m->kind == K::ExitSignal) {
      got.exit_signal = m->text;
    } else if (m->kind == K::Close) {
      co_return got;
    }
  }
  if (cancel.is_cancelled()) {
    (void)ch.close();
    co_return fail(ErrorKind::Closed, "output pump cancelled");
  }
  co_return fail(ErrorKind::HangUp, "connection ended before the channel closed");
}

}  // namespace korvane::ssh::proto
