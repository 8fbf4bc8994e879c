/*
 * Answers each question about the route chooser from a candidate list built afresh from the stored
 * hosts and the caller's context, so a changed search or host list takes effect on the next call.
 */
#include "desktop/workspace/host_editor/route_chooser.h"

#include "desktop/workspace/host_editor/view_rows.h"

namespace korvane::desktop::workspace::host_editor {

RouteList RouteChooser::candidates(const Context& c) const {
  return route_candidates(c.lang, hosts_, c.saved, c.inherited, c.search);
}

QString RouteChooser::text(const Context& c, const RouteChoice& current) const {
  return q(route_text(c.lang, current, hosts_, c.saved ? c.saved->params.jump : std::nullopt, c.inherited));
}

QVariantList RouteChooser::option_rows(const Context& c, const RouteChoice& current) const {
  QVariantList out;
  // A row carries its option's own position, because pick() indexes the full list, hidden options
  // included: with option 1 hidden, the second row may stand for option 2.
  for (const auto& o : candidates(c).options)
    if (o.shown)
      out.push_back(row({{"id", q("route-option" + std::to_string(o.position))},
                         {"position", int(o.position)},
                         {"label", q(o.label)},
                         {"selected", o.value == current}}));
  return out;
}

bool RouteChooser::search_shown(const Context& c) const { return candidates(c).search_shown; }
bool RouteChooser::no_matches(const Context& c) const { return candidates(c).no_matches; }

std::optional<RouteChoice> RouteChooser::pick(const Context& c, int position) {
  auto list = candidates(c);
  if (position < 0 || std::size_t(position) >= list.options.size()) return std::nullopt;
  auto choice = list.options[std::size_t(position)].value;
  // typed_proxy() builds its route from this text afterwards; other kinds leave it untouched.
  if (choice.kind == RouteChoice::proxy) proxy_text_ = choice.command;
  return choice;
}

}  // namespace korvane::desktop::workspace::host_editor
