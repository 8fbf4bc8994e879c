#pragma once
// One channel of a connection (RFC 4254 §5): its message stream in arrival
// order, data reads that hand out the window as they are consumed, and writes
// that honour the peer's window and packet size.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "ssh/proto/error.h"
#include "common/async/broadcast.h"
#include "common/async/deadline.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

class Client;

inline constexpr std::uint32_t kLocalWindow = 2 * 1024 * 1024;
// The window of a channel that carries bulk data to us (SFTP): room for a
// read pipeline of 32 x 64 KiB with the replies' framing, and a half of it
// still in flight while the other half is given back.
inline constexpr std::uint32_t kBulkWindow = 8 * 1024 * 1024;
inline constexpr std::uint32_t kLocalMaxPacket = 32768;

struct ChannelMessage {
  enum class Kind : std::uint8_t {
    OpenConfirmation,
    OpenFailure,
    Data,
    ExtendedData,
    Eof,
    Close,
    ExitStatus,
    ExitSignal,
    WindowAdjusted,
    RequestSuccess,
    RequestFailure,
  };
  Kind kind;
  Bytes data;                 // Data / ExtendedData
  std::uint32_t code = 0;     // ext data type, exit status, open-failure reason, window added
  std::string text;           // signal name, open-failure description
  std::string message;        // exit-signal error message
  bool core_dumped = false;
};

enum class ChannelState : std::uint8_t { Opening, Open, Failed, Closed };

class Channel : public std::enable_shared_from_this<Channel> {
public:
  Channel(Client& client, std::uint32_t local_id, std::uint32_t window = kLocalWindow);
  ~Channel();

  std::uint32_t local_id() const { return local_id_; }
  std::uint32_t remote_id() const { return remote_id_; }
  std::uint32_t window_max() const { return window_max_; }
  ChannelState state() const { return state_; }

  // The next message; nullopt when the channel is gone and nothing is left,
  // or when `cancel` or the time limit stopped the wait.
  asio::awaitable<std::optional<ChannelMessage>> next_message(Cancel cancel = {}, async::TimeLimit limit = {});
  // Request reply (RFC 4254 §5.4 with want-reply): window adjustments are
  // skipped, success gives true, failure false, anything else an error.
  asio::awaitable<Expected<bool>> wait_reply(Cancel cancel = {}, async::TimeLimit limit = {});

  // Byte-stream reading of standard output: copies queued data into buf.
  // The reader is the channel's only consumer from then on: standard error
  // and the other messages it passes over are dropped (standard error's
  // window is given back; the exit status stays in exit_status()). Returns 0
  // at end of file or close, or when `cancel` or the time limit stopped the
  // wait.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, Cancel cancel = {}, async::TimeLimit limit = {});
  // The same reading without the copy: a view of the queued data (empty at
  // the end, like read_some's 0). It stays valid until give_back(), which
  // counts n of its bytes as read; no other read may come in between.
  asio::awaitable<ByteView> borrow(Cancel cancel = {}, async::TimeLimit limit = {});
  void give_back(std::size_t n);
  // Takes back the buffer of a data message next_message() handed out, once
  // its bytes are used: the next data lands in it, so a steady download
  // neither allocates nor grows and trims the heap per chunk.
  void recycle(Bytes&& chunk);
  // Keeps the first `max` bytes of standard error that these reads pass
  // over: a command's own words on why it ended.
  void keep_standard_error(std::size_t max) { error_keep_ = max; }
  // Gives the window back once `step` bytes are read (at most half the
  // window, the default). A stream that keeps up then never leaves the peer
  // waiting for room while a half window of read data is still unannounced.
  void give_back_every(std::uint32_t step) {
    give_back_at_ = std::clamp<std::uint32_t>(step, 1, std::max<std::uint32_t>(1, window_max_ / 2));
  }
  const std::string& standard_error() const { return error_kept_; }
  // Writes all of data as channel data within the peer's window. While the
  // connection's writer is busy, small writes are gathered into packets of
  // up to the peer's maximum size that go out with its next batch.
  asio::awaitable<Expected<void>> write(ByteView data, Cancel cancel = {}, async::TimeLimit limit = {});
  // Seals the gathered data into one packet (the connection calls it as its
  // writer takes the queue; every other message of the channel does first).
  Expected<void> seal();
  Expected<void> send_eof();
  // Sends CLOSE (once); the channel number is freed when the peer's CLOSE comes.
  Expected<void> close();

  // Channel requests. With want_reply, read the answer with wait_reply().
  Expected<void> request(std::string_view name, bool want_reply, ByteView data = {});
  Expected<void> request_pty(std::string_view term, std::uint32_t cols, std::uint32_t rows,
                             std::uint32_t width_px = 0, std::uint32_t height_px = 0, bool want_reply = true);
  Expected<void> request_shell(bool want_reply = true);
  Expected<void> request_exec(std::string_view command, bool want_reply = true);
  Expected<void> request_subsystem(std::string_view name, bool want_reply = true);
  Expected<void> request_env(std::string_view name, std::string_view value, bool want_reply = false);
  Expected<void> request_window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t width_px = 0,
                                       std::uint32_t height_px = 0);
  Expected<void> request_agent_forwarding(bool want_reply = true);

  std::optional<std::uint32_t> exit_status() const { return exit_status_; }
  bool eof_received() const { return eof_received_; }
  // Data received and not yet taken by the channel's reader.
  std::uint32_t backlog() const { return window_max_ - local_window_ - unacked_; }

  // Called by the connection's dispatcher.
  void on_confirm(std::uint32_t remote_id, std::uint32_t window, std::uint32_t max_packet, bool announce = true);
  void on_open_failure(std::uint32_t reason, std::string description);
  Expected<void> on_data(ByteView data, std::optional<std::uint32_t> ext_type);
  void on_window_adjust(std::uint32_t add);
  // How long a write waits at the window's edge for room for a whole packet
  // before it sends the part that fits.
  static constexpr std::chrono::milliseconds kEdgeWait{20};
  void on_eof();
  void on_close();
  void on_request(std::string_view name, bool want_reply, Reader& r);
  void on_reply(bool success);
  void on_connection_end();
  bool close_sent() const { return close_sent_; }
  bool close_received() const { return close_received_; }
  // The caller dropped its handle: close as soon as the channel is open.
  void abandon() {
    abandoned_ = true;
    (void)close();
  }

private:
  void push(ChannelMessage m);
  // Drops the front message; an emptied chunk is kept as the next one's room.
  void pop_front();
  void consumed(std::size_t n);
  void pass_over_error(const ChannelMessage& m);
  Client* client_;
  std::uint32_t local_id_;
  std::uint32_t remote_id_ = 0;
  ChannelState state_ = ChannelState::Opening;
  std::deque<ChannelMessage> queue_;
  std::size_t front_offset_ = 0;  // bytes of queue_.front().data already read
  Bytes gathered_;                // data written, within the window, not yet a packet
  Bytes spare_chunk_;             // one emptied chunk, reused for the next data
  bool lent_ = false;             // borrow() views queue_.front(): it grows only within its room
  std::uint32_t window_max_;    // what the open announced
  std::uint32_t give_back_at_;  // read bytes that make an adjust
  std::uint32_t local_window_;
  std::uint32_t unacked_ = 0;      // consumed but not yet given back
  std::uint32_t remote_window_ = 0;
  std::uint32_t remote_window_peak_ = 0;  // the most the peer has let us have at once
  bool edge_waited_ = false;              // waited at this window's edge already
  std::uint32_t remote_max_packet_ = 0;
  bool eof_received_ = false, close_received_ = false, close_sent_ = false, eof_sent_ = false;
  bool gone_ = false;
  bool abandoned_ = false;
  std::optional<std::uint32_t> exit_status_;
  std::size_t error_keep_ = 0;
  std::string error_kept_;
  async::Broadcast incoming_;
  async::Broadcast window_;
  Cancel life_;  // cancelled when the owner is destroyed
};

}  // namespace korvane::ssh::proto
