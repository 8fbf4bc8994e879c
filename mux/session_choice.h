#pragma once
// The sessions offered when a host connects: the one used last first, and
// for the mode that reopens by itself, the session to reopen without asking.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::mux {

enum class StartMode { never_offer, auto_reopen, ask };

struct TmuxCandidate {
  std::string key;  // its tmux session key ("tmux:{created}:${id}@{socket}")
  std::string name;
};
struct HerdrTuiCandidate {
  std::string key_text;  // its session key is "herdr-tui:" and this
  std::string name;
  std::string session_key() const { return "herdr-tui:" + key_text; }
};

template <class Passed>
struct SessionChoice {
  Passed passed;
  std::vector<HerdrTuiCandidate> herdr_tui;
  std::vector<TmuxCandidate> tmux;
  std::optional<std::string> remembered;  // only when it matched a candidate
  std::optional<std::string> pick;        // reopen at once
};

namespace detail {
// Moves the first candidate whose key equals `key` to the head; whether one did.
template <class C, class Key>
bool to_front(std::vector<C>& list, std::string_view key, Key key_of) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (key_of(list[i]) != key) continue;
    auto c = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    list.insert(list.begin(), std::move(c));
    return true;
  }
  return false;
}
}  // namespace detail

template <class Passed>
std::optional<SessionChoice<Passed>> order_session_choice(Passed passed, std::vector<HerdrTuiCandidate> herdr_tui,
                                                          std::vector<TmuxCandidate> tmux, StartMode mode,
                                                          std::optional<std::string> remembered) {
  if (mode == StartMode::never_offer || (herdr_tui.empty() && tmux.empty())) return std::nullopt;
  SessionChoice<Passed> out{std::move(passed), std::move(herdr_tui), std::move(tmux), std::nullopt, std::nullopt};
  bool matched = false;
  if (remembered && !remembered->empty()) {
    matched = detail::to_front(out.tmux, *remembered, [](const TmuxCandidate& c) { return std::string_view(c.key); }) ||
              detail::to_front(out.herdr_tui, *remembered,
                               [](const HerdrTuiCandidate& c) { return c.session_key(); });
  }
  if (matched) {
    out.remembered = remembered;
    if (mode == StartMode::auto_reopen) out.pick = remembered;
  } else if (mode == StartMode::auto_reopen && out.tmux.size() == 1) {
    out.pick = out.tmux.front().key;
  }
  return out;
}

}  // namespace korvane::mux
