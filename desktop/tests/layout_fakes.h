#pragma once
// A stand-in for the core's session calls and a fixture vault for the layout's
// model and screenshot tests.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/workspace/terminals/session_actions.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace::testing {

class FakeSessions final : public SessionActions {
public:
  std::vector<RecordId> opened;
  std::vector<std::string> closed;
  std::map<std::string, std::uint8_t> status;  // per session; absent: 5
  std::map<std::string, RecoveryView> recoveries;
  std::set<std::string> ended;
  std::vector<std::string> retried, stopped;
  bool broadcast = false;

  void open_session(const RecordId& host) override { opened.push_back(host); }
  std::vector<std::pair<RecordId, std::string>> reopened_tmux;
  void reopen_tmux(const RecordId& host, const std::string& key) override { reopened_tmux.emplace_back(host, key); }
  // The agent check: answered at once with no pick, unless `hold_checks` keeps it for the test.
  bool hold_checks = false;
  std::vector<std::function<void(AgentKeyChoice)>> checks;
  std::vector<std::pair<RecordId, Bytes>> opened_with_key;
  void check_agent_keys(const RecordId&, std::function<void(AgentKeyChoice)> done) override {
    if (hold_checks) checks.push_back(std::move(done));
    else done({});
  }
  void open_session_with_agent_key(const RecordId& host, Bytes key) override {
    opened_with_key.emplace_back(host, std::move(key));
  }
  void drop_attempt(const RecordId& host) override { dropped.push_back(host); }
  std::vector<RecordId> dropped;
  void close_session(const std::string& id) override { closed.push_back(id); }
  std::uint8_t tab_status(const std::string& id) const override {
    auto it = status.find(id);
    return it == status.end() ? 5 : it->second;
  }
  RecoveryView recovery(const std::string& id) const override {
    auto it = recoveries.find(id);
    return it == recoveries.end() ? RecoveryView{} : it->second;
  }
  void retry_recovery(const std::string& id) override { retried.push_back(id); }
  void stop_recovery(const std::string& id) override { stopped.push_back(id); }
  bool live(const std::string& id) const override { return !ended.contains(id); }
  void set_broadcast(bool on) override { broadcast = on; }
  // With `reopen_ok`, new shells on a standing connection are asked for here
  // (by the session they join) and answered by the test.
  bool reopen_ok = false;
  std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> reopens;
  bool reopen_in_tab(const std::string& id, std::optional<std::string>,
                     std::function<void(std::optional<std::string>)> done) override {
    if (reopen_ok) reopens.emplace_back(id, std::move(done));
    return reopen_ok;
  }
};

struct FixtureVault {
  std::vector<HostEntry> hosts;
  std::vector<GroupRow> groups;
  std::vector<TagRow> tags;
  Endpoints endpoints;
};
// Nested groups, two groups called "Lab", a host in an unknown group, names
// with markup and a bidi override, and `bulk` further hosts.
FixtureVault fixture_vault(std::size_t bulk);

}  // namespace korvane::desktop::workspace::testing
