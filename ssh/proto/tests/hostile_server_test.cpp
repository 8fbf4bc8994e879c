// The client against a scripted misbehaving server: every case must end the
// connection with the right error class, never hang or crash.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "ssh/proto/tests/client_util.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto {
namespace {

using testsupport::Process;
using testsupport::TempDir;

// Starts a scripted Python server in one misbehaviour mode, drives the client into it and records
// how the connection ended. The server writes its port to a file, which the constructor waits for
// and reads back. run_against then takes the client through connect, handshake, authentication and
// a channel, and the first of the early steps to fail supplies the Error. The test compares that
// Error with the table row for the mode.
struct Hostile {
  // Declared before proc and so destroyed after it: the directory with the key, port file and log
  // outlasts the process object.
  TempDir tmp{"korvane-hostile"};
  Process proc;
  int port = 0;
  explicit Hostile(const std::string& mode) {
    auto key = testsupport::generate_key(tmp.path(), "hk");
    Process::Options o;
    o.env = {"HOSTILE_HOST_KEY=" + key.private_key.string()};
    o.stdout_path = tmp / "log";
    auto portfile = tmp / "port";
    proc = Process({"python3", std::string(KORVANE_SOURCE_DIR) + "/ssh/proto/tests/data/hostile_server.py", mode,
                    portfile.string()},
                   o);
    // Polls for 300 x 20 ms, about 6 s; after that port stays 0, which the test takes as a failed
    // start.
    for (int i = 0; i < 300 && !std::filesystem::exists(portfile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::filesystem::exists(portfile)) port = std::stoi(testsupport::read_file(portfile));
  }
  std::string log() const { return testsupport::read_file(tmp / "log"); }
};

// Runs connect + (for channel modes) exec, returns how the connection ended.
Error run_against(const Hostile& h, bool open_exec) {
  // Each path below overwrites this; Other matches no row of the table.
  Error out{ErrorKind::Other, 0, "no error"};
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    auto ex = io.get_executor();
    std::error_code ec;
    auto stream = co_await connect_tcp(ex, "127.0.0.1", std::uint16_t(h.port), ec);
    if (!stream) {
      out = Error{ErrorKind::HangUp, 0, ec.message()};
      co_return;
    }
    TransportConfig cfg;
    auto t = std::make_unique<Transport>(std::move(stream), cfg);
    auto hs = co_await t->handshake();
    if (!hs) {
      out = hs.error();
      co_return;
    }
    Authenticator auth(*t);
    if (auto s = co_await auth.request_service(); !s) {
      out = s.error();
      co_return;
    }
    auto a = co_await auth.none("u");
    if (!a || !a->success) {
      // A refusal is a valid reply with no error of its own, so one is made here; a failed
      // exchange passes its error on.
      out = a ? Error{ErrorKind::AuthFailed, 0, "auth"} : a.error();
      co_return;
    }
    // The client takes the transport over here, so t is not to be used below.
    auto c = Client::create(std::move(t));
    c->start();
    if (open_exec) {
      auto ch = co_await c->open_session();
      // A failed open is not returned as such: control falls to the last wait_end, which tells how
      // the connection itself ended.
      if (ch) {
        (void)(*ch)->request_exec("x");
        (void)co_await (*ch)->wait_reply();
        // Read nothing: the window is never given back.
        out = co_await c->wait_end();
        co_return;
      }
    }
    out = co_await c->wait_end();
  });
  return out;
}

TEST(HostileServer, EndsWithTheRightError) {
  bool python = testsupport::find_program("python3").has_value();
  KORVANE_REQUIRE_PEER(python, "python3 with paramiko");
  struct Case {
    std::string mode;
    ErrorKind kind;
    std::string message;  // part of the message
  } cases[] = {
      {"truncated-ident", ErrorKind::HangUp, "before identification"},
      {"long-ident", ErrorKind::Protocol, "identification line too long"},
      {"oversized", ErrorKind::Protocol, "packet too large"},
      {"strict-ignore-during-kex", ErrorKind::Protocol, "strict kex"},
      {"strict-ignore-before-kexinit", ErrorKind::Protocol, "KEXINIT was not first"},
      // Without strict kex an IGNORE is fine; the server then just goes away.
      {"lax-ignore-during-kex", ErrorKind::HangUp, ""},
      {"bad-host-signature", ErrorKind::HostKeyRejected, "does not verify"},
      {"bad-mac", ErrorKind::Protocol, "message authentication failed"},
      {"window-overrun", ErrorKind::Protocol, "window exceeded"},
      {"unknown-channel", ErrorKind::Protocol, "not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Hostile h(c.mode);
    ASSERT_NE(h.port, 0) << h.log();
    Error e = run_against(h, true);
    EXPECT_EQ(kind_name(e.kind), std::string(kind_name(c.kind))) << e.message << "\n" << h.log();
    // An empty expected text is found at position 0, so the lax-ignore row checks the kind alone.
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
  }
}

}  // namespace
}  // namespace korvane::ssh::proto
