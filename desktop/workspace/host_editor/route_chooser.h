#pragma once
// The host editor's route chooser: the saved hosts a route may go through,
// the proxy command as typed, and the rows, text and choice of "choose-route".
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::host_editor {

class RouteChooser {
public:
  // What the chooser needs of the editor: the host as saved (none: a new one)
  // and the route its group gives it (none: no group or the group has none).
  struct Context {
    i18n::Language lang;
    const std::optional<vault::records::Host>& saved;
    std::optional<std::string> inherited;
    std::string_view search;
  };

  void set_hosts(std::vector<HostListEntry> hosts) { hosts_ = std::move(hosts); }
  // The proxy command as typed; it is kept while another route is chosen.
  const std::string& proxy_text() const { return proxy_text_; }
  void set_proxy_text(std::string text) { proxy_text_ = std::move(text); }

  QString text(const Context& c, const RouteChoice& current) const;
  QVariantList option_rows(const Context& c, const RouteChoice& current) const;
  bool search_shown(const Context& c) const;
  bool no_matches(const Context& c) const;
  // The candidate at `position`; none when there is none. A proxy command
  // chosen there becomes the typed text.
  std::optional<RouteChoice> pick(const Context& c, int position);
  // The typed proxy command as the route.
  RouteChoice typed_proxy() const { return {RouteChoice::proxy, {}, proxy_text_}; }

private:
  RouteList candidates(const Context& c) const;

  std::vector<HostListEntry> hosts_;
  std::string proxy_text_;
};

}  // namespace korvane::desktop::workspace::host_editor
