#include "core/hostbook/config_hosts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "common/local_files.h"
#include "core/hostbook/config_forwards.h"
#include "vault/records/host_rules.h"
#include "vault/records/text_rules.h"

namespace korvane::core::config {
namespace {

using config_import::DirectiveOutcome;
using ssh::config::ConfigEntry;
using vault::records::Host;

struct Hop {
  std::optional<std::string> user;
  std::string host;
  std::optional<std::uint16_t> port;
};

// The home of a user's passwd entry.
std::optional<std::string> passwd_home(const std::string& user) {
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  const int rc = ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !pw.pw_dir || !*pw.pw_dir) return std::nullopt;
  return std::string(pw.pw_dir);
}

// "~" at the start of a key file's path is the home the import reads the
// config from (HOME; kept as written without one), "~user" that user's
// passwd entry. A name without an entry stays as written.
std::string expand_tilde(const std::string& path) {
  if (!path.starts_with('~')) return path;
  const auto slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto home = user.empty() ? korvane::home_dir().transform([](const auto& p) { return p.string(); })
                                 : passwd_home(user);
  if (!home) return path;
  return slash == std::string::npos ? *home : *home + path.substr(slash);
}

// "[user@]host[:port]" or "ssh://[user@]host[:port]"; IPv6 in brackets.
std::optional<Hop> parse_hop(std::string_view text) {
  if (text.starts_with("ssh://")) text.remove_prefix(6);
  Hop hop;
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return std::nullopt;
    hop.user = std::string(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hop.host = std::string(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
    hop.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  } else {
    hop.host = std::string(text);
  }
  if (hop.host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || (v = v * 10 + unsigned(c - '0')) > 65535) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    hop.port = std::uint16_t(v);
  }
  return hop;
}

std::vector<std::string_view> split_commas(std::string_view v) {
  std::vector<std::string_view> out;
  while (true) {
    const auto c = v.find(',');
    out.push_back(v.substr(0, c));
    if (c == std::string_view::npos) return out;
    v.remove_prefix(c + 1);
  }
}

class Planner {
public:
  Planner(const ssh::config::SshConfig& c, const std::vector<Host>& existing, std::int64_t now)
      : config_(c), by_alias_(config_import::hosts_by_alias(existing)), now_(now) {
    for (const auto& h : existing) by_id_.emplace(h.id, &h);
  }

  ImportPlan run(const std::set<std::string>& skip, const Destinations* destinations) {
    // Each alias's starting host once, so that a hop may name a host further down the file.
    std::set<RecordId> taken;
    for (const auto& alias : config_.hosts) {
      Start st;
      if (!destinations) {
        st.skipped = skip.contains(alias);
        st.host = start(alias);
        st.existing = by_alias_.contains(alias);
      } else if (auto d = destinations->find(alias); d == destinations->end()) {
        st.skipped = true;
        st.host = start(alias);
      } else if (d->second.kind == Destination::Kind::create) {
        st.host = fresh(alias);
      } else if (auto stored = by_id_.find(d->second.host); stored != by_id_.end() && taken.insert(stored->first).second) {
        st.host = *stored->second;
        st.existing = true;
      } else {
        st.host = fresh(alias);
        st.refused = "id";
      }
      ids_.emplace(alias, st.host.id);
      starts_.emplace(alias, std::move(st));
    }
    for (const auto& alias : config_.hosts) plan_alias(alias);
    drop_repeated_hops();
    refuse_broken_routes();
    plan_.report.notices = config_.notices;
    return std::move(plan_);
  }

private:
  struct Start {
    Host host;
    bool existing = false, skipped = false;
    std::optional<std::string> refused;
  };

  Host fresh(const std::string& alias) const {
    Host h = vault::records::hosts::new_host(alias, now_);
    if (vault::records::text::is_valid_short(alias)) h.ssh_config_alias = alias;
    return h;
  }
  Host start(const std::string& alias) const {
    if (auto it = by_alias_.find(alias); it != by_alias_.end()) return *it->second.front();
    return fresh(alias);
  }

  void report(const std::string& alias, const ConfigEntry& e, DirectiveOutcome o) {
    plan_.report.lines.push_back({alias, e.name, e.line, o, e.file, e.value});
  }

  void plan_alias(const std::string& alias) {
    const Start& st = starts_.at(alias);
    Host h = st.host;
    const bool skipped = st.skipped;
    h.updated_at = now_;
    PlannedRow row{alias, h.id, st.existing, false, skipped, st.refused, {}, {}};
    const auto entries = ssh::config::resolve_host(config_, alias);
    const bool no_keys = config_import::identities_disabled(entries);
    if (no_keys) h.params.key_ids = vault::records::NoKeys{};
    // The file's key files replace what an earlier import stored.
    std::erase_if(h.ssh_config_extra, [](const auto& kv) { return kv.first == "IdentityFile"; });
    for (const auto* e : entries) {
      if (no_keys && (e->name == "identityfile" || e->name == "identitiesonly")) continue;
      const auto o = config_import::apply_directive(h, alias, *e);
      if (o == DirectiveOutcome::not_handled && e->name == "proxyjump" && route(h, *e, skipped)) continue;
      if (o == DirectiveOutcome::not_handled && e->name == "identityfile" && e->args.size() == 1 &&
          e->args.front() != "none" && key_file(h, row, e->args.front()))
        continue;
      if (o == DirectiveOutcome::not_handled && is_forward(e->name)) {
        // Told either way: a forward taken as a tunnel is there once the host connects.
        auto t = forward_tunnel(*e, alias, h.id, now_);
        report(alias, *e, t ? o : DirectiveOutcome::invalid);
        if (t) plan_.forwards.push_back(std::move(*t));
        continue;
      }
      if (o != DirectiveOutcome::applied) report(alias, *e, o);
    }
    if (jump_left_out_ && !row.refused) row.refused = "jump";
    jump_left_out_ = false;
    add(std::move(h), std::move(row));
  }

  // An IdentityFile as the host's key file (what the sign-in reads); false
  // leaves the line reported (the host's extra lines are full).
  bool key_file(Host& h, PlannedRow& row, const std::string& written) {
    if (h.ssh_config_extra.size() >= config_import::kMaxExtras) return false;
    const std::string path = expand_tilde(written);
    if (std::ranges::find(row.identity_files, path) != row.identity_files.end()) return true;  // said once
    h.ssh_config_extra.emplace_back("IdentityFile", path);
    row.identity_files.push_back(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) row.missing_identity_files.push_back(path);
    return true;
  }
  // A ProxyJump chain onto the host; false leaves the line reported.
  bool route(Host& h, const ConfigEntry& e, bool skipped) {
    vault::records::JumpChain chain;
    std::vector<std::pair<Host, PlannedRow>> made;
    // Said only once the whole chain reads: a route line left unread puts no route on the host.
    bool left_out = false;
    // The jump hosts this line made are known to later lines only if it puts its route on the host.
    const auto forget_made = [&] {
      for (const auto& [j, row] : made) hop_hosts_.erase(row.alias);
    };
    const bool read = [&] {
      for (auto text : split_commas(e.value)) {
        const auto hop = parse_hop(text);
        if (!hop) return false;
        const bool plain = !hop->user && !hop->port;
        if (plain && ids_.contains(hop->host)) {
          // A jump host left out of the import: the host cannot go without it.
          if (const auto& hop_start = starts_.at(hop->host); hop_start.skipped || hop_start.refused) left_out = true;
          chain.hosts.push_back(ids_.at(hop->host));
        } else if (auto it = by_alias_.find(hop->host); plain && it != by_alias_.end()) {
          chain.hosts.push_back(it->second.front()->id);
        } else if (auto known = hop_hosts_.find(std::string(text)); known != hop_hosts_.end()) {
          chain.hosts.push_back(known->second);
          // Made first for a host the user left out: this one needs it.
          if (!skipped) take_skipped_jump(known->second);
        } else {
          Host j = vault::records::hosts::new_host(hop->host, now_);
          j.params.user = hop->user;
          j.params.port = hop->port;
          if (!vault::records::hosts::validate_host(j)) return false;
          chain.hosts.push_back(j.id);
          made.push_back({j, PlannedRow{std::string(text), j.id, false, true, skipped, std::nullopt, {}, {}}});
          hop_hosts_.emplace(std::string(text), j.id);
        }
        if (chain.hosts.back() == h.id) return false;
      }
      return true;
    }();
    if (!read) {
      forget_made();
      return false;
    }
    h.params.jump = std::move(chain);
    // The host is refused for its route: the jump hosts made for it go too.
    if (left_out) {
      jump_left_out_ = true;
      forget_made();
      return true;
    }
    for (auto& [j, row] : made) add(std::move(j), std::move(row));
    return true;
  }

  void take_skipped_jump(const RecordId& id) {
    auto kept = skipped_jumps_.find(id);
    if (kept == skipped_jumps_.end()) return;
    for (std::size_t i = 0; i < plan_.report.rows.size(); ++i) {
      if (plan_.report.rows[i].id != id) continue;
      plan_.report.rows[i].skipped = false;
      plan_.entries[i] = std::move(kept->second);
      plan_.report.added += 1;
    }
    skipped_jumps_.erase(kept);
  }

  void add(Host h, PlannedRow row) {
    if (!row.refused)
      if (auto bad = vault::records::hosts::validate_host(h); !bad) row.refused = bad.error().field;
    if (row.jump_host && row.skipped && !row.refused) skipped_jumps_.emplace(row.id, h);
    if (row.skipped || row.refused) {
      plan_.entries.emplace_back(std::nullopt);
    } else {
      (row.existing ? plan_.report.updated : plan_.report.added) += 1;
      plan_.entries.emplace_back(std::move(h));
    }
    plan_.report.rows.push_back(std::move(row));
  }

  // "ProxyJump j1,j2" where j2's own route is j1: ssh reaches j2 through j1
  // either way, but a route here goes through each hop's own route as well,
  // so j1 would come twice and the vault refuses the host as a loop. The
  // hops in front of one whose own route is exactly them are left to it.
  void drop_repeated_hops() {
    // Each hop's route as planned, before any is shortened: the outcome does not hang on the file's order.
    std::map<RecordId, std::vector<RecordId>> routes;
    for (const auto& [id, h] : by_id_)
      if (h->params.jump)
        if (const auto* c = std::get_if<vault::records::JumpChain>(&*h->params.jump)) routes[id] = c->hosts;
    for (const auto& e : plan_.entries) {
      if (!e) continue;
      const auto* c = e->params.jump ? std::get_if<vault::records::JumpChain>(&*e->params.jump) : nullptr;
      if (c) routes[e->id] = c->hosts;
      else routes.erase(e->id);
    }
    for (auto& e : plan_.entries) {
      auto* chain = e && e->params.jump ? std::get_if<vault::records::JumpChain>(&*e->params.jump) : nullptr;
      if (!chain) continue;
      auto& hops = chain->hosts;
      for (std::size_t k = hops.size(); k-- > 1;) {
        const auto inner = routes.find(hops[k]);
        if (inner == routes.end() ||
            !std::equal(inner->second.begin(), inner->second.end(), hops.begin(), hops.begin() + std::ptrdiff_t(k)))
          continue;
        hops.erase(hops.begin(), hops.begin() + std::ptrdiff_t(k));
        break;
      }
    }
  }

  // A host whose field failed its check only as it was added (a user name
  // with a space, say) may be a hop of a host planned before or after it:
  // that host cannot go without it, nor a jump host made only for hosts that
  // went. Without this the vault would get a route through a host it lacks.
  void refuse_broken_routes() {
    auto& rows = plan_.report.rows;
    auto& entries = plan_.entries;
    const auto chain_of = [](const std::optional<Host>& e) -> const vault::records::JumpChain* {
      if (!e || !e->params.jump) return nullptr;
      return std::get_if<vault::records::JumpChain>(&*e->params.jump);
    };
    const auto drop = [&](std::size_t i) {
      (rows[i].existing ? plan_.report.updated : plan_.report.added) -= 1;
      entries[i].reset();
    };
    for (bool changed = true; changed;) {
      changed = false;
      std::set<RecordId> left_out;
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (!entries[i]) left_out.insert(rows[i].id);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* chain = chain_of(entries[i]);
        if (!chain || std::ranges::none_of(chain->hosts, [&](const RecordId& id) { return left_out.contains(id); }))
          continue;
        drop(i);
        rows[i].refused = "jump";
        changed = true;
      }
    }
    std::set<RecordId> used;
    for (const auto& e : entries)
      if (const auto* chain = chain_of(e)) used.insert(chain->hosts.begin(), chain->hosts.end());
    for (std::size_t i = rows.size(); i-- > 0;) {
      if (!rows[i].jump_host || !entries[i] || used.contains(rows[i].id)) continue;
      drop(i);
      rows.erase(rows.begin() + std::ptrdiff_t(i));
      entries.erase(entries.begin() + std::ptrdiff_t(i));
    }
  }

  const ssh::config::SshConfig& config_;
  std::map<std::string, std::vector<const Host*>> by_alias_;
  std::int64_t now_;
  std::map<RecordId, const Host*> by_id_;
  std::map<std::string, Start> starts_;
  std::map<std::string, RecordId> ids_;
  std::map<std::string, RecordId> hop_hosts_;
  std::map<RecordId, Host> skipped_jumps_;  // jump hosts made for skipped hosts, until another needs one
  bool jump_left_out_ = false;
  ImportPlan plan_;
};

}  // namespace

ImportPlan import_hosts(const ssh::config::SshConfig& config, const std::vector<Host>& existing,
                        const std::set<std::string>& skip, std::int64_t now_ms) {
  return Planner(config, existing, now_ms).run(skip, nullptr);
}

ImportPlan import_hosts_to(const ssh::config::SshConfig& config, const std::vector<Host>& existing,
                           const Destinations& destinations, std::int64_t now_ms) {
  return Planner(config, existing, now_ms).run({}, &destinations);
}

Destinations destinations_of(const ImportPlan& plan) {
  Destinations out;
  for (std::size_t i = 0; i < plan.report.rows.size() && i < plan.entries.size(); ++i) {
    const auto& row = plan.report.rows[i];
    if (row.jump_host || !plan.entries[i]) continue;
    out.emplace(row.alias, row.existing ? Destination{Destination::Kind::existing, row.id} : Destination{});
  }
  return out;
}

}  // namespace korvane::core::config
