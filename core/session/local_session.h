#pragma once
// A session on a local shell: the login shell in a pseudo-terminal feeding one
// terminal. The reader thread waits while the terminal's queue is full, so the
// shell is slowed instead of output being buffered or dropped.
#include <memory>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "core/session/terminal_link.h"
#include "pty/local_shell.h"

namespace korvane::core::session {

class LocalShellBackend final : public SessionBackend {
public:
  // Starts the shell on the link's terminal; the errors of the pty job as "core" codes.
  static Result<std::shared_ptr<LocalShellBackend>> start(const pty::ShellCommand& command,
                                                          std::shared_ptr<TerminalLink> link,
                                                          std::uint32_t scrollback_lines);
  ~LocalShellBackend() override;
  void close() override;
  // The program quits: what ignores the hang-up is killed after a moment, not after the tab's grace.
  void close_quickly();
  pid_t pid() const;
  // The folder the shell is in now (from /proc), none once it is gone.
  std::optional<std::string> working_directory() const;
  // A program other than the shell holds the terminal's foreground: closing
  // the tab would end work the user started.
  bool runs_a_program() const;
  const std::shared_ptr<TerminalLink>& link() const { return link_; }

private:
  void end(std::chrono::milliseconds grace);
  std::shared_ptr<TerminalLink> link_;
  std::mutex mu_;
  std::unique_ptr<pty::LocalShell> shell_;
};

}  // namespace korvane::core::session
