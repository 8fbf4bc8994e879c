#pragma once
// The hub's shared state: links to attached multiplexer sessions by key,
// which session shows which pane, and the latest notices. The hub owns no
// link and no session: an attached session owns its link, and a link only
// points back at the session that shows it, so neither keeps the other alive.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/mux/manager_state.h"

namespace korvane::core::multiplexer {

// A session of the application as the hub sees it.
class HubSession {
public:
  virtual ~HubSession() = default;
  virtual std::string id_text() const = 0;  // canonical record id
};

// One attached tmux session: made by the attach, owned by the attached session's pane link.
class TmuxLink {
public:
  TmuxLink(std::string key, std::string place, std::uint8_t flag) : key_(std::move(key)), place_(std::move(place)), flag_(flag) {}
  const std::string& key() const { return key_; }
  const std::string& place() const { return place_; }
  std::uint8_t flag() const { return flag_; }
  void show_in(std::weak_ptr<HubSession> s);
  std::shared_ptr<HubSession> current_session() const;

private:
  std::string key_, place_;
  std::uint8_t flag_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<HubSession> session_;
};

struct PaneBinding {
  std::string link_key;
  std::string pane;
  bool herdr = false;  // the key begins with "herdr:" and names something
  bool operator==(const PaneBinding&) const = default;
};

struct HubNotice {
  std::string key;
  std::string text;
  bool attention = false;  // counts towards the badge until read
  bool read = false;
};

class MuxHub {
public:
  static constexpr std::size_t kNoticeRing = 256;
  using SessionLookup = std::function<std::shared_ptr<HubSession>(const std::string& id_text)>;

  // Links: registered by the attach, forgotten with remove_link or when their owner goes.
  void add_link(const std::shared_ptr<TmuxLink>& link);
  std::expected<std::shared_ptr<TmuxLink>, CodedError> find_tmux_target(const std::string& key) const;
  // The session an activation brings forward: the one showing the link, else
  // the caller's own session when the registry still has it.
  std::expected<std::shared_ptr<HubSession>, CodedError> resolve_target(const std::string& key,
                                                                         std::optional<std::string> session_id,
                                                                         const SessionLookup& lookup) const;
  void remove_link(const std::string& key);

  void bind(const std::string& session_id, const std::string& link_key, const std::string& pane);
  std::optional<PaneBinding> binding(const std::string& session_id) const;

  // Notices: raised only while nothing suppresses them (a locked vault).
  void suppress();
  void unsuppress();
  bool push_notice(HubNotice n);
  std::vector<HubNotice> notices() const;
  void mark_read(const std::string& key);
  // The attention count, when it differs from the one last handed out.
  std::optional<std::uint32_t> attention_change();

  // A manager event as hub notices: an agent that asks for the user.
  void forward(const AgentNotice& n);

private:
  mutable std::mutex links_mutex_;
  std::map<std::string, std::weak_ptr<TmuxLink>> links_;
  mutable std::mutex bindings_mutex_;
  std::map<std::string, PaneBinding> bindings_;
  mutable std::mutex notices_mutex_;
  std::deque<HubNotice> notices_;
  std::uint32_t suppressed_ = 0;
  std::optional<std::uint32_t> published_count_;
};

}  // namespace korvane::core::multiplexer
