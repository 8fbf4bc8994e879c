#pragma once
// A local shell in a pseudo-terminal, run on the core runtime: the master is
// read and written through the runtime's reactor and the shell's end is seen
// on its pidfd, all on one strand, so a shell adds no thread. Nothing ever
// blocks on the pseudo-terminal, neither the core's workers nor the UI thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <functional>

#include "common/coded_error.h"
#include "common/result.h"
#include "pty/shells.h"

namespace korvane::pty {

// Where the shell's output and state go: the terminal of the session.
class ShellSink {
public:
  virtual ~ShellSink() = default;
  struct Fed {
    bool closed = false, accepted = false;
  };
  // Never waits: refused for space, the bytes are offered again once a
  // callback given to on_space has run.
  virtual Fed try_feed(std::span<const std::uint8_t> bytes) = 0;
  // `wake` runs once (from any thread) when a refused feed may be tried again.
  virtual void on_space(std::function<void()> wake) = 0;
  // The shell reads hidden input (echo off, canonical on), or stopped doing so.
  virtual void hidden_input(bool hidden) = 0;
  // Once, when the shell has ended: its exit code, none when a signal ended it.
  virtual void exited(std::optional<int> code) = 0;
};

struct ShellSize {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  std::uint16_t cell_width = 8;
  std::uint16_t cell_height = 16;
};

// The job's failure.
struct LocalShellError {
  enum class Kind : std::uint8_t { unsupported, invalid_input, local_io };
  Kind kind = Kind::local_io;
  bool operator==(const LocalShellError&) const = default;
};
CodedError to_coded_error(LocalShellError e);

class PtyChannel;

// The sending end of the shell's input queue. Never waits, never reports:
// input for a shell that is gone is zeroed and dropped.
class PtyInput {
public:
  explicit PtyInput(std::shared_ptr<PtyChannel> channel) : channel_(std::move(channel)) {}
  void write(std::span<const std::uint8_t> bytes) const;
  void resize(std::uint16_t columns, std::uint16_t rows, std::uint16_t cell_width, std::uint16_t cell_height) const;
  // Ends the input; the shell sees end of input only when it exits.
  void close() const;

private:
  std::shared_ptr<PtyChannel> channel_;
};

class LocalShell {
public:
  // Hangs up the shell when it still runs and returns at once: reading and
  // writing stop, and the shell is reaped on the runtime once it is gone (its
  // session killed after the hang-up's grace period of two seconds).
  ~LocalShell();
  LocalShell(const LocalShell&) = delete;
  LocalShell& operator=(const LocalShell&) = delete;

  const std::shared_ptr<PtyInput>& input() const { return input_; }
  pid_t pid() const { return pid_; }
  // A job other than the shell holds the terminal's foreground (the shell
  // leads its own group; tcgetpgrp on the master names the foreground one).
  bool runs_a_program() const;
  // SIGHUP to the shell's process group; what still runs of the shell's
  // session is killed `grace` later.
  void hang_up(std::chrono::milliseconds grace = std::chrono::seconds(2)) const;

private:
  friend Expected<std::unique_ptr<LocalShell>, LocalShellError> start_local_shell(
      const ShellCommand&, ShellSize, std::uint32_t, std::shared_ptr<ShellSink>);
  LocalShell() = default;
  std::shared_ptr<PtyInput> input_;
  std::shared_ptr<struct ShellState> state_;
  pid_t pid_ = -1;
};

// Opens the pseudo-terminal and starts the command on it, on the core runtime.
// Size limits (before anything starts): 1..1000 columns, 1..500 rows, cells
// of non-zero size, at most 1,000,000 scrollback lines.
Expected<std::unique_ptr<LocalShell>, LocalShellError> start_local_shell(const ShellCommand& command, ShellSize size,
                                                                         std::uint32_t scrollback_lines,
                                                                         std::shared_ptr<ShellSink> sink);

// columns × cell width, saturating at 65535.
std::uint16_t pixel_extent(std::uint16_t cells, std::uint16_t cell_pixels) noexcept;

}  // namespace korvane::pty
