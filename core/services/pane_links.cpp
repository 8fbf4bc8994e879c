/*
 * Carries input, pastes, sizes and releases to three kinds of pane: tmux panes through the control
 * client, a session's own terminal, and herdr panes through encoded lines on a stream. Pane output
 * comes the other way, through a sink that feeds a terminal. Sessions of tmux, herdr streams, sink
 * terminals and the registry are held weakly and looked up anew for each call, so a link can
 * outlive what it points to. Typed and pasted bytes are wiped here whether they were taken or
 * refused.
 */
#include "core/services/pane_links.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "common/secret.h"
#include "mux/herdr/terminal.h"
#include "mux/tmux/encode.h"

namespace korvane::core::services {

namespace {

using mux::MuxError;
using K = mux::MuxError::Kind;

// The order matters: `clear` alone only sets the length to zero and leaves the characters in the
// buffer. Just this string's buffer is covered, so any copy needs its own wipe.
void wipe(std::string& bytes) {
  secure_zero(bytes.data(), bytes.size());
  bytes.clear();
}

std::unexpected<MuxError> gone() { return mux::mux_fail(K::session_gone); }

// Takes the attachment out of the session (its terminal goes, and its channel with it).
void take_out(const std::shared_ptr<session::Session>& session, const RecordId& attachment) {
  if (auto registry = session->registry())
    if (auto a = registry->attachment(attachment)) {
      a->take();
      registry->detach(session, attachment);
    }
}

// The window and the pane of `pane` in the model; none when tmux told nothing of it.
std::optional<std::pair<const mux::WindowInfo*, const mux::PaneInfo*>> find_pane(
    const mux::tmux::control::Model& m, const std::string& pane) {
  // The result points into `m`, so the caller must keep the model in a local for as long as it
  // uses the pair; a snapshot passed as a temporary would leave both pointers dangling.
  for (const auto& w : m.windows)
    for (const auto& p : w.panes)
      if (p.id == pane) return std::pair{&w, &p};
  return std::nullopt;
}

}  // namespace

std::string TmuxPaneLink::label() const {
  auto t = tmux_.lock();
  if (!t) return name_;
  const auto m = t->layout_snapshot();
  auto found = find_pane(m, pane_);
  if (!found) return name_;
  // These are the positions tmux shows, not its ids: session `work`, window index 2 and pane index
  // 0 give `work:2.0`.
  return fmt::format("{}:{}.{}", m.session_name, found->first->index, found->second->index);
}

std::optional<mux::tmux::control::Model> TmuxPaneLink::layout() const {
  auto t = tmux_.lock();
  if (!t) return std::nullopt;
  auto m = t->layout_snapshot();
  // A model without windows counts as no layout, so a caller that gets one can rely on at least
  // one window.
  if (m.windows.empty()) return std::nullopt;
  return m;
}

std::string TmuxPaneLink::identity() const {
  auto t = tmux_.lock();
  // The space is there even without a key: pane `%3` gives " %3" both when the session is gone and
  // when it has no key yet. The identity of one link can therefore change over its life.
  return (t ? t->session_key().value_or(std::string()) : std::string()) + " " + pane_;
}

std::optional<std::string> TmuxPaneLink::title() const {
  auto t = tmux_.lock();
  if (!t) return std::nullopt;
  // The title of the pane's own link wins over the one in the layout snapshot. An empty title
  // counts as none at both places, so the snapshot is still asked when the link has nothing to
  // show.
  if (auto view = t->pane(pane_); view && view->link)
    if (auto shown = view->link->title(); !shown.empty()) return shown;
  const auto m = t->layout_snapshot();
  if (auto found = find_pane(m, pane_); found && !found->second->title.empty()) return found->second->title;
  return std::nullopt;
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::command(mux::tmux::MuxCommand command) {
  auto t = tmux_.lock();
  if (!t) co_return gone();
  auto running = session::SessionControl::run_command(std::move(t), std::move(command));
  auto r = co_await std::move(running);
  // The session side fails with a coded error, which is translated here because callers of a link
  // expect a mux error.
  if (!r) co_return std::unexpected(multiplexer::mux_error_of(r.error()));
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::send_input(std::string bytes) {
  auto t = tmux_.lock();
  // A missing session is turned into a null client, so the one check below covers no session, a
  // failed handle and a null handle alike.
  auto client = t ? t->control_handle() : Result<std::shared_ptr<mux::tmux::control::Client>>(nullptr);
  if (!client || !*client) {
    wipe(bytes);
    co_return gone();
  }
  // Our copy is wiped here; the client takes its own.
  auto sending = (*client)->send_keys(pane_, bytes);
  auto r = co_await std::move(sending);
  // Wiped only after the await, so the buffer stays whole while the client may still read from it.
  wipe(bytes);
  co_return r;
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::paste(std::string bytes) {
  auto t = tmux_.lock();
  auto client = t ? t->control_handle() : Result<std::shared_ptr<mux::tmux::control::Client>>(nullptr);
  if (!client || !*client) {
    wipe(bytes);
    co_return gone();
  }
  auto pasting = (*client)->paste(pane_, bytes);
  auto r = co_await std::move(pasting);
  wipe(bytes);
  co_return r;
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::resize(std::uint16_t cols, std::uint16_t rows) {
  // A size tmux could not draw is refused, never raised or passed on.
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 500) co_return mux::invalid_input();
  auto t = tmux_.lock();
  if (!t) co_return mux::invalid_input();
  const auto m = t->layout_snapshot();
  auto found = find_pane(m, pane_);
  // The size is set on the window that holds the pane, so `cols` and `rows` describe the whole
  // window even when other panes share it. A gone session or an unknown pane is answered with
  // `invalid_input` here, not with `session_gone` as for input.
  if (!found || !t->control_handle()) co_return mux::invalid_input();
  if (!t->set_window_size(found->first->id, cols, rows)) co_return mux::invalid_input();
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::send_repeated(std::string key, std::uint32_t count) {
  // Zero presses are done before anything is checked, so even an empty key succeeds with a count
  // of 0.
  if (count == 0) co_return mux::MuxResult<void>{};
  if (key.empty()) co_return mux::invalid_input();
  CO_TRY(target, mux::tmux::encode::target_of('%', pane_));
  auto t = tmux_.lock();
  if (!t) co_return gone();
  auto client = t->control_handle();
  if (!client) co_return std::unexpected(multiplexer::mux_error_of(client.error()));
  // The repeating is left to tmux: 5 presses cost one line that starts with `send-keys -N 5`. Pane
  // and key become part of a command's text, which is why the one goes through `target_of` and the
  // other through `quote`.
  auto sending = (*client)->send_line(
      fmt::format("send-keys -N {} -t {} {}", count, target, mux::tmux::encode::quote(key)));
  CO_TRY(r, co_await std::move(sending));
  // Two failures are told apart: a line that got no reply has already returned its own error
  // above, while a reply that is not `ok` means tmux turned the command down.
  if (!r.ok) co_return mux::mux_fail(K::refused);
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TmuxPaneLink::release() {
  // A session that is already gone counts as released, and the outcome of `end` is not passed on.
  if (auto t = tmux_.lock()) {
    auto ending = t->end();
    co_await std::move(ending);
  }
  co_return mux::MuxResult<void>{};
}

std::shared_ptr<term::Terminal> TerminalPaneLink::terminal() const {
  // Looked up by id at each call instead of being stored, so an attachment that was taken out is
  // noticed at the next use.
  auto registry = session_->registry();
  if (!registry) return nullptr;
  auto a = registry->attachment(attachment_);
  return a ? a->terminal() : nullptr;
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::command(mux::tmux::MuxCommand) {
  co_return mux::mux_fail(K::unsupported_host);
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::send_input(std::string bytes) {
  auto t = terminal();
  // No terminal is folded into `closed`, so one check after the wipe serves both cases. Any status
  // but `done` is told as `session_gone`, even if the terminal still exists.
  const auto st = t ? t->perform(term::op::TypeText{term::WipedBytes(bytes)}) : term::TermStatus::closed;
  wipe(bytes);
  if (st != term::TermStatus::done) co_return gone();
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::paste(std::string bytes) {
  auto t = terminal();
  const auto st = t ? t->perform(term::op::InputBytes{true, term::WipedBytes(bytes)}) : term::TermStatus::closed;
  wipe(bytes);
  if (st != term::TermStatus::done) co_return gone();
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::resize(std::uint16_t, std::uint16_t) {
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::send_repeated(std::string, std::uint32_t) {
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> TerminalPaneLink::release() {
  take_out(session_, attachment_);
  co_return mux::MuxResult<void>{};
}

std::shared_ptr<term::Terminal> TerminalPaneSink::terminal() const {
  auto link = terminal_.lock();
  // A closed terminal counts as gone, so `open` and both feeds give the same answer about it.
  if (!link || !link->terminal() || link->terminal()->closed()) return nullptr;
  return link->terminal();
}

bool TerminalPaneSink::open() const { return terminal() != nullptr; }

asio::awaitable<bool> TerminalPaneSink::feed_sized(std::string bytes, std::uint16_t cols, std::uint16_t rows) {
  auto t = terminal();
  if (!t) co_return false;
  // The pane has the size its multiplexer gives it (a watched pane is the
  // other client's size); the terminal shows it at that size.
  const auto now = t->size();
  // The size is changed before the bytes are fed, so they are drawn at the size they were made
  // for. A zero in either direction leaves it alone: an 80x24 terminal told 0x30 stays 80x24, told
  // 120x30 it becomes that and keeps its other measures.
  if (cols != 0 && rows != 0 && (cols != now.cols || rows != now.rows)) {
    auto size = now;
    size.cols = cols;
    size.rows = rows;
    // A size the terminal refuses leaves it as it was; the bytes still go.
    (void)t->resize_view(size.packed());
  }
  // With no bytes the call may still have changed the size, and true tells the caller that the
  // terminal is there.
  if (bytes.empty()) co_return true;
  co_return co_await session::feed_when_room(t, bytes);
}

asio::awaitable<bool> TerminalPaneSink::feed(std::string bytes) {
  auto t = terminal();
  if (!t) co_return false;
  if (bytes.empty()) co_return true;
  co_return co_await session::feed_when_room(t, bytes);
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::command(mux::tmux::MuxCommand) {
  co_return mux::mux_fail(K::unsupported_host);
}

mux::MuxResult<void> HerdrPaneLink::push(std::string line) {
  auto out = outgoing_.lock();
  // The stream takes its string by value, so `line` is copied in and the one here remains ours to
  // wipe.
  const bool taken = out && out->push(line);
  wipe(line);
  if (!taken) return gone();
  return {};
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::send_input(std::string bytes) {
  if (read_only_) {
    wipe(bytes);
    co_return mux::mux_fail(K::unsupported_host);
  }
  // The encoded line holds the same input again, so there are two strings to wipe: the raw one
  // right below, the line in `push`.
  auto line = mux::herdr::terminal::input_message(bytes);
  wipe(bytes);
  co_return push(std::move(line));
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::paste(std::string bytes) {
  // herdr takes a paste as the pane's input.
  auto sending = send_input(std::move(bytes));
  co_return co_await std::move(sending);
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::resize(std::uint16_t cols, std::uint16_t rows) {
  if (read_only_) co_return mux::mux_fail(K::unsupported_host);
  co_return push(mux::herdr::terminal::resize_message(cols, rows));
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::send_repeated(std::string, std::uint32_t) {
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> HerdrPaneLink::release() {
  // Only a link that may type lets the pane go at herdr; a watching one just loses its terminal.
  // That terminal is taken out even when the stream is already gone.
  if (!read_only_)
    if (auto out = outgoing_.lock()) out->release();
  take_out(session_, attachment_);
  co_return mux::MuxResult<void>{};
}

std::shared_ptr<term::Terminal> first_terminal(const session::Session& s) {
  auto registry = s.registry();
  if (!registry) return nullptr;
  auto ids = s.attached();
  std::sort(ids.begin(), ids.end());  // version 7 ids: the oldest first
  // Attachments already taken, or without a terminal, are passed over and the next oldest is
  // tried.
  for (const auto& id : ids)
    if (auto a = registry->attachment(id); a && !a->taken())
      if (auto t = a->terminal()) return t;
  return nullptr;
}

std::optional<std::string> RegistryAccess::session_text(const std::string& key) const {
  auto registry = registry_.lock();
  if (!registry) return std::nullopt;
  auto s = registry->lookup_text(key);
  if (!s) return std::nullopt;
  return (*s)->title();
}

std::uint8_t RegistryAccess::session_byte(const std::string& key) const {
  auto registry = registry_.lock();
  // A gone registry and an unknown key give the same byte, so callers cannot tell them apart.
  if (!registry) return kNoSession;
  auto s = registry->lookup_text(key);
  if (!s) return kNoSession;
  return (*s)->detached() ? kDetached : kShown;
}

asio::awaitable<mux::MuxResult<void>> RegistryAccess::write_to_terminal(RecordId session, std::string bytes) {
  auto registry = registry_.lock();
  std::shared_ptr<term::Terminal> t;
  if (registry)
    if (auto s = registry->lookup_text(session.to_string())) t = first_terminal(**s);
  const auto st = t ? t->perform(term::op::TypeText{term::WipedBytes(bytes)}) : term::TermStatus::closed;
  wipe(bytes);
  if (st != term::TermStatus::done) co_return gone();
  co_return mux::MuxResult<void>{};
}

bool tmux_over(const std::shared_ptr<session::TmuxSession>& tmux) {
  // Read once, so that the comparisons below all judge the same phase even if it changes
  // meanwhile.
  const auto phase = tmux->phase().get().value;
  return tmux->ended() || phase == session::SessionPhase::gone || phase == session::SessionPhase::fell_back ||
         phase == session::SessionPhase::plain;
}

asio::awaitable<std::optional<session::TmuxPaneView>> wait_named_pane(std::shared_ptr<session::TmuxSession> tmux,
                                                                      std::string pane,
                                                                      std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  // Fixed once on the steady clock, so neither slow rounds nor a change of the system time stretch
  // the wait. With the default 5 s and 20 ms pauses that is at most about 250 looks.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Looked for before the reasons to give up are checked: a limit of zero still gets one look,
    // and a pane that appeared during the last pause is returned even past the deadline.
    if (auto view = tmux->pane(pane)) co_return view;
    auto s = tmux->session().lock();
    const bool connected = s && s->backend() && s->backend()->transport();
    if (std::chrono::steady_clock::now() >= deadline || !connected || tmux_over(tmux)) co_return std::nullopt;
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace korvane::core::services
