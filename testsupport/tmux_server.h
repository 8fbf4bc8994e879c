#pragma once
// A tmux 3.3a server on a private socket (tmux -L NAME, a unique name per instance) with
// one detached session of a given size. The server runs in the foreground (tmux -D) as our
// child, so it is stopped by its PID and reaped; its socket is removed afterwards.
// Throws std::runtime_error with the server's log when it does not come up.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct TmuxOptions {
  std::string session = "main";
  int width = 100;
  int height = 30;
  std::vector<std::string> command;  // what the first pane runs; empty: tmux's default shell
  std::vector<std::string> env;      // "NAME=value" set in the session (new-session -e)
  std::chrono::milliseconds start_timeout{10000};
};

class TmuxServer {
public:
  explicit TmuxServer(TmuxOptions options = {});
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  static bool available();

  const std::string& socket_name() const { return socket_; }  // for tmux -L
  std::filesystem::path socket_path() const;                  // $TMUX_TMPDIR or /tmp, tmux-UID/NAME
  const std::string& session() const { return session_; }
  int server_pid() const { return pid_; }
  std::filesystem::path log_path() const { return dir_ / "log"; }
  std::chrono::milliseconds startup_time() const { return startup_; }

  // tmux -L NAME ARGS... (TMUX cleared so tests inside tmux work too).
  CommandResult tmux(const std::vector<std::string>& args) const;
  // send-keys to the session's active pane; literal: -l (no key names such as Enter).
  void send_keys(const std::vector<std::string>& keys, bool literal = false) const;
  // capture-pane -p of the active pane (with_escapes: -e, colours and attributes kept).
  std::string capture_pane(bool with_escapes = false) const;
  // Polls capture-pane until it contains `text`.
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // argv for a control-mode client over plain pipes: tmux -L NAME -C attach -t SESSION.
  std::vector<std::string> control_mode_command() const;

private:
  TempDir dir_{"korvane-tmux"};
  std::string socket_;
  std::string session_;
  int pid_ = -1;
  Process proc_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
