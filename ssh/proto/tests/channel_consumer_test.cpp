// The consumer side of a channel against a real sshd: a consumer that stops
// taking output holds back its own channel only, and gets every byte in
// order once it reads again.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/async/event.h"
#include "testsupport/ssh/channel_pump.h"
#include "testsupport/ssh/descriptor_stream.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto {
namespace {

using namespace std::chrono_literals;
using testing::connect_client;
using testing::exec;
using testing::Login;
using testing::run_io;
using testing::Sshd;

std::string seq_text(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// A signed-in client and a session running `command` with its input ended;
// no channel when a step failed (each failure is reported).
struct Running {
  std::shared_ptr<Client> client;
  std::shared_ptr<Channel> channel;
};
asio::awaitable<Running> start_command(Sshd& sshd, std::string command) {
  Login login{.key = sshd.client_key()};
  auto c = co_await connect_client(sshd.port(), login);
  EXPECT_TRUE(c) << (c ? "" : c.error().message) << sshd.log();
  if (!c) co_return Running{};
  auto ch = co_await (*c)->open_session();
  EXPECT_TRUE(ch);
  if (!ch) co_return Running{*c, nullptr};
  (void)(*ch)->request_exec(command);
  EXPECT_TRUE(*(co_await (*ch)->wait_reply()));
  (void)(*ch)->send_eof();
  co_return Running{*c, *ch};
}

// The reading end of a pipe, read by a thread of its own once it is told to
// (or after a long fallback, so a regression fails instead of hanging).
struct HeldReader {
  int fds[2] = {-1, -1};
  std::atomic<bool> go{false};
  std::string got;
  std::thread t;
  HeldReader() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    t = std::thread([this] {
      for (int i = 0; i < 600 && !go; ++i) std::this_thread::sleep_for(50ms);
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, std::size_t(n));
    });
  }
  ~HeldReader() {
    if (fds[1] >= 0) ::close(fds[1]);
    finish();
    ::close(fds[0]);
  }
  // Reads to the end (the writing end must be closed by then).
  void finish() {
    go = true;
    if (t.joinable()) t.join();
  }
  std::size_t waiting() const {
    int n = 0;
    ::ioctl(fds[0], FIONREAD, &n);
    return std::size_t(n);
  }
  std::size_t capacity() const { return std::size_t(::fcntl(fds[0], F_GETPIPE_SZ)); }
};

// One I/O thread, so a write that blocked it would stop everything: the
// other channel's command and a keep-alive must still be answered while the
// pipe is full, and the held output must arrive whole and in order after.
TEST(ChannelConsumer, AFullPipeHoldsBackOnlyItsOwnChannel) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  constexpr int kLines = 1500000;  // about 10.9 MB: several windows
  HeldReader reader;
  bool answered_while_full = false;
  Expected<PumpOutcome> pumped = fail(ErrorKind::Other, "not run");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [c, ch] = co_await start_command(sshd, "seq 1 " + std::to_string(kLines));
    if (!ch) co_return;

    auto out = descriptor_stream(ex, reader.fds[1]);
    reader.fds[1] = -1;  // the stream owns it now
    auto done = async::Event::make();
    asio::co_spawn(ex, pump_output(*ch, *out, nullptr), [&, done](std::exception_ptr, Expected<PumpOutcome> r) {
      pumped = std::move(r);
      done->set();
    });

    for (int i = 0; i < 500 && reader.waiting() < reader.capacity(); ++i) co_await pause(20ms);
    EXPECT_EQ(reader.waiting(), reader.capacity()) << "the pipe never filled";
    auto other = co_await exec(*c, "echo other");
    auto alive = co_await c->global_request("keepalive@openssh.com", {}, {}, {}, async::TimeLimit(10s));
    answered_while_full = !reader.go && other && other->out == "other\n" && alive;
    EXPECT_EQ(ch->state(), ChannelState::Open) << "the held channel is still there";

    reader.go = true;
    (void)co_await done->wait();
    out.reset();  // the reader sees the end
    co_await c->disconnect();
  });
  EXPECT_TRUE(answered_while_full) << "a full pipe stalled the connection";
  ASSERT_TRUE(pumped) << pumped.error().message;
  EXPECT_EQ(pumped->exit_status, 0u);
  reader.finish();
  const std::string want = seq_text(kLines);
  EXPECT_EQ(pumped->out_bytes, want.size());
  EXPECT_EQ(reader.got.size(), want.size());
  EXPECT_TRUE(reader.got == want) << "output out of order or changed";
}

// A sink that takes a turn of the I/O thread for every write, as a real
// asynchronous write does, and notes how much the channel still held unread.
class TurnTakingSink final : public ByteStream {
public:
  TurnTakingSink(asio::any_io_executor ex, const Channel& ch) : ex_(std::move(ex)), ch_(ch) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t>, std::error_code& ec) override {
    ec = asio::error::eof;
    co_return 0;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    most_unread = std::max<std::size_t>(most_unread, ch_.backlog());
    zeros += std::size_t(std::count(buf.begin(), buf.end(), std::uint8_t(0)));
    co_await asio::post(ex_, asio::use_awaitable);
  }
  void close() override {}
  std::size_t most_unread = 0, zeros = 0;

private:
  asio::any_io_executor ex_;
  const Channel& ch_;
};

// A steady download to a consumer that keeps up: the connection lets the
// consumer run as data piles up, so the channel holds a few packets unread,
// not its whole window (which the server may fill between two of the
// consumer's turns, a window's worth of memory for as long as it lasts).
TEST(ChannelConsumer, AReaderThatKeepsUpLeavesLittleUnread) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  constexpr std::size_t kBytes = 64u << 20;
  Expected<PumpOutcome> pumped = fail(ErrorKind::Other, "not run");
  std::size_t most_unread = 0, zeros = 0, window = 0;
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [c, ch] = co_await start_command(sshd, "head -c " + std::to_string(kBytes) + " /dev/zero");
    if (!ch) co_return;
    window = ch->window_max();
    TurnTakingSink sink(ex, *ch);
    pumped = co_await pump_output(*ch, sink, nullptr);
    most_unread = sink.most_unread;
    zeros = sink.zeros;
    co_await c->disconnect();
  });
  ASSERT_TRUE(pumped) << pumped.error().message;
  EXPECT_EQ(pumped->exit_status, 0u);
  EXPECT_EQ(pumped->out_bytes, kBytes);
  EXPECT_EQ(zeros, kBytes) << "every byte, as sent";
  EXPECT_LE(most_unread, window / 4) << "unread data in the channel while its reader kept up";
}

// A consumer that goes away ends the pump with an error and closes the
// channel, instead of killing the program or leaving the channel open.
TEST(ChannelConsumer, AReaderThatLeavesEndsThePump) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Expected<PumpOutcome> pumped = fail(ErrorKind::Other, "not run");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto ch = co_await (*c)->open_session();
    if (!ch) co_return;
    (void)(*ch)->request_exec("cat /dev/zero");
    EXPECT_TRUE(*(co_await (*ch)->wait_reply()));
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    auto out = descriptor_stream(ex, fds[1]);
    pumped = co_await pump_output(**ch, *out, nullptr);
    EXPECT_TRUE((*ch)->close_sent());
    // The connection itself goes on.
    auto after = co_await exec(**c, "echo after");
    EXPECT_TRUE(after && after->out == "after\n");
    co_await (*c)->disconnect();
  });
  ASSERT_FALSE(pumped);
  EXPECT_EQ(pumped.error().kind, ErrorKind::Closed);
}

// A descriptor's file is often shared (a shell's terminal, a pipe): the
// stream leaves it as blocking as it found it, and a plain file works too.
TEST(DescriptorStream, LeavesTheFileAsItFoundIt) {
  testsupport::TempDir dir("korvane-fd-stream");
  const auto file = dir.path() / "out";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  int shared = ::dup(fds[1]);
  int plain = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(plain, 0);
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    for (int fd : {fds[1], plain}) {
      auto s = descriptor_stream(io.get_executor(), fd);
      std::error_code ec;
      const std::string text = "written\n";
      co_await s->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ec);
      EXPECT_FALSE(ec) << ec.message();
      // While the stream has it, a full pipe must not block the thread.
      if (fd == fds[1]) EXPECT_NE(::fcntl(shared, F_GETFL) & O_NONBLOCK, 0);
    }
  });
  EXPECT_EQ(::fcntl(shared, F_GETFL) & O_NONBLOCK, 0);
  char buf[16] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "written\n");
  ::close(shared);
  ::close(fds[0]);
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "written");
}

}  // namespace
}  // namespace korvane::ssh::proto
