#include <gtest/gtest.h>

#include <functional>

#include "vault/import/tests/import_fixture.h"
#include "vault/import/tunnels_import.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::vault::import_test {
namespace {
using import::apply_tunnels;
using import::import_tunnels;
using import::TunnelChoices;
using K = VaultError::Kind;

records::Tunnel tunnel_for(const records::Host& h, std::string name = "db") {
  return ops::tunnels::new_tunnel(std::move(name), RecordId::make(), h.id, records::TunnelKind::local,
                             {records::TcpEndpoint{"127.0.0.1", 5432}}, records::Endpoint{records::TcpEndpoint{"db", 5432}}, 100);
}

// The export form: the record form with the device set as a list.
Json element_of(const records::Tunnel& t) {
  Json j = t.to_value();
  if (t.autostart_device_ids) {
    Json ids = Json::array();
    for (const auto& [id, on] : *t.autostart_device_ids) ids.push_back(id.to_string());
    j["autostart_device_ids"] = ids;
  }
  return j;
}

VaultResult<import::TunnelImport> prepare(ImportDoc& d, std::vector<Json> els, TunnelChoices c = {}) {
  return import_tunnels(d.vd, std::move(els), c);
}

TEST(TunnelImport, ShapeRefusals) {
  ImportDoc d;
  records::Host h = d.add_host();
  Json base = element_of(tunnel_for(h));
  auto with = [&](const char* key, Json v) {
    Json j = base;
    j[key] = std::move(v);
    return j;
  };
  struct Case {
    const char* what;
    Json element;
    VaultError error;
  };
  const std::vector<Case> cases = {
      {"extra member", with("comment", "x"), VaultError::invalid("tunnel")},
      {"listen not an object", with("listen", "127.0.0.1:80"), VaultError::invalid("tunnel")},
      {"tcp with a path", with("listen", {{"type", "tcp"}, {"host", "h"}, {"port", 1}, {"path", "/s"}}),
       VaultError::invalid("endpoint")},
      {"unix with a port", with("target", {{"type", "unix"}, {"path", "/s"}, {"port", 1}}),
       VaultError::invalid("endpoint")},
      {"unknown endpoint type", with("target", {{"type", "udp"}}), VaultError::invalid("endpoint")},
      {"endpoint without type", with("target", {{"host", "h"}}), VaultError::invalid("endpoint")},
      {"device ids as a map", with("autostart_device_ids", {{RecordId::make().to_string(), true}}),
       VaultError::invalid("tunnel")},
      {"device id not an id", with("autostart_device_ids", {"x"}), VaultError::invalid("tunnel")},
      {"unknown kind", with("kind", "sideways"), VaultError::invalid("tunnel")},
      {"no listen", [&] { Json j = base; j.erase("listen"); return j; }(), VaultError::invalid("tunnel")},
      {"dynamic with a target", with("kind", "dynamic"), VaultError::invalid("target")},
      {"name too long", with("name", std::string(129, 'n')), VaultError::invalid("name")},
      {"unknown host", with("host_id", RecordId::make().to_string()), VaultError::invalid("host_id")},
  };
  for (const auto& c : cases) {
    auto r = prepare(d, {c.element});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(prepare(d, {base, base}).error(), VaultError::invalid("tunnel_id"));
  EXPECT_EQ(import_tunnels(d.vd, std::vector<Json>(20001, Json::object()), {}).error().kind, K::input_too_large);
}

TEST(TunnelImport, CaseTable) {
  ImportDoc d;
  records::Host h = d.add_host(), gone = d.add_host("gone");
  records::Tunnel equal = tunnel_for(h, "equal"), changed = tunnel_for(h, "changed"), starting = tunnel_for(h, "starting");
  starting.autostart = records::TunnelAutostart::on_app_start;
  for (const auto* t : {&equal, &changed, &starting}) d.put(*t);
  d.tombstone(gone.id);

  records::Tunnel changed_in = changed;
  std::get<records::TcpEndpoint>(changed_in.listen.where).port = 6543;
  records::Tunnel fresh = tunnel_for(h, "fresh");
  fresh.autostart = records::TunnelAutostart::on_app_start;
  const RecordId a = RecordId::make(), b = RecordId::make();
  Json fresh_el = element_of(fresh);
  fresh_el["autostart_device_ids"] = {b.to_string(), a.to_string(), b.to_string()};
  records::Tunnel on_gone = tunnel_for(gone, "on gone host"), left_out = tunnel_for(h, "left out");
  RecordId known_host = RecordId::make();
  records::Tunnel via_known = tunnel_for(h, "via known");
  via_known.host_id = known_host;

  TunnelChoices choices{{known_host}, {gone.id}, {left_out.id}};
  auto r = prepare(d,
                   {element_of(equal), element_of(changed_in), element_of(starting), fresh_el, element_of(on_gone),
                    element_of(left_out), element_of(via_known)},
                   choices);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->pairs.size(), 5u);
  EXPECT_EQ(r->pairs[0].second, equal.to_value());
  EXPECT_EQ(r->pairs[1].second, changed.to_value());
  EXPECT_EQ(r->pairs[2].first.autostart, records::TunnelAutostart::on_app_start);  // stored: compared, kept
  const records::Tunnel& f = r->pairs[3].first;
  EXPECT_EQ(f.autostart, records::TunnelAutostart::manual);
  EXPECT_EQ(f.autostart_device_ids, (records::RecordSet{{a, true}, {b, true}}));
  EXPECT_FALSE(r->pairs[3].second);
  EXPECT_EQ(r->pairs[4].first.host_id, known_host);
  std::vector<doc::FieldChange> want = {{"listen.port", Json(5432), Json(6543), changed.id, false},
                                   {"autostart", Json("manual"), Json("on_app_start"), fresh.id, false}};
  EXPECT_EQ(r->changes, want);
  using Skip = std::pair<RecordId, std::string>;
  EXPECT_EQ(r->skipped, (std::vector<Skip>{{on_gone.id, "on gone host"}, {left_out.id, "left out"}}));
}

struct Applied {
  ImportDoc d;
  records::Host h = d.add_host();
  records::Tunnel stored = tunnel_for(h, "stored");
  records::Tunnel fresh = tunnel_for(h, "fresh");
  import::TunnelImport plan;

  Applied() {
    d.put(stored);
    fresh.autostart = records::TunnelAutostart::on_app_start;
    records::Tunnel incoming = stored;
    incoming.name = "renamed";
    incoming.enabled = false;
    plan = *prepare(d, {element_of(incoming), element_of(fresh)});
  }
  void accept(std::string_view path) {
    for (auto& c : plan.changes)
      if (c.path == path) c.accepted = true;
  }
  records::Tunnel read(const RecordId& id) { return **doc::get<records::Tunnel>(d.vd, id); }
};

TEST(TunnelApply, DeclinedChangesWriteNothingForStoredTunnels) {
  Applied a;
  ASSERT_EQ(a.plan.changes.size(), 3u);  // name, enabled, and the new tunnel's autostart
  ASSERT_TRUE(apply_tunnels(a.plan, a.d.vd, 999));
  EXPECT_EQ(a.read(a.stored.id), a.stored);  // updated_at unmoved
  records::Tunnel f = a.read(a.fresh.id);
  EXPECT_EQ(f.autostart, records::TunnelAutostart::manual);
  EXPECT_EQ(f.updated_at, 100);  // a new tunnel keeps its times
}

TEST(TunnelApply, AcceptedChangesAreWritten) {
  Applied a;
  a.accept("name");
  a.accept("autostart");
  ASSERT_TRUE(apply_tunnels(a.plan, a.d.vd, 999));
  records::Tunnel s = a.read(a.stored.id);
  EXPECT_EQ(s.name, "renamed");
  EXPECT_TRUE(s.enabled);  // declined
  EXPECT_EQ(s.updated_at, 999);
  EXPECT_EQ(a.read(a.fresh.id).autostart, records::TunnelAutostart::on_app_start);
}

TEST(TunnelApply, StalePlans) {
  struct Case {
    const char* what;
    std::function<void(Applied&)> meanwhile;
    bool new_one;  // which tunnel the plan fails at
  };
  const std::vector<Case> cases = {
      {"stored tunnel edited", [](Applied& a) { records::Tunnel t = a.stored; t.updated_at = 101; a.d.put(t); }, false},
      {"stored tunnel deleted", [](Applied& a) { a.d.tombstone(a.stored.id); }, false},
      {"host deleted", [](Applied& a) { a.d.tombstone(a.h.id); }, false},
      {"new tunnel appeared", [](Applied& a) { a.d.put(a.fresh); }, true},
  };
  for (const auto& c : cases) {
    Applied a;
    a.accept("name");
    a.accept("autostart");
    c.meanwhile(a);
    const std::string key = (c.new_one ? a.fresh.id : a.stored.id).to_string();
    auto before = *doc::read_in(a.d.vd, "tunnels", key);
    auto r = apply_tunnels(a.plan, a.d.vd, 999);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, K::import_preview_stale) << c.what;
    // The tunnel the plan no longer fits is left as it is.
    auto after = *doc::read_in(a.d.vd, "tunnels", key);
    ASSERT_EQ(before.has_value(), after.has_value()) << c.what;
    if (before) EXPECT_TRUE(doc::json_equal(*before, *after)) << c.what;
  }
}

TEST(TunnelApply, AcceptedChangeIntoAMissingMember) {
  Applied a;
  a.plan.changes.push_back({"target.nowhere.port", std::nullopt, Json(1), a.stored.id, true});
  EXPECT_EQ(apply_tunnels(a.plan, a.d.vd, 999).error().kind, K::document_invalid);
  // A change that breaks the tunnel's rules is refused by them.
  Applied b;
  b.plan.changes.push_back({"target", std::nullopt, std::nullopt, b.stored.id, true});
  EXPECT_EQ(apply_tunnels(b.plan, b.d.vd, 999).error(), VaultError::invalid("target"));
}

}  // namespace
}  // namespace korvane::vault::import_test
