#pragma once
// Steps of the Files page's journeys: its rows read from the window, the
// transfer panel's rows and lines, a session with the page open on a folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {

// The rows of a pane as their shown names, top to bottom (rows kept in place
// by a refresh come before new ones among the window's items).
// A pane's row delegate kept aside for reuse (its index -1) is no row.
inline bool pooled_row(const Item& it, const std::string& side) { return it.name.starts_with(side + "-file--"); }

inline std::vector<std::string> rows(const Look& l, const std::string& side) {
  std::vector<const Item*> shown;
  for (const auto* it : l.starting(side + "-file-"))
    if (it->visible && !pooled_row(*it, side)) shown.push_back(it);
  std::stable_sort(shown.begin(), shown.end(), [](const Item* a, const Item* b) { return a->y < b->y; });
  std::vector<std::string> out;
  for (const auto* it : shown) out.push_back(it->text);
  return out;
}

inline bool has_row(const Look& l, const std::string& side, const std::string& name) {
  auto r = rows(l, side);
  return std::find(r.begin(), r.end(), name) != r.end();
}

inline const Item* row_named(const Look& l, const std::string& side, const std::string& name) {
  for (const auto* it : l.starting(side + "-file-"))
    if (it->visible && !pooled_row(*it, side) && it->text == name) return it;
  return nullptr;
}

inline void give(const fs::path& p, const ts::TestUser& u) {
  if (::chown(p.c_str(), u.uid, u.gid) != 0) ADD_FAILURE() << "chown " << p;
}

// The panel's rows (id, status) in the order they came, oldest first,
// whatever order the panel draws them in (the newest is on top).
inline std::vector<std::pair<std::string, std::string>> transfers(const Look& l) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* it : l.starting("transfer-status-")) out.emplace_back(it->name.substr(16), it->text);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return std::stoull(a.first) < std::stoull(b.first); });
  return out;
}

inline std::string last_status(const Look& l) {
  auto t = transfers(l);
  return t.empty() ? std::string() : t.back().second;
}

// "Downloading · 5.6 MB of 52.4 MB · …": the done and the total amounts.
inline std::pair<std::string, std::string> amounts_of(const std::string& status) {
  const auto of = status.find(" of ");
  if (of == std::string::npos) return {};
  const auto dot = status.rfind("\u00b7 ", of);
  const auto from = dot == std::string::npos ? 0 : dot + std::string("\u00b7 ").size();
  const auto end = status.find(" \u00b7", of);
  return {status.substr(from, of - from), status.substr(of + 4, end == std::string::npos ? std::string::npos : end - of - 4)};
}

inline std::string last_id(const Look& l) {
  auto t = transfers(l);
  return t.empty() ? std::string() : t.back().first;
}

inline std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

// A drag of `from` onto `to` as Program::drag makes it, looked at midway:
// how many pixels of `colour` the screen shows beside the pointer then (the
// card that travels with the drag is drawn from the pointer down and right).
inline int drag_seeing(Program& p, const Look& l, const Item& from, const Item& to, unsigned colour,
                       const std::string& shot) {
  auto& in = World::get().input();
  const int x0 = l.wx + from.cx(), y0 = l.wy + from.cy(), x1 = l.wx + to.cx(), y1 = l.wy + to.cy();
  in.move(x0, y0);
  in.press(1);
  const int steps = 24;
  int seen = 0;
  for (int i = 1; i <= steps; ++i) {
    const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
    in.move(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 1 ? 250 : 25));
    if (i == steps / 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (auto c : in.pixels(x, y, 160, 48)) seen += c == colour;
      p.screenshot(shot);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  in.move(x1 + 1, y1);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  in.release(1);
  return seen;
}

struct Session {
  Program& p;
  RemoteUser& far;
  // Signed in through the relay, the Files page open on `folder`.
  std::optional<Look> open(const std::string& host, const fs::path& folder, const std::string& local_row) {
    HostSteps steps{p, far};
    if (!steps.add_host(host, World::get().relay().port()) || !steps.trust_key() || !steps.give_password()) return {};
    auto remote = p.wait_prompt(60s);
    if (!remote) return {};
    p.click(*remote, "session-files");
    auto page = p.wait([&](const Look& l) {
      return l.shown("files-page") && !l.text("remote-path").empty() && (local_row.empty() || has_row(l, "local", local_row));
    }, "the Files page", 60s);
    if (!page) return {};
    p.click(*page, "remote-path");
    p.key("ctrl+a");
    p.type(folder.string() + "\n");
    return p.wait([&](const Look& l) { return l.text("remote-path") == folder.string() && l.text("remote-status").empty(); },
                  "the server's folder");
  }
};

}  // namespace korvane::acceptance
