// links: korvane_core
// ssh_config as users write it, planned into hosts as the import plans it,
// against two saved hosts (one met by its alias). Oracle: a skipped alias
// gets no host, a refused row no entry, every other row an entry with its
// id, and no entry routes through a host the plan leaves out; and the destinations a plan without choices starts the review from,
// sent back, plan the same rows with the same counts; every forward planned
// as a tunnel is one the tunnel check takes, on a host of the plan.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/hostbook/config_hosts.h"
#include "ssh/config/ssh_config.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"

using namespace korvane;
namespace config = korvane::ssh::config;
using korvane::core::config::ImportPlan;

namespace {

const std::vector<vault::records::Host>& saved() {
  static const std::vector<vault::records::Host> hosts = [] {
    auto gw = vault::records::hosts::new_host("old gateway", 1);
    gw.ssh_config_alias = "gw";
    auto web = vault::records::hosts::new_host("web.example.com", 1);
    return std::vector<vault::records::Host>{gw, web};
  }();
  return hosts;
}

bool has_entry(const ImportPlan& p, const RecordId& id) {
  for (const auto& e : p.entries)
    if (e && e->id == id) return true;
  return false;
}

// Names the broken oracle before the crash libFuzzer reports.
#define check(ok)                                                         \
  do {                                                                    \
    if (!(ok)) {                                                          \
      std::fprintf(stderr, "sshconfig_plan: %s does not hold\n", #ok);   \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the import reads a file: on past the lines it cannot take.
  auto cfg = config::parse_text(text, std::nullopt, true);
  if (!cfg) return 0;
  const std::set<std::string> skip = {"app", "db"};
  const auto plan = core::config::import_hosts(*cfg, saved(), skip, 1000);
  std::set<RecordId> left_out;
  for (std::size_t i = 0; i < plan.report.rows.size(); ++i)
    if (!plan.entries[i]) left_out.insert(plan.report.rows[i].id);
  for (const auto& e : plan.entries) {
    if (!e || !e->params.jump) continue;
    if (const auto* chain = std::get_if<vault::records::JumpChain>(&*e->params.jump))
      for (const auto& id : chain->hosts) check(!left_out.contains(id));
  }
  for (const auto& t : plan.forwards) {
    check(vault::ops::tunnels::validate(t).has_value());
    check(std::any_of(plan.report.rows.begin(), plan.report.rows.end(), [&](const auto& r) { return r.id == t.host_id; }));
  }
  for (const auto& row : plan.report.rows) {
    // A jump host made for a skipped host is skipped with it.
    if (skip.contains(row.alias) && !row.jump_host) check(row.skipped);
    if (row.skipped) check((skip.contains(row.alias) || row.jump_host) && !has_entry(plan, row.id));
    else if (row.refused) check(!has_entry(plan, row.id));
    else check(has_entry(plan, row.id));
  }

  const auto automatic = core::config::import_hosts(*cfg, saved(), {}, 1000);
  const auto start = core::config::destinations_of(automatic);
  const auto again = core::config::import_hosts_to(*cfg, saved(), start, 1000);
  check(again.report.added == automatic.report.added);
  check(again.report.updated == automatic.report.updated);
  // Each host the plan took is taken again, as a new host or the saved one
  // it met (what it left out may come back left out for another reason).
  for (std::size_t i = 0; i < automatic.report.rows.size(); ++i) {
    const auto& b = automatic.report.rows[i];
    if (!automatic.entries[i] || b.jump_host) continue;
    bool found = false;
    for (std::size_t k = 0; k < again.report.rows.size(); ++k) {
      const auto& a = again.report.rows[k];
      if (a.alias != b.alias || a.jump_host) continue;
      found = true;
      check(again.entries[k].has_value() && a.existing == b.existing && !a.refused);
      if (a.existing) check(a.id == b.id);
    }
    check(found);
  }
  return 0;
}
