#include "core/session/local_session.h"

#include <filesystem>

#include <asio/post.hpp>

#include "common/async/runtime.h"

namespace korvane::core::session {
namespace {

class TerminalShellSink final : public pty::ShellSink {
public:
  TerminalShellSink(std::shared_ptr<term::Terminal> t, std::weak_ptr<TerminalLink> link)
      : terminal_(std::move(t)), link_(std::move(link)) {}
  bool feed(std::span<const std::uint8_t> bytes) override {
    return terminal_->feed_blocking(as_text(bytes)) == term::TermStatus::done;
  }
  void hidden_input(bool hidden) override {
    if (auto l = link_.lock()) l->set_hidden_input(hidden);
    // A closed terminal has nobody to warn; the hint is advisory.
    if (terminal_->perform(term::op::PasswordHint{hidden}) != term::TermStatus::done) return;
  }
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
    std::lock_guard lock(mu_);
    shell = std::move(shell_);
  }
  if (!shell) return;
  shell->input()->close();
  shell->hang_up(grace);
  // Its threads end within the hang-up's grace period: they are joined on the
  // blocking pool, which the program's end waits for, never on this thread.
  std::shared_ptr<pty::LocalShell> retired(std::move(shell));
  if (auto rt = async::core_runtime()) asio::post((*rt)->pool(), [retired = std::move(retired)]() mutable { retired.reset(); });
}

}  // namespace korvane::core::session
