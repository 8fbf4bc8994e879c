// Session channel requests (RFC 4254 §6 and OpenSSH's agent forwarding).
#include "ssh/proto/channel.h"
#include "ssh/proto/connection.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {

// Session requests share one path: the typed helpers encode only their own fields, and request()
// checks the channel, then puts the recipient, name and reply flag in front. Success means the
// packet was committed, not that the peer agreed; with want_reply the answer is queued by
// on_reply() and read through wait_reply().
Expected<void> Channel::request(std::string_view name, bool want_reply, ByteView data) {
  if (life_.is_cancelled()) return fail(ErrorKind::HangUp, "connection ended");
  // A sent end of file does not matter here: requests may still follow send_eof().
  if (state_ != ChannelState::Open || close_sent_) return fail(ErrorKind::Closed, "channel not open");
  TRY(seal());  // a request follows the data written before it
  Writer w = client_->tx().begin(msg::kChannelRequest);
  // The payload goes in without a length of its own, as its fields are already encoded.
  w.u32(remote_id_).string(name).boolean(want_reply).raw(data);
  return client_->tx().commit();
}

Expected<void> Channel::request_pty(std::string_view term, std::uint32_t cols, std::uint32_t rows,
                                    std::uint32_t width_px, std::uint32_t height_px, bool want_reply) {
  Bytes d;
  Writer w(d);
  // The encoded terminal modes hold only TTY_OP_END.
  const std::uint8_t modes[] = {0};
  // The modes travel as a string, so the single byte becomes 00 00 00 01 00.
  w.string(term).u32(cols).u32(rows).u32(width_px).u32(height_px).string(ByteView(modes, 1));
  return request("pty-req", want_reply, d);
}

Expected<void> Channel::request_shell(bool want_reply) { return request("shell", want_reply); }

Expected<void> Channel::request_exec(std::string_view command, bool want_reply) {
  Bytes d;
  Writer(d).string(command);
  return request("exec", want_reply, d);
}

Expected<void> Channel::request_subsystem(std::string_view name, bool want_reply) {
  Bytes d;
  Writer(d).string(name);
  return request("subsystem", want_reply, d);
}

// By default no reply is requested, so a refused variable goes unnoticed.
Expected<void> Channel::request_env(std::string_view name, std::string_view value, bool want_reply) {
  Bytes d;
  Writer(d).string(name).string(value);
  return request("env", want_reply, d);
}

Expected<void> Channel::request_window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t width_px,
                                              std::uint32_t height_px) {
  Bytes d;
  Writer(d).u32(cols).u32(rows).u32(width_px).u32(height_px);
  // Never asks for a reply, so wait_reply() must not follow.
  return request("window-change", false, d);
}

Expected<void> Channel::request_agent_forwarding(bool want_reply) {
  return request("auth-agent-req@openssh.com", want_reply);
}

}  // namespace korvane::ssh::proto
