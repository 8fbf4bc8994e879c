/*
 * Runs a private tmux server as a child process and drives it through short-lived tmux clients.
 * The constructor starts the server, waits for its socket file, then creates the session that
 * later calls target. Typing, screen capture and polling all pass through tmux(), which selects
 * the server by its unique socket name.
 */
#include "testsupport/tmux_server.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

bool TmuxServer::available() { return find_program("tmux").has_value(); }

// Follows tmux's own rule, because start-up polls this path and the destructor removes it. An
// empty TMUX_TMPDIR counts as unset: user 1000 then gets /tmp/tmux-1000/NAME.
fs::path TmuxServer::socket_path() const {
  const char* t = std::getenv("TMUX_TMPDIR");
  fs::path base = t && *t ? fs::path(t) : fs::path("/tmp");
  return base / ("tmux-" + std::to_string(geteuid())) / socket_;
}

TmuxServer::TmuxServer(TmuxOptions o) : session_(o.session) {
  auto t0 = steady_clock::now();
  socket_ = "korvane-" + std::to_string(getpid()) + "-" + random_hex(6);
  Process::Options po;
  po.stdout_path = log_path();
  po.dies_with_starter = true;  // gone with a test that crashes or is killed
  po.env = {"TMUX="};
  proc_ = Process({"tmux", "-D", "-L", socket_, "-f", "/dev/null"}, po);
  pid_ = proc_.pid();
  bool exited = false;
  // Only talk to the server once its socket is there: a client finding no server would
  // start a daemonised one of its own.
  bool up = wait_until(
      [&] {
        // Returning true ends the polling at once when the server has died; `exited` then tells
        // that apart from a socket that appeared.
        if (!proc_.running()) return exited = true;
        return fs::exists(socket_path());
      },
      o.start_timeout, milliseconds(2));
  if (exited || !up) {
    proc_.stop();
    throw_peer_error("tmux server did not start (socket " + socket_path().string() + ")", log_path());
  }
  std::vector<std::string> args{"new-session", "-d", "-s", session_, "-x", std::to_string(o.width),
                                "-y", std::to_string(o.height)};
  for (const auto& e : o.env) args.insert(args.end(), {"-e", e});
  // The command goes last, since tmux takes everything from the first non-option word on as the
  // command to run.
  args.insert(args.end(), o.command.begin(), o.command.end());
  auto r = tmux(args);
  if (r.status != 0) {
    // The client's error text is in r.output, so it is added to the log whose tail the exception
    // shows.
    write_file(log_path(), read_file(log_path()) + "new-session: " + r.output);
    proc_.stop();
    throw_peer_error("tmux new-session failed", log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

TmuxServer::~TmuxServer() {
  proc_.stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove(socket_path(), ec);
}

CommandResult TmuxServer::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, std::nullopt, {"TMUX="}, seconds(30));
}

void TmuxServer::send_keys(const std::vector<std::string>& keys, bool literal) const {
  std::vector<std::string> args{"send-keys", "-t", session_};
  // Options must come before the keys, or tmux would type "-l" as input.
  if (literal) args.push_back("-l");
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = tmux(args);
  if (r.status != 0) throw std::runtime_error("tmux send-keys failed: " + r.output);
}

std::string TmuxServer::capture_pane(bool with_escapes) const {
  std::vector<std::string> args{"capture-pane", "-p", "-t", session_};
  if (with_escapes) args.push_back("-e");
  auto r = tmux(args);
  if (r.status != 0) throw std::runtime_error("tmux capture-pane failed: " + r.output);
  return r.output;
}

// A failing capture throws instead of counting as "not yet". Text that wraps at the pane's edge is
// split by a newline and does not match.
bool TmuxServer::wait_for_text(const std::string& text, milliseconds timeout) const {
  return wait_until([&] { return capture_pane().find(text) != std::string::npos; }, timeout, milliseconds(20));
}

std::vector<std::string> TmuxServer::control_mode_command() const {
  return {"tmux", "-L", socket_, "-C", "attach", "-t", session_};
}

}  // namespace korvane::testsupport
