#pragma once
// The tasks of a control client, shared by its start and its operations.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <asio/awaitable.hpp>

#include "common/async/channel.h"
#include "mux/tmux/tracker.h"

namespace korvane { class ByteStream; }

namespace korvane::mux::tmux::control {

struct ReaderData {
  std::string bytes;
  bool end = false;
};
struct ReaderRequest {
  enum class Kind : std::uint8_t { visible, extend_history, zoom, detach } kind;
  std::unordered_set<std::string> panes;
  std::string pane;
  std::uint32_t lines = 0;
};
struct ReaderTick {};
using ReaderInput = std::variant<ReaderData, ReaderRequest, ReaderTick>;

// Everything the reader waits for arrives here: stream data (the read task
// waits for room, so a slow reader slows the stream), requests and ticks.
// Closing it ends the reader as detached.
struct Inbox {
  async::Channel<ReaderInput> ch{64};
  // One read at a time is ahead of the reader, so tmux feels a slow reader
  // (and pauses its panes) instead of the inbox filling up.
  async::Channel<char> credit{1};
  void close() {
    ch.close();
    credit.close();
  }
};

using Stream = ByteStream;
using LineChannel = async::Channel<std::string>;

asio::awaitable<void> read_task(std::shared_ptr<Stream> io, std::shared_ptr<Inbox> inbox);
asio::awaitable<void> tick_task(std::shared_ptr<Inbox> inbox);
asio::awaitable<void> writer_task(std::shared_ptr<Stream> io, std::shared_ptr<LineChannel> lines);
asio::awaitable<void> stderr_task(std::unique_ptr<Stream> err, std::shared_ptr<Shared> s);
asio::awaitable<void> reader_task(std::shared_ptr<Tracker> t, std::shared_ptr<Shared> s, std::shared_ptr<Inbox> inbox,
                                  std::shared_ptr<Stream> io, std::shared_ptr<LineChannel> lines);
bool client_name_ok(std::string_view name);

}  // namespace korvane::mux::tmux::control
