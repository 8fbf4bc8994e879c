/*
 * Writes a picture of the open tabs as JSON text, one window holding the tabs in strip order. Keys
 * keep their insertion order, so equal pictures give identical text, and optional fields without a
 * value are left out rather than written as null.
 */
#include "desktop/workspace/terminals/layout_picture.h"

#include <nlohmann/json.hpp>

namespace korvane::desktop::workspace {

std::string layout_json(const LayoutPicture& p) {
  nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
  for (auto& t : p.tabs) {
    nlohmann::ordered_json e;
    e["tab_id"] = t.tab_id;
    e["title"] = t.title;
    if (t.group) e["group"] = *t.group;
    if (t.split_axis) e["split"] = {{"axis", *t.split_axis}, {"size", t.split_size}};
    switch (t.kind) {
      case TabEntry::terminal: {
        nlohmann::ordered_json term{{"host_id", t.host_id}};
        if (t.mux_binding) term["mux_binding"] = *t.mux_binding;
        e["content"] = {{"terminal", std::move(term)}};
        break;
      }
      case TabEntry::files: e["content"] = {{"files", {{"host_id", t.host_id}}}}; break;
      case TabEntry::local_terminal:
        // A default JSON value would be null; the explicit object keeps the content an empty
        // object when there is no cwd.
        e["content"] = {{"local_terminal", t.cwd ? nlohmann::ordered_json{{"cwd", *t.cwd}} : nlohmann::ordered_json::object()}};
        break;
    }
    tabs.push_back(std::move(e));
  }
  nlohmann::ordered_json w;
  w["windows"] = nlohmann::ordered_json::array({{{"tabs", tabs}}});
  if (p.active) w["active"] = *p.active;
  return w.dump();
}

}  // namespace korvane::desktop::workspace
