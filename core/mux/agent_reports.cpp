#include "core/mux/agent_reports.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "common/text.h"
#include "mux/text.h"

namespace korvane::core::multiplexer::agent {
namespace {

bool lower_word(std::string_view k) {
  if (k.empty() || k.size() > 16) return false;
  return std::all_of(k.begin(), k.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}
bool value_char(char c) { return name_char(c) || c == ',' || c == '/' || c == '='; }

bool id_ok(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  std::size_t segments = 0;
  for (std::size_t pos = 0;;) {
    const auto slash = id.find('/', pos);
    const auto seg = id.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg.empty() || seg.size() > 32 || !std::all_of(seg.begin(), seg.end(), name_char)) return false;
    if (++segments > 8) return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

std::optional<ReportState> state_of(std::string_view w) {
  if (w == "idle") return ReportState::idle;
  if (w == "working") return ReportState::working;
  if (w == "done") return ReportState::done;
  if (w == "blocked") return ReportState::blocked;
  if (w == "error") return ReportState::error;
  if (w == "clear") return ReportState::clear;
  return std::nullopt;
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

mux::AgentState agent_state(ReportState s) {
  switch (s) {
    case ReportState::idle: return mux::AgentState::idle;
    case ReportState::working: return mux::AgentState::working;
    case ReportState::done: return mux::AgentState::done;
    case ReportState::blocked: return mux::AgentState::blocked;
    case ReportState::error: return mux::AgentState::error;
    case ReportState::clear: break;
  }
  return mux::AgentState::unknown;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

Decoded decoded_field(const std::map<std::string, std::string>& record, std::string_view key, std::size_t max_encoded,
                      std::optional<std::size_t> max_decoded) {
  auto it = record.find(std::string(key));
  if (it == record.end() || it->second.size() > max_encoded) return Absent{};
  std::string_view v = it->second;
  std::size_t pads = 0;
  while (!v.empty() && v.back() == '=') {
    v.remove_suffix(1);
    ++pads;
  }
  if (pads > 2 || v.size() % 4 == 1) return Absent{};
  std::string padded(v);
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto bytes = crypto::base64_decode(padded);
  // Canonical only: the unused bits of the last symbol are zero.
  if (!bytes || crypto::base64_encode(*bytes) != padded) return Absent{};
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if ((max_decoded && text.size() > *max_decoded) || !text::is_valid_utf8(text)) return Absent{};
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = text::decode_utf8(text, pos);
    if (!c) return Absent{};
    if (control(*c)) return Refused{};
  }
  return text;
}

std::optional<Report> parse_report(std::string_view payload) {
  if (payload.size() > 4088 || payload.starts_with('?') || !text::is_valid_utf8(payload)) return std::nullopt;
  std::map<std::string, std::string> fields;
  for (std::size_t pos = 0;;) {
    const auto colon = payload.find(':', pos);
    const auto field = payload.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (const auto eq = field.find('='); eq != std::string_view::npos) {
      const auto k = field.substr(0, eq), v = field.substr(eq + 1);
      if (lower_word(k) && std::all_of(v.begin(), v.end(), value_char)) fields[std::string(k)] = std::string(v);
    }
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (fields.empty()) return std::nullopt;
  auto st = fields.find("state");
  if (st == fields.end()) return std::nullopt;
  auto state = state_of(st->second);
  if (!state) return std::nullopt;
  Report r;
  r.state = *state;
  if (auto id = fields.find("id"); id != fields.end()) {
    if (!id_ok(id->second)) return std::nullopt;
    r.id = id->second;
  }
  if (auto k = fields.find("kind"); k != fields.end() && r.state == ReportState::blocked) {
    if (k->second == "permission") r.kind = mux::RequestKind::permission;
    else if (k->second == "question") r.kind = mux::RequestKind::question;
    else if (k->second == "auth") r.kind = mux::RequestKind::auth;
  }
  if (auto p = fields.find("progress");
      p != fields.end() && (r.state == ReportState::working || r.state == ReportState::blocked)) {
    const auto& t = p->second;
    if (!t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoi(t) <= 100)
      r.progress = static_cast<std::uint8_t>(std::stoi(t));
  }
  if (auto a = fields.find("app"); a != fields.end() && !a->second.empty() && a->second.size() <= 32 &&
                                   std::all_of(a->second.begin(), a->second.end(), name_char))
    r.app = a->second;
  for (auto [key, max_enc, max_dec, out] :
       {std::tuple{"title", std::size_t{256}, std::optional<std::size_t>{}, &r.title},
        std::tuple{"msg", std::size_t{2732}, std::optional<std::size_t>{2048}, &r.msg}}) {
    auto d = decoded_field(fields, key, max_enc, max_dec);
    if (std::holds_alternative<Refused>(d)) return std::nullopt;
    if (auto* t = std::get_if<std::string>(&d)) *out = std::move(*t);
  }
  return r;
}

bool Reports::apply(const Report& r, std::int64_t now) {
  if (r.state == ReportState::clear) {
    const auto before = entries_.size();
    if (r.id && !r.id->empty()) {
      const std::string& x = *r.id;
      std::erase_if(entries_, [&](const Entry& e) { return e.id == x || e.id.starts_with(x + "/"); });
    } else {
      entries_.clear();
    }
    return entries_.size() != before;
  }
  ++counter_;
  Entry e;
  e.id = r.id.value_or("");
  e.app = r.app;
  e.title = r.title;
  e.msg = r.msg;
  e.seq = counter_;
  e.since = now;
  e.progress = r.progress;
  e.kind = r.kind;
  e.state = r.state;
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.id == e.id; });
  if (same != entries_.end()) {
    if (same->state == e.state) e.since = same->since;
    const bool changed = same->state != e.state || same->kind != e.kind || same->progress != e.progress ||
                         same->app != e.app || same->title != e.title || same->msg != e.msg || same->since != e.since;
    *same = std::move(e);
    return changed;
  }
  if (entries_.size() >= kCapacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    entries_.erase(oldest);
  }
  entries_.push_back(std::move(e));
  return true;
}

bool Reports::prompt_started() {
  const auto before = entries_.size();
  std::erase_if(entries_, [](const Entry& e) {
    return e.state == ReportState::idle || e.state == ReportState::working || e.state == ReportState::blocked;
  });
  return entries_.size() != before;
}

std::optional<Summary> Reports::summary() const {
  if (entries_.empty()) return std::nullopt;
  const Entry* pick = nullptr;
  for (const auto& e : entries_)
    if (e.state == ReportState::blocked &&
        (!pick || e.since < pick->since || (e.since == pick->since && e.seq < pick->seq)))
      pick = &e;
  if (!pick)
    for (const auto& e : entries_)
      if (e.id.empty()) pick = &e;
  if (!pick)
    pick = &*std::max_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
  Summary s;
  // The app of the entry, else of its parents, else of the shell's own agent.
  for (std::string id = pick->id;;) {
    for (const auto& e : entries_)
      if (e.id == id && e.app) {
        s.app = e.app;
        break;
      }
    if (s.app || id.empty()) break;
    const auto slash = id.rfind('/');
    id = slash == std::string::npos ? std::string() : id.substr(0, slash);
  }
  if (pick->title) s.title = mux::clean_text(*pick->title, 200);
  if (pick->msg) s.msg = mux::clean_text(*pick->msg, 2048);
  s.since = pick->since;
  s.progress = pick->progress;
  s.kind = pick->kind;
  s.state = agent_state(pick->state);
  return s;
}

std::optional<Notification> osc_notification(std::uint32_t osc, std::string_view payload) {
  const std::string text = text::to_valid_utf8(payload);
  if (osc == 9) {
    // "4;..." and the like are progress reports of other terminals, not notices.
    std::size_t digits = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits >= 1 && digits <= 2 && digits < text.size() && text[digits] == ';') return std::nullopt;
    Notification n{std::nullopt, mux::clean_text(text, 240)};
    if (blank(n.body)) return std::nullopt;
    return n;
  }
  if (osc == 777) {
    if (!text.starts_with("notify;")) return std::nullopt;
    const std::string rest = text.substr(7);
    const auto semi = rest.find(';');
    std::string title = mux::clean_text(rest.substr(0, semi), 80);
    std::string body = semi == std::string::npos ? std::string() : mux::clean_text(rest.substr(semi + 1), 240);
    if (blank(title) && blank(body)) return std::nullopt;
    Notification n;
    if (!blank(title)) n.title = std::move(title);
    n.body = std::move(body);
    return n;
  }
  return std::nullopt;
}

bool NoticeWindow::admit(const Notification& n, std::int64_t now_ms) {
  const std::string text = n.title.value_or("") + "\n" + n.body;
  const auto digest = crypto::sha256(as_bytes(text));
  while (!recent_.empty() && now_ms - recent_.front().first >= 60000) recent_.pop_front();
  std::erase_if(recent_, [&](const auto& p) { return now_ms - p.first >= 60000; });
  if (recent_.size() >= 3) return false;
  for (const auto& p : recent_)
    if (p.second == digest) return false;
  recent_.emplace_back(now_ms, digest);
  return true;
}

}  // namespace korvane::core::multiplexer::agent
