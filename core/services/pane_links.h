#pragma once
// The session side of the hub's pane links: a tmux pane of an attached
// session, a session's own terminal, and the registry as the multiplexer side
// reaches it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/record_id.h"
#include "core/mux/pane_link.h"
#include "core/session/session.h"
#include "core/session/terminal_link.h"
#include "core/session/tmux_session.h"

namespace korvane::core::services {

// A pane of an attached tmux session: input and pastes go to tmux for that
// pane, its size to the pane's window, its release ends the session's use of
// tmux. It does not keep the session: once that is gone the pane is too.
class TmuxPaneLink final : public multiplexer::PaneLink {
public:
  TmuxPaneLink(std::string name, std::weak_ptr<session::TmuxSession> tmux, std::string pane)
      : name_(std::move(name)), tmux_(std::move(tmux)), pane_(std::move(pane)) {}
  std::string name() const override { return name_; }
  // "session:window.pane" by the indexes tmux gives them; the name while tmux told nothing of the pane.
  std::string label() const override;
  std::optional<mux::tmux::control::Model> layout() const override;
  std::string identity() const override;  // the attached session's key and the pane
  std::optional<std::string> title() const override;
  const std::string& pane() const { return pane_; }

  asio::awaitable<mux::MuxResult<void>> command(mux::tmux::MuxCommand command) override;
  asio::awaitable<mux::MuxResult<void>> send_input(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> paste(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  asio::awaitable<mux::MuxResult<void>> send_repeated(std::string key, std::uint32_t count) override;
  asio::awaitable<mux::MuxResult<void>> release() override;

private:
  std::string name_;
  std::weak_ptr<session::TmuxSession> tmux_;
  std::string pane_;
};

// A session's own terminal (one of its attachments).
class TerminalPaneLink final : public multiplexer::PaneLink {
public:
  TerminalPaneLink(std::string name, std::shared_ptr<session::Session> session, RecordId attachment)
      : name_(std::move(name)), session_(std::move(session)), attachment_(attachment) {}
  std::string name() const override { return name_; }
  std::string label() const override { return name_; }
  std::optional<mux::tmux::control::Model> layout() const override { return std::nullopt; }
  std::string identity() const override { return attachment_.to_string(); }
  std::optional<std::string> title() const override { return std::nullopt; }

  asio::awaitable<mux::MuxResult<void>> command(mux::tmux::MuxCommand command) override;
  asio::awaitable<mux::MuxResult<void>> send_input(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> paste(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  asio::awaitable<mux::MuxResult<void>> send_repeated(std::string key, std::uint32_t count) override;
  asio::awaitable<mux::MuxResult<void>> release() override;

private:
  std::shared_ptr<term::Terminal> terminal() const;
  std::string name_;
  std::shared_ptr<session::Session> session_;
  RecordId attachment_;
};

// The outgoing side of a herdr pane's stream: encoded lines written in the
// order they came. False once the stream no longer takes any.
class HerdrOutgoing {
public:
  virtual ~HerdrOutgoing() = default;
  virtual bool push(std::string line) = 0;
  // herdr lets the pane go for the next client: said once per stream.
  virtual void release() = 0;
};

// A herdr pane shown in one of the session's terminals: input, pastes and
// sizes become herdr's lines on the pane's stream; a watching (read-only)
// link refuses them. Its release lets the pane go and takes the terminal out.
class HerdrPaneLink final : public multiplexer::PaneLink {
public:
  HerdrPaneLink(std::string name, std::weak_ptr<HerdrOutgoing> outgoing, bool read_only,
                std::shared_ptr<session::Session> session, RecordId attachment)
      : name_(std::move(name)), outgoing_(std::move(outgoing)), read_only_(read_only), session_(std::move(session)),
        attachment_(attachment) {}
  std::string name() const override { return name_; }
  std::string label() const override { return read_only_ ? name_ + " (watching)" : name_; }
  std::optional<mux::tmux::control::Model> layout() const override { return std::nullopt; }
  std::string identity() const override { return attachment_.to_string(); }
  std::optional<std::string> title() const override { return std::nullopt; }
  bool read_only() const { return read_only_; }

  asio::awaitable<mux::MuxResult<void>> command(mux::tmux::MuxCommand command) override;
  asio::awaitable<mux::MuxResult<void>> send_input(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> paste(std::string bytes) override;
  asio::awaitable<mux::MuxResult<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  asio::awaitable<mux::MuxResult<void>> send_repeated(std::string key, std::uint32_t count) override;
  asio::awaitable<mux::MuxResult<void>> release() override;

private:
  mux::MuxResult<void> push(std::string line);
  std::string name_;
  std::weak_ptr<HerdrOutgoing> outgoing_;
  bool read_only_ = false;
  std::shared_ptr<session::Session> session_;
  RecordId attachment_;
};

// A pane's output fed into the session's terminal that shows it, which it
// holds weakly: once the terminal is gone nothing takes the output.
class TerminalPaneSink final : public multiplexer::PaneSink {
public:
  explicit TerminalPaneSink(std::weak_ptr<session::TerminalLink> terminal) : terminal_(std::move(terminal)) {}
  asio::awaitable<bool> feed_sized(std::string bytes, std::uint16_t cols, std::uint16_t rows) override;
  asio::awaitable<bool> feed(std::string bytes) override;
  bool open() const override;

private:
  std::shared_ptr<term::Terminal> terminal() const;
  std::weak_ptr<session::TerminalLink> terminal_;
};

// The registry as the hub's session access; holds it weakly.
class RegistryAccess final : public multiplexer::SessionAccess {
public:
  explicit RegistryAccess(std::weak_ptr<session::SessionRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<std::string> session_text(const std::string& key) const override;
  std::uint8_t session_byte(const std::string& key) const override;
  asio::awaitable<mux::MuxResult<void>> write_to_terminal(RecordId session, std::string bytes) override;

private:
  std::weak_ptr<session::SessionRegistry> registry_;
};

// The first terminal a session got (its own, before any pane's); none when it has none left.
std::shared_ptr<term::Terminal> first_terminal(const session::Session& s);

// The attach is over: ended, the session gone at the server, or fallen back to an ordinary attach.
bool tmux_over(const std::shared_ptr<session::TmuxSession>& tmux);

// The pane once the session shows it: looked for now and then for 5 s; none
// when the time is up, the session's connection is gone or the session is over.
asio::awaitable<std::optional<session::TmuxPaneView>> wait_named_pane(
    std::shared_ptr<session::TmuxSession> tmux, std::string pane,
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace korvane::core::services
