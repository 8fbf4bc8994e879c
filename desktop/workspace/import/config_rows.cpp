#include "desktop/workspace/import/config_rows.h"

#include "desktop/workspace/import/field_labels.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::imports {
namespace {

namespace records = vault::records;
using core::config_import::DirectiveOutcome;

constexpr std::string_view kDot = " · ";
constexpr std::string_view kWideDot = "  ·  ";
constexpr std::string_view kArrow = " → ";

std::string outcome_key(DirectiveOutcome o) {
  switch (o) {
    case DirectiveOutcome::kept_as_extra: return "import.unknown";
    case DirectiveOutcome::invalid: return "import.unsupported";
    case DirectiveOutcome::bad_token: return "import.token";
    case DirectiveOutcome::extras_full: return "import.extra_limit";
    case DirectiveOutcome::not_handled:
    case DirectiveOutcome::applied: break;
  }
  return "import.resource";
}

// A file path with the home folder written "~", as the user knows it.
std::string short_path(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    const std::string h = home;
    if (path.size() > h.size() && path.starts_with(h) && path[h.size()] == '/') return "~" + path.substr(h.size());
  }
  return path;
}

std::string problem_key(ssh::config::LineProblem p) {
  using P = ssh::config::LineProblem;
  switch (p) {
    case P::empty_keyword: return "import.problem.empty_keyword";
    case P::control_character: return "import.problem.control_character";
    case P::open_quote: return "import.problem.open_quote";
    case P::no_value: return "import.problem.no_value";
    default: break;
  }
  return "import.problem.unknown";
}

// Why a host stays out, in the user's words (the planner names a field).
std::string refusal_text(i18n::Language lang, const std::string& field) {
  if (field == "jump") return i18n::tr(lang, "import.route_skipped");
  if (field == "id") return i18n::tr(lang, "import.refused.taken");
  return i18n::tr(lang, "import.refused.value");
}

std::string address_of(const records::Host& h) {
  std::string out = h.params.user ? *h.params.user + "@" + h.address : h.address;
  if (h.params.port) out += ":" + std::to_string(*h.params.port);
  return out;
}

}  // namespace

std::string line_label(i18n::Language lang, std::uint64_t line) {
  return i18n::tr_filled(lang, "import.line", "{n}", std::to_string(line));
}

std::string line_label(i18n::Language lang, std::uint64_t line, const std::optional<std::string>& file) {
  if (!file) return line_label(lang, line);
  auto text = i18n::tr_filled(lang, "import.line_in", "{n}", std::to_string(line));
  i18n::replace_all(text, "{file}", display_safe(short_path(*file)));
  return text;
}

std::size_t planned_hosts(const core::hostbook::ConfigPreview& preview) {
  return preview.plan.report.added + preview.plan.report.updated;
}

std::vector<ImportLine> ssh_config_rows(i18n::Language lang, const core::hostbook::ConfigPreview& preview,
                                        const SavedName& saved_name) {
  const auto& rows = preview.plan.report.rows;
  std::map<RecordId, const records::Host*> stored;
  for (const auto& h : preview.expected) stored.emplace(h.id, &h);
  std::map<RecordId, std::string> alias_of;
  for (const auto& r : rows) alias_of.emplace(r.id, r.alias);
  // "Line n", or "Line n in FILE" for a Host line of an included file.
  auto line_of = [&](const std::string& alias) -> std::optional<std::string> {
    auto it = preview.alias_lines.find(alias);
    if (it == preview.alias_lines.end()) return std::nullopt;
    auto file = preview.alias_files.find(alias);
    return line_label(lang, it->second,
                      file == preview.alias_files.end() ? std::optional<std::string>() : std::optional(file->second));
  };
  auto safe = [](std::string_view s) { return display_safe(s); };
  // A jump host named by its alias, its saved name or its address, never by its id.
  auto host_name = [&](const RecordId& id) -> std::string {
    if (auto a = alias_of.find(id); a != alias_of.end()) return a->second;
    if (auto n = saved_name ? saved_name(id) : std::nullopt) return *n;
    if (auto h = stored.find(id); h != stored.end()) return h->second->name;
    return i18n::tr(lang, "import.saved_host");
  };
  std::vector<ImportLine> out;

  // Lines the reader could not take: the rest of the file is still offered.
  for (const auto& n : preview.plan.report.notices) {
    if (n.kind != ssh::config::NoticeKind::unreadable) continue;
    std::string where = line_label(lang, n.first_line, n.file);
    if (n.last_line > n.first_line)
      where += std::string(kDot) + i18n::tr_filled(lang, "import.block_left_out", "{n}", std::to_string(n.last_line));
    out.push_back({i18n::tr(lang, "import.unreadable"), where + std::string(kWideDot) + i18n::tr(lang, problem_key(n.problem))});
  }

  // Commands that would run here, on this computer: first, so nobody misses them.
  for (const auto& r : rows) {
    auto it = stored.find(r.id);
    if (it == stored.end() || !it->second->params.jump) continue;
    const auto* cmd = std::get_if<records::ProxyCommand>(&*it->second->params.jump);
    if (!cmd) continue;
    std::string title = i18n::tr(lang, "import.command") + std::string(kDot) + safe(r.alias);
    if (auto l = line_of(r.alias)) title += std::string(kDot) + *l;
    out.push_back({std::move(title), safe(cmd->command)});
  }

  for (const auto& r : rows) {
    auto it = stored.find(r.id);
    std::string detail;
    if (auto l = line_of(r.alias)) detail = *l + std::string(kWideDot);
    if (it == stored.end()) {
      // Left out: refused by the host checks (or skipped).
      detail += i18n::tr(lang, "import.skipped");
      if (r.refused) detail += std::string(kWideDot) + refusal_text(lang, *r.refused);
      out.push_back({safe(r.alias), std::move(detail), r.jump_host ? std::string() : r.alias});
      continue;
    }
    const auto& h = *it->second;
    detail += i18n::tr(lang, r.existing ? "import.existing" : "import.new");
    detail += std::string(kWideDot) + safe(address_of(h));
    if (h.params.jump)
      if (const auto* chain = std::get_if<records::JumpChain>(&*h.params.jump); chain && !chain->hosts.empty()) {
        std::string names;
        for (const auto& id : chain->hosts) {
          if (!names.empty()) names += kArrow;
          names += safe(host_name(id));
        }
        detail += std::string(kWideDot) + i18n::tr_filled(lang, "import.jump_via", "{hosts}", names);
      }
    out.push_back({safe(r.alias), std::move(detail), r.jump_host ? std::string() : r.alias});
  }

  // Settings for several hosts at once: a Host line with wildcards.
  for (const auto& pat : preview.patterns) {
    std::string title = "Host";
    for (const auto& w : pat.patterns) title += " " + safe(w);
    title += std::string(kDot) + line_label(lang, pat.line, pat.file);
    out.push_back({std::move(title),
                   i18n::tr_filled(lang, "import.pattern_matches", "{n}", std::to_string(pat.matching))});
  }

  // The hosts' key files, which their sign-in reads; one the computer lacks is said so.
  for (const auto& r : rows)
    for (const auto& file : r.identity_files) {
      const bool missing = std::ranges::find(r.missing_identity_files, file) != r.missing_identity_files.end();
      out.push_back({i18n::tr(lang, missing ? "import.key_file_missing" : "import.key_file") + std::string(kDot) +
                         safe(r.alias),
                     safe(file)});
    }

  for (const auto& n : preview.plan.report.notices) {
    using K = ssh::config::NoticeKind;
    if (n.kind == K::unreadable) continue;  // listed first
    // An Include that could not be read is one line; a range is Host blocks
    // left out of a file included from a Host block.
    const char* key = n.kind == K::match_skipped ? "import.match"
                      : n.kind == K::too_deep || n.first_line == n.last_line ? "import.include"
                                                                              : "import.ignored";
    std::string detail = line_label(lang, n.first_line, n.file);
    if (n.last_line > n.first_line)
      detail += std::string(kDot) + i18n::tr_filled(lang, "import.block_left_out", "{n}", std::to_string(n.last_line));
    out.push_back({i18n::tr(lang, key), std::move(detail)});
  }
  // One line per line of the file: a setting every host takes is named once,
  // with the hosts it was meant for.
  struct Fact {
    const core::config::ReportedLine* first;
    std::vector<std::string> aliases;
  };
  std::vector<Fact> facts;
  for (const auto& l : preview.plan.report.lines) {
    // IdentityFile lines are listed with their files above.
    if (l.outcome == DirectiveOutcome::not_handled && l.keyword == "identityfile") continue;
    auto same = std::ranges::find_if(facts, [&](const Fact& f) {
      return f.first->line == l.line && f.first->file == l.file && f.first->keyword == l.keyword &&
             f.first->outcome == l.outcome;
    });
    if (same == facts.end()) facts.push_back({&l, {l.alias}});
    else if (std::ranges::find(same->aliases, l.alias) == same->aliases.end()) same->aliases.push_back(l.alias);
  }
  for (const auto& f : facts) {
    std::string hosts;
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < f.aliases.size() && i < kNamed; ++i) hosts += (i ? ", " : "") + safe(f.aliases[i]);
    if (f.aliases.size() > kNamed) hosts += " +" + std::to_string(f.aliases.size() - kNamed);
    // The option's value as the file wrote it, then the hosts it was meant for.
    out.push_back({i18n::tr(lang, outcome_key(f.first->outcome)) + std::string(kDot) + f.first->keyword,
                   line_label(lang, f.first->line, f.first->file) + "  " + safe(f.first->value) + std::string(kWideDot) +
                       hosts});
  }
  // What the import changes on hosts already saved.
  const std::string inherited = i18n::tr(lang, "import.default");
  auto jump_text = [&](const std::optional<records::JumpSpec>& j) -> std::string {
    if (!j) return inherited;
    if (const auto* c = std::get_if<records::JumpChain>(&*j)) {
      std::string names;
      for (const auto& id : c->hosts) {
        if (!names.empty()) names += kArrow;
        names += host_name(id);
      }
      return names;
    }
    if (const auto* cmd = std::get_if<records::ProxyCommand>(&*j)) return cmd->command;
    return "none";
  };
  // Every field the import changes on a host already saved, by its label; a
  // route is one line, its hops by name.
  auto value_text = [&](const std::optional<vault::doc::Json>& v) -> std::string {
    if (!v || v->is_null()) return inherited;
    if (v->is_string()) return v->get<std::string>();
    return v->dump(-1, ' ', false, vault::doc::Json::error_handler_t::replace);
  };
  std::map<RecordId, const records::Host*> saved;
  for (const auto& h : preview.before) saved.emplace(h.id, &h);
  std::set<RecordId> route_told;
  for (const auto& c : core::hostbook::saved_host_changes(preview)) {
    const auto a = alias_of.find(c.record_id);
    const std::string owner = a == alias_of.end() ? std::string() : a->second;
    auto line = [&](std::string_view path, const std::string& from, const std::string& to) {
      if (from == to) return;
      out.push_back({safe(owner) + std::string(kDot) + field_label(lang, path), safe(from) + "  →  " + safe(to)});
    };
    if (c.path == "params.jump" || c.path.starts_with("params.jump.")) {
      auto old = saved.find(c.record_id);
      auto now = stored.find(c.record_id);
      if (old != saved.end() && now != stored.end() && route_told.insert(c.record_id).second)
        line("params.jump", jump_text(old->second->params.jump), jump_text(now->second->params.jump));
      continue;
    }
    line(c.path, value_text(c.current), value_text(c.incoming));
  }

  return out;
}

}  // namespace korvane::desktop::workspace::imports
