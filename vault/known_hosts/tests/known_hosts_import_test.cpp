/*
 * Tests how incoming known-host elements are sorted into new, changed, kept and skipped records.
 * It starts with the field-by-field diff that the import relies on, then runs the import over a
 * table of cases, malformed elements and the element limit. The last test covers the portable form
 * that stored records leave in. Import tests mostly build their input with known_host_form, so
 * they exercise the same Base64 key form that the reader accepts.
 */
#include <gtest/gtest.h>

#include "vault/import/tests/import_fixture.h"

namespace korvane::vault::import_test {
namespace {
using known_hosts::import_known_host_elements;
using K = VaultError::Kind;

std::vector<Json> elements(const std::vector<records::KnownRecord>& rs) {
  std::vector<Json> out;
  for (const auto& r : rs) out.push_back(known_hosts::known_host_form(r));
  return out;
}

TEST(FieldChanges, NestedMembersAndRemovals) {
  const RecordId id = RecordId::make();
  // Only the port differs inside listen, gone is missing from the incoming form, n turns from 1
  // into 1.0, and new is added. The equal name must yield no change.
  Json stored = {{"name", "a"}, {"listen", {{"type", "tcp"}, {"host", "h"}, {"port", 1}}}, {"gone", 1}, {"n", 1}};
  Json incoming = {{"name", "a"}, {"listen", {{"type", "tcp"}, {"host", "h"}, {"port", 2}}}, {"n", 1.0}, {"new", true}};
  std::vector<doc::FieldChange> out;
  ASSERT_TRUE(doc::merge_entries(id, stored, incoming, out));
  // The removal is expected last, although gone stands before n in the stored form.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (doc::FieldChange{"listen.port", Json(1), Json(2), id, false}));
  EXPECT_EQ(out[1].path, "n");  // an integer and a float are not the same value
  EXPECT_EQ(out[2], (doc::FieldChange{"new", std::nullopt, Json(true), id, false}));
  EXPECT_EQ(out[3], (doc::FieldChange{"gone", Json(1), std::nullopt, id, false}));
  // The loop below applies everything in out, so a stray change added by this refused call would
  // show up there.
  EXPECT_EQ(doc::merge_entries(id, Json::array(), incoming, out).error().kind, K::document_invalid);

  // Applying every change turns the stored form into the incoming one.
  Json form = stored;
  for (const auto& c : out) ASSERT_TRUE(doc::apply_change(c, form)) << c.path;
  EXPECT_TRUE(doc::json_equal(form, incoming));
  // Applying a removal twice leaves the same result.
  ASSERT_TRUE(doc::apply_change(out[3], form));
  EXPECT_TRUE(doc::json_equal(form, incoming));

  // Two of these paths step into a plain value and one starts at a member that does not exist;
  // applying a change must not create the way to it.
  for (const char* path : {"name.x", "missing.port", "listen.port.x"}) {
    Json f = stored;
    EXPECT_EQ(doc::apply_change({path, std::nullopt, Json(1), id, true}, f).error().kind, K::document_invalid)
        << path;
  }
}

TEST(KnownHostImport, CaseTable) {
  ImportDoc d;
  records::KnownRecord same = known("same.example"), changed = known("changed.example"), only_source = known("src.example");
  records::KnownRecord revoked = known("rev.example", records::KnownHostMarker::revoked), revoked_same = known("rs.example", records::KnownHostMarker::revoked);
  records::KnownRecord deleted = known("deleted.example"), skipped = known("skip.example");
  // The skipped record is left out here: it reaches the import only as an element and through the
  // skip set.
  for (const auto* r : {&same, &changed, &only_source, &revoked, &revoked_same, &deleted}) d.put(*r);
  d.tombstone(deleted.id);

  records::KnownRecord fresh = known("new.example");
  records::KnownRecord changed_in = changed;
  changed_in.comment = "moved";
  // The stored value is 10, so this and the comment are the two differences expected at the end.
  changed_in.updated_at = 20;
  records::KnownRecord source_in = only_source;
  source_in.source = "imported";
  // The import puts the stored source and added_by into the form it compares, so these two edits
  // must not be reported as changes.
  source_in.added_by = RecordId::make();
  records::KnownRecord revoked_in = revoked;
  // Patterns and key stay equal; the marker alone makes the key parts differ, which is enough to
  // keep the stored revocation.
  revoked_in.marker = records::KnownHostMarker::none;
  records::KnownRecord deleted_in = deleted;

  auto r = import_known_host_elements(d.vd, elements({fresh, same, changed_in, source_in, revoked_in, revoked_same, deleted_in, skipped}),
                              {skipped.id});
  ASSERT_TRUE(r) << r.error().display();
  // Eight elements go in. One is skipped by its id and one goes to the kept revocations, which
  // leaves six pairs in input order.
  ASSERT_EQ(r->pairs.size(), 6u);
  EXPECT_EQ(r->pairs[0], std::pair(fresh, std::optional<records::KnownRecord>{}));
  // An identical record still forms a pair; it only adds nothing to the changes.
  EXPECT_EQ(r->pairs[1], std::pair(same, std::optional<records::KnownRecord>(same)));
  EXPECT_EQ(r->pairs[2].second, changed);
  EXPECT_EQ(r->pairs[3].second, only_source);
  // A revoked record whose key part arrives unchanged takes the normal path and is not listed as
  // kept.
  EXPECT_EQ(r->pairs[4], std::pair(revoked_same, std::optional<records::KnownRecord>(revoked_same)));
  EXPECT_EQ(r->pairs[5], std::pair(deleted_in, std::optional<records::KnownRecord>{}));  // tombstoned counts as absent
  // A revocation is kept; nothing else is recorded for it.
  EXPECT_EQ(r->kept_revocations, std::vector<records::KnownRecord>{revoked});
  // The old comment is a null value and not an absent one, because the record form carries the
  // member even when no comment is set. The order of the two changes is compared as well.
  std::vector<doc::FieldChange> want = {{"updated_at", Json(10), Json(20), changed.id, false},
                                   {"comment", Json(nullptr), Json("moved"), changed.id, false}};
  EXPECT_EQ(r->changes, want);
  EXPECT_EQ(r->skip_ids, import::IdSet{skipped.id});
}

TEST(KnownHostImport, HostileInput) {
  ImportDoc d;
  records::KnownRecord a = known("a.example");
  Json form = known_hosts::known_host_form(a);
  // Copies the valid form and replaces one member, so that this member alone explains the refusal.
  auto with = [&](const char* key, Json v) {
    Json j = form;
    j[key] = std::move(v);
    return j;
  };
  const std::vector<std::pair<const char*, std::vector<Json>>> cases = {
      {"an array", {Json::array({1})}},
      {"no id", {Json{{"host_patterns", Json::array({"a"})}}}},
      {"version 4 id", {with("id", "01890a5d-ac96-4a3c-8b2e-0c1d2e3f4a5b")}},
      {"same id twice", {form, form}},
      {"key not base64", {with("public_key", "not base64!")}},
      {"patterns of the wrong kind", {with("host_patterns", "a.example")}},
      {"unknown marker", {with("marker", "trusted")}},
  };
  for (const auto& [what, els] : cases) {
    auto r = import_known_host_elements(d.vd, els, {});
    ASSERT_FALSE(r) << what;
    // The error is the same for each cause and does not tell which element failed. With the
    // repeated id, the valid first element does not save the import.
    EXPECT_EQ(r.error(), VaultError::invalid("known_hosts")) << what;
  }
  // A stored record this version cannot read is passed on, not overwritten.
  auto raw = d.vd.doc.root("known_hosts").child_map(a.id.to_string());
  // The stored entry holds nothing but an unknown member. The incoming form reads well, so the
  // failure comes from fetching the stored record and its own error kind is passed through.
  ASSERT_TRUE(raw && raw->set("shape", 9));
  EXPECT_EQ(import_known_host_elements(d.vd, {form}, {}).error().kind, K::newer_writer_required);
}

TEST(KnownHostImport, ElementLimit) {
  ImportDoc d;
  Json one = known_hosts::known_host_form(known("a.example"));
  std::vector<Json> els;
  els.reserve(20001);
  for (int i = 0; i < 20000; ++i) {
    // Each call gives a record with its own id; a repeated one would be refused as a duplicate
    // long before the limit mattered.
    records::KnownRecord r = known("h" + std::to_string(i));
    els.push_back(known_hosts::known_host_form(r));
  }
  auto ok = import_known_host_elements(d.vd, els, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pairs.size(), 20000u);
  // The first call took a copy of the list, so it still holds 20000 elements here. One more makes
  // 20001, which is refused before any element is read.
  els.push_back(one);
  EXPECT_EQ(import_known_host_elements(d.vd, els, {}).error(), VaultError::invalid("known_hosts"));
}

// A marker in the object form a stored record may carry leaves in its text
// form; the record reads back the same, and forms the reader refuses stay out.
TEST(KnownHostPortableForm, MarkersLeaveInTheirTextForm) {
  const auto r = known("db.example", records::KnownHostMarker::revoked);
  const Json stored = r.to_value();
  struct Case {
    const char* what;
    Json marker;
    std::optional<std::string> text;  // none: refused
  };
  const Case cases[] = {
      {"text", "revoked", "revoked"},
      {"object with null", {{"revoked", nullptr}}, "revoked"},
      {"object with an empty object", {{"revoked", Json::object()}}, "revoked"},
      {"authority as an object", {{"cert_authority", nullptr}}, "cert_authority"},
      {"object with a value", {{"revoked", 1}}, std::nullopt},
      {"empty object", Json::object(), std::nullopt},
      {"two keys", {{"revoked", nullptr}, {"none", nullptr}}, std::nullopt},
      {"capitalised", "Revoked", std::nullopt},
  };
  for (const auto& c : cases) {
    Json j = stored;
    j["marker"] = c.marker;
    auto form = known_hosts::portable_known_host(j);
    // A case without text must give no form at all, so there is nothing further to compare for it.
    ASSERT_EQ(form.has_value(), c.text.has_value()) << c.what;
    if (!form) continue;
    EXPECT_EQ((*form)["marker"], Json(*c.text)) << c.what;
    // Going from form to record and back must give the identical form, key text included.
    auto back = known_hosts::read_known_host(*form);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(known_hosts::known_host_form(*back), *form) << c.what;
  }
}

}  // namespace
}  // namespace korvane::vault::import_test
