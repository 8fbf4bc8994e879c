#include "desktop/workspace/import/config_rows.h"

#include <algorithm>
#include <map>
#include <type_traits>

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

std::string address_of(const records::Host& h) {
  std::string out = h.params.user ? *h.params.user + "@" + h.address : h.address;
  if (h.params.port) out += ":" + std::to_string(*h.params.port);
  return out;
}

}  // namespace

std::string line_label(i18n::Language lang, std::uint64_t line) {
  return i18n::tr_filled(lang, "import.line", "{n}", std::to_string(line));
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
  auto line_of = [&](const std::string& alias) {
    auto it = preview.alias_lines.find(alias);
    return it == preview.alias_lines.end() ? std::optional<std::uint64_t>() : std::optional(it->second);
  };
  auto safe = [](std::string_view s) { return display_safe(s); };
  std::vector<ImportLine> out;

  // Commands that would run here, on this computer: first, so nobody misses them.
  for (const auto& r : rows) {
    auto it = stored.find(r.id);
    if (it == stored.end() || !it->second->params.jump) continue;
    const auto* cmd = std::get_if<records::ProxyCommand>(&*it->second->params.jump);
    if (!cmd) continue;
    std::string title = i18n::tr(lang, "import.command") + std::string(kDot) + safe(r.alias);
    if (auto l = line_of(r.alias)) title += std::string(kDot) + line_label(lang, *l);
    out.push_back({std::move(title), safe(cmd->command)});
  }

  for (const auto& r : rows) {
    auto it = stored.find(r.id);
    std::string detail;
    if (auto l = line_of(r.alias)) detail = line_label(lang, *l) + std::string(kWideDot);
    if (it == stored.end()) {
      // Left out: refused by the host checks (or skipped).
      detail += i18n::tr(lang, "import.skipped");
      if (r.refused) detail += std::string(kWideDot) + "invalid " + *r.refused;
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
          if (auto a = alias_of.find(id); a != alias_of.end()) names += safe(a->second);
          else if (auto n = saved_name ? saved_name(id) : std::nullopt) names += safe(*n);
          else names += id.to_string();
        }
        detail += std::string(kWideDot) + i18n::tr_filled(lang, "import.jump_via", "{hosts}", names);
      }
    out.push_back({safe(r.alias), std::move(detail), r.jump_host ? std::string() : r.alias});
  }

  // Settings for several hosts at once: a Host line with wildcards.
  for (const auto& pat : preview.patterns) {
    std::string title = "Host";
    for (const auto& w : pat.patterns) title += " " + safe(w);
    title += std::string(kDot) + line_label(lang, pat.line);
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
    const bool match = n.kind == ssh::config::NoticeKind::match_skipped;
    const bool include = n.kind == ssh::config::NoticeKind::too_deep;
    std::string title = i18n::tr(lang, match ? "import.match" : include ? "import.include" : "import.unknown");
    std::string detail = line_label(lang, n.first_line);
    if (n.file) detail += "  " + safe(*n.file);
    out.push_back({std::move(title), std::move(detail)});
  }
  for (const auto& l : preview.plan.report.lines) {
    // IdentityFile lines are listed with their files above.
    if (l.outcome == DirectiveOutcome::not_handled && l.keyword == "identityfile") continue;
    out.push_back({i18n::tr(lang, outcome_key(l.outcome)) + std::string(kDot) + l.keyword,
                   line_label(lang, l.line) + "  " + safe(l.alias)});
  }
  // What the import changes on hosts already saved.
  const std::string inherited = i18n::tr(lang, "import.default");
  auto jump_text = [&](const std::optional<records::JumpSpec>& j) -> std::string {
    if (!j) return inherited;
    if (const auto* c = std::get_if<records::JumpChain>(&*j)) {
      std::string names;
      for (const auto& id : c->hosts) {
        if (!names.empty()) names += kArrow;
        auto a = alias_of.find(id);
        auto n = a == alias_of.end() && saved_name ? saved_name(id) : std::nullopt;
        names += a != alias_of.end() ? a->second : n ? *n : id.to_string();
      }
      return names;
    }
    if (const auto* cmd = std::get_if<records::ProxyCommand>(&*j)) return cmd->command;
    return "none";
  };
  for (const auto& old : preview.before) {
    auto it = stored.find(old.id);
    if (it == stored.end()) continue;
    const auto& now = *it->second;
    const auto a = alias_of.find(old.id);
    const std::string owner = a == alias_of.end() ? std::string() : a->second;
    auto change = [&](std::string_view path, const std::string& from, const std::string& to) {
      if (from == to) return;
      out.push_back({safe(owner) + std::string(kDot) + std::string(path), safe(from) + "  →  " + safe(to)});
    };
    auto opt = [&](const auto& v) -> std::string {
      if (!v) return inherited;
      if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
      else return std::to_string(*v);
    };
    change("name", old.name, now.name);
    change("address", old.address, now.address);
    change("user", opt(old.params.user), opt(now.params.user));
    change("port", opt(old.params.port), opt(now.params.port));
    change("jump", jump_text(old.params.jump), jump_text(now.params.jump));
  }

  return out;
}

}  // namespace korvane::desktop::workspace::imports
