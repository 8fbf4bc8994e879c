/*
 * Ties a local shell to a terminal link through two adapters: output, hidden-input hints and the
 * exit go from the shell to the terminal, while typed bytes and resizes go back through the link's
 * input. start() builds both and hands the shell to the backend. From then on the shell pointer is
 * shared by the queries and the ending, so it is touched under mu_; an empty pointer means the
 * session has ended.
 */
#include "core/session/local_session.h"

#include <filesystem>

namespace korvane::core::session {
namespace {

class TerminalShellSink final : public pty::ShellSink {
public:
  // Holds the terminal itself but the link only weakly, so output can still reach the terminal
  // after the link is gone.
  TerminalShellSink(std::shared_ptr<term::Terminal> t, std::weak_ptr<TerminalLink> link)
      : terminal_(std::move(t)), link_(std::move(link)) {}
  Fed try_feed(std::span<const std::uint8_t> bytes) override {
    const auto r = terminal_->try_feed(as_text(bytes));
    return {.closed = r.closed, .accepted = r.accepted};
  }
  void on_space(std::function<void()> wake) override { terminal_->on_space(std::move(wake)); }
  void hidden_input(bool hidden) override {
    if (auto l = link_.lock()) l->set_hidden_input(hidden);
    // A closed terminal has nobody to warn; the hint is advisory.
    if (terminal_->perform(term::op::PasswordHint{hidden}) != term::TermStatus::done) return;
  }
  // A missing code becomes stop(false, 0), which keeps it apart from a real exit with code 0,
  // stop(true, 0).
  void exited(std::optional<int> code) override { terminal_->stop(code.has_value(), code.value_or(0)); }

private:
  std::shared_ptr<term::Terminal> terminal_;
  std::weak_ptr<TerminalLink> link_;
};

class PtyInputSink final : public term::InputSink {
public:
  explicit PtyInputSink(std::shared_ptr<pty::PtyInput> in) : in_(std::move(in)) {}
  void write(std::string_view bytes) override {
    in_->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  void resize(const term::GridSize& g) override { in_->resize(g.cols, g.rows, g.cell_width, g.cell_height); }

private:
  std::shared_ptr<pty::PtyInput> in_;
};

}  // namespace

Result<std::shared_ptr<LocalShellBackend>> LocalShellBackend::start(const pty::ShellCommand& command,
                                                                    std::shared_ptr<TerminalLink> link,
                                                                    std::uint32_t scrollback_lines) {
  const auto g = link->terminal()->size();
  auto sink = std::make_shared<TerminalShellSink>(link->terminal(), link);
  auto shell = pty::start_local_shell(command, {g.cols, g.rows, g.cell_width, g.cell_height}, scrollback_lines, sink);
  if (!shell) return std::unexpected(pty::to_coded_error(shell.error()));
  auto b = std::make_shared<LocalShellBackend>();
  // The input exists only once the shell has started, so a failed start returns above with nothing
  // attached to the link.
  link->attach_input(std::make_shared<PtyInputSink>((*shell)->input()));
  b->link_ = std::move(link);
  b->shell_ = std::move(*shell);
  return b;
}

pid_t LocalShellBackend::pid() const {
  auto* self = const_cast<LocalShellBackend*>(this);
  std::lock_guard lock(self->mu_);
  return shell_ ? shell_->pid() : -1;
}

std::optional<std::string> LocalShellBackend::working_directory() const {
  // pid() releases the lock before /proc is read, so closing does not wait on that read.
  const auto p = pid();
  if (p <= 0) return std::nullopt;
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec);
  if (ec || dir.empty()) return std::nullopt;
  return dir.string();
}

bool LocalShellBackend::runs_a_program() const {
  auto* self = const_cast<LocalShellBackend*>(this);
  std::lock_guard lock(self->mu_);
  return shell_ && shell_->runs_a_program();
}

LocalShellBackend::~LocalShellBackend() { close(); }

void LocalShellBackend::close() { end(std::chrono::seconds(2)); }

void LocalShellBackend::close_quickly() { end(std::chrono::milliseconds(300)); }

void LocalShellBackend::end(std::chrono::milliseconds grace) {
  std::unique_ptr<pty::LocalShell> shell;
  {
    // Taking the pointer out under the lock leaves the ending to one caller; a later close, such
    // as the destructor's, finds it empty and returns. The hang-up then runs without blocking
    // pid().
    std::lock_guard lock(mu_);
    shell = std::move(shell_);
  }
  if (!shell) return;
  shell->input()->close();
  shell->hang_up(grace);
  // Returns at once: the shell is reaped on the runtime once it is gone.
  shell.reset();
}

}  // namespace korvane::core::session
