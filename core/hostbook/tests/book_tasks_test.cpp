/*
 * Runs the host book's tasks against a real vault and checks both the answers and the error keys a
 * caller sees. The fixture has moved the storage into the book, so a test calls the book's own
 * methods and uses on_vault to prepare or inspect the vault under the same lock. Covered are the
 * read kept from the open, sessions, terminal settings, the recovery state, key deployments, saved
 * passwords and the key list probe. Several tests end by closing the storage underneath the book,
 * which has to come last because later calls then fail.
 */
#include "core/hostbook/book_read.h"
#include "core/hostbook/session_notes.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/deployments.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/session_ops.h"
#include "vault/ops/settings_ops.h"
#include "vault/secrets/passwords.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using K = vault::VaultError::Kind;

struct BookTasks : BookFixture {
  // Saves a new host through the book and returns the local copy, whose id the tests go on with.
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  vault::records::Host save_host(std::string address, std::optional<RecordId> group = std::nullopt) {
    auto h = vault::records::hosts::new_host(address, 1);
    h.group_id = group;
    EXPECT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
    return h;
  }
  vault::records::SessionRecord session(const vault::records::Host& h, std::string key) {
    vault::records::SessionRecord r;
    r.key = std::move(key);
    r.host_id = h.id;
    r.name = "main";
    r.last_seen = 1000;
    r.last_seen_device = device;
    return r;
  }
  void confirm_recovery() {
    ASSERT_TRUE(on_vault([](vault::storage::Storage& s) { return vault::test_access::confirm_recovery(s); }));
  }
  // Sets the closed flag from inside the lock; the callback itself still succeeds. After it
  // list_sessions, terminal_options, reopen_shell, record_deployment and key_list_probe answer
  // "core.local_io", while recovery_wait still gives its state.
  void poison() {
    ASSERT_TRUE(on_vault([](vault::storage::Storage& s) -> vault::VaultResult<void> {
      s.set_closed(true);
      return {};
    }));
  }
};

// The read the open kept is handed to the next read only while nothing was
// written since, once; the lock drops it.
TEST_F(BookTasks, TheReadKeptFromTheOpenIsTakenOnlyWhileNothingWasWrittenSince) {
  // The sequence number says which state of the vault a kept read belongs to. A failed lookup is
  // reported here and gives 0.
  auto seq_now = [&] {
    auto seq = on_vault([](vault::storage::Storage& s) { return vault::VaultResult<std::uint64_t>(s.current_seq()); });
    EXPECT_TRUE(seq);
    return seq ? *seq : 0;
  };
  BookRead kept;
  // This tag is never written to the vault, so meeting its name in a result proves that the result
  // is the kept read.
  kept.tags.push_back({{RecordId::make()}, "kept at the open"});
  auto is_kept = [](const Result<BookRead>& r) { return r && r->tags.size() == 1 && r->tags[0].name == "kept at the open"; };

  book->keep_opened_read(kept, seq_now());
  EXPECT_TRUE(is_kept(run(read_book(*book))));
  auto again = run(read_book(*book));  // taken once: this one reads the vault
  ASSERT_TRUE(again);
  EXPECT_FALSE(is_kept(again));

  // The number is taken before the save, so the save makes the kept read stale. The next read has
  // to come from the vault and show the new host.
  book->keep_opened_read(kept, seq_now());
  const auto written = save_host("written.example");
  auto fresh = run(read_book(*book));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(is_kept(fresh));
  ASSERT_EQ(fresh->hosts.size(), 1u);
  EXPECT_EQ(std::get<vault::records::Host>(fresh->hosts[0]).id, written.id);

  // No save follows this time, so closing the vault has to drop the kept read by itself.
  book->keep_opened_read(kept, seq_now());
  run(book->close_vault());
  auto reopened = reopen();
  ASSERT_TRUE(reopened) << reopened.error().display();
  book->reopen(std::move(*reopened));
  EXPECT_FALSE(is_kept(run(read_book(*book))));
}

TEST_F(BookTasks, SessionsListSkipsUnreadableEntries) {
  EXPECT_TRUE(run(book->list_sessions()).value().empty());
  auto h = save_host("a.example");
  ASSERT_TRUE(run(book->upsert_session(session(h, "a"), vault::ops::sessions::SessionUpdate::seen)));
  ASSERT_TRUE(run(book->upsert_session(session(h, "c"), vault::ops::sessions::SessionUpdate::seen)));
  // "b", between the two, in a form this version cannot read.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    // Writes past upsert_session, straight into the map of the host's sessions. The commit has to
    // succeed, so that the odd entry is met only when the list is read.
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      auto rec = vd.doc.root("sessions").child_map(h.id.to_string())->child_map("b");
      if (!rec || !rec->set("name", "odd") || !rec->set("window_count", "many"))
        return std::unexpected(vault::VaultError::of(K::document_invalid));
      return {};
    });
  }));
  auto listed = run(book->list_sessions());
  ASSERT_TRUE(listed);
  // The odd entry lies between two good ones: finding "c" shows that it neither ends the list
  // early nor fails the whole call.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "a");
  EXPECT_EQ((*listed)[1].key, "c");

  ASSERT_TRUE(run(book->remove_session(h.id, "a")));
  EXPECT_EQ(run(book->list_sessions())->size(), 1u);
  // What removing an unknown key does is the operation's answer alone.
  auto direct = on_vault([&](vault::storage::Storage& s) { return vault::ops::sessions::remove(s, h.id, "nope"); });
  EXPECT_EQ(run(book->remove_session(h.id, "nope")).has_value(), direct.has_value());
  // An empty key is refused as invalid input.
  EXPECT_EQ(run(book->upsert_session(session(h, ""), vault::ops::sessions::SessionUpdate::seen)).error().key, "core.invalid_input");
  // Against the largest time there is, "c", last seen at 1000, is long out of date. The empty list
  // proves nothing about "b", which it would skip in either case.
  ASSERT_TRUE(run(book->prune_sessions(std::numeric_limits<std::int64_t>::max())));
  EXPECT_TRUE(run(book->list_sessions())->empty());

  poison();
  EXPECT_EQ(run(book->list_sessions()).error().key, "core.local_io");
}

// The multiplexer manager's note of a session: a sighting with nothing the
// list shows changed waits out its 10 minutes; a change is written at once.
TEST_F(BookTasks, TheManagersNoteOfASessionIsASightingUnlessItChanged) {
  auto h = save_host("a.example");
  auto r = session(h, "tmux:1:$1");
  // Gives -1, a time no note here uses, when the list fails or does not hold exactly one session.
  // A note stored as a second entry would show up this way too.
  auto last_seen = [&] {
    auto listed = run(book->list_sessions());
    return listed && listed->size() == 1 ? (*listed)[0].last_seen : -1;
  };
  ASSERT_TRUE(run(note_session(*book, r, true)));
  EXPECT_EQ(last_seen(), 1000);
  // Only 1000 ms after the stored sighting and flagged as unchanged: the call succeeds but the
  // stored time stays 1000.
  r.last_seen = 2000;
  ASSERT_TRUE(run(note_session(*book, r, false)));
  EXPECT_EQ(last_seen(), 1000);
  // The flag for a change skips the wait, although only 2000 ms have passed since the stored 1000.
  r.last_seen = 3000;
  ASSERT_TRUE(run(note_session(*book, r, true)));
  EXPECT_EQ(last_seen(), 3000);
  // Exactly 600000 ms after the stored 3000: the limit itself already counts as waited out.
  r.last_seen = 3000 + 600000;
  ASSERT_TRUE(run(note_session(*book, r, false)));
  EXPECT_EQ(last_seen(), 3000 + 600000);
}

TEST_F(BookTasks, TerminalSettings) {
  auto own = vault::records::hosts::new_host("own.example", 1);
  own.scrollback_lines = 50000;
  ASSERT_TRUE(run(book->save_host(own, std::nullopt, {}, 1)));
  auto plain = save_host("plain.example");
  // A new vault's own defaults, before anything is set.
  EXPECT_EQ(run(book->terminal_options(plain.id, 7)).value(), (TerminalDefaults{10000, vault::records::CursorStyle::block}));
  // The host's own 50000 wins over the vault's 10000, while the cursor style comes from the vault.
  // The 7 is the caller's fallback, chosen unlike the other numbers so that it would stand out.
  EXPECT_EQ(run(book->terminal_options(own.id, 7)).value(), (TerminalDefaults{50000, vault::records::CursorStyle::block}));
  EXPECT_TRUE(run(book->reopen_shell()).value());
  vault::records::Settings next;
  next.terminal_scrollback_lines = 2000;
  next.terminal_cursor_style = vault::records::CursorStyle::bar;
  next.terminal_reopen_shell = false;
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) { return vault::ops::settings::update_portable(s, next); }));
  EXPECT_FALSE(run(book->reopen_shell()).value());

  // A changed vault setting moves only what the host leaves open: this host keeps its 50000 and
  // takes the new bar cursor, and the plain one takes both new values.
  EXPECT_EQ(run(book->terminal_options(own.id, 7)).value(), (TerminalDefaults{50000, vault::records::CursorStyle::bar}));
  EXPECT_EQ(run(book->terminal_options(plain.id, 7)).value(), (TerminalDefaults{2000, vault::records::CursorStyle::bar}));
  // A deleted host takes the fallback and still reads the cursor style.
  ASSERT_TRUE(run(book->delete_host(own.id, 5)));
  EXPECT_EQ(run(book->terminal_options(own.id, 7)).value(), (TerminalDefaults{7, vault::records::CursorStyle::bar}));

  poison();
  EXPECT_EQ(run(book->terminal_options(plain.id, 7)).error().key, "core.local_io");
  EXPECT_EQ(run(book->reopen_shell()).error().key, "core.local_io");
}

TEST_F(BookTasks, RecoveryWaitUntilConfirmed) {
  EXPECT_EQ(run(book->recovery_wait()).value(), RecoveryWait::awaiting);
  confirm_recovery();
  EXPECT_EQ(run(book->recovery_wait()).value(), RecoveryWait::settled);
  // No failure mark is checked.
  poison();
  EXPECT_EQ(run(book->recovery_wait()).value(), RecoveryWait::settled);
}

TEST_F(BookTasks, DeploymentRecords) {
  auto h = save_host("a.example");
  // No key record with this id is stored; the deployment is recorded all the same.
  RecordId key = RecordId::make();
  // Reads the entry back from the vault document. The result has two layers: the outer one fails
  // when the read does, the inner one is empty when there is no entry, so both are checked before
  // use.
  auto stored = [&]() {
    return on_vault([&](vault::storage::Storage& s) {
      return vault::doc::read_deployment(s.vdoc(), vault::records::KeyDeployment::entry_text(key, h.id));
    });
  };
  // The book takes the time from the system clock, not from the fixture's virtual one, so the test
  // can only bracket it between a reading before the call and one after it. The bounds are
  // inclusive because all of it may fall within one millisecond.
  auto before = epoch_millis(std::chrono::system_clock::now());
  ASSERT_TRUE(run(book->record_deployment(key, h.id, vault::records::DeploymentState::deployed)));
  auto dep = stored();
  ASSERT_TRUE(dep && *dep);
  EXPECT_EQ((*dep)->state, vault::records::DeploymentState::deployed);
  EXPECT_EQ((*dep)->by_device, device);
  EXPECT_GE((*dep)->checked_at, before);
  EXPECT_LE((*dep)->checked_at, epoch_millis(std::chrono::system_clock::now()));

  // A clock before 1970 stores 0.
  using std::chrono::system_clock;
  EXPECT_EQ(epoch_millis(system_clock::time_point(std::chrono::seconds(-5))), 0);
  // 1999999 ns are 1.999999 ms: the rest is cut off, not rounded up to 2.
  EXPECT_EQ(epoch_millis(system_clock::time_point(std::chrono::nanoseconds(1999999))), 1);
  // Goes below the book because the book's method takes no time. The same key and host give the
  // same entry text, so this replaces the record above, even though its time is earlier.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::inventory::record_deployment(s, key, h.id, vault::records::DeploymentState::removed,
                             epoch_millis(system_clock::time_point(std::chrono::hours(-1))));
  }));
  EXPECT_EQ((*stored())->checked_at, 0);
  EXPECT_EQ((*stored())->state, vault::records::DeploymentState::removed);

  poison();
  EXPECT_EQ(run(book->record_deployment(key, h.id, vault::records::DeploymentState::unknown)).error().key, "core.local_io");
}

TEST_F(BookTasks, SavedPasswordIsCheckedTextAndWiped) {
  auto h = save_host("a.example");
  vault::params::hosts::Destination dest{"a.example", std::nullopt, 22, vault::records::JumpNone{}, std::nullopt};
  auto opener = [](std::optional<std::string> bytes) -> HostBook::PasswordOpener {
    return [bytes](vault::storage::Storage&, const RecordId&, const vault::params::hosts::Destination&)
               -> vault::VaultResult<std::optional<SecretBytes>> {
      // No saved password is a success without a value, and the book hands it on as such, not as
      // an error.
      if (!bytes) return std::nullopt;
      return std::optional<SecretBytes>(SecretBytes(crypto::as_bytes(*bytes)));
    };
  };
  auto good = run(book->saved_password(h.id, dest, opener("pässword")));
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->view(), "pässword");
  EXPECT_EQ(run(book->saved_password(h.id, dest, opener(std::nullopt))).value(), std::nullopt);

  // The byte 0xff occurs in no UTF-8 text, so the book refuses the password as corrupt. Trying
  // again would not help, hence not retryable, and the details stay empty so that they carry none
  // of the password's bytes.
  auto bad = run(book->saved_password(h.id, dest, opener(std::string("pa\xffss"))));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "core.vault_corrupt");
  EXPECT_FALSE(bad.error().retryable);
  EXPECT_TRUE(bad.error().details.empty());

  // An error of the opener itself keeps its own key and is not turned into "core.vault_corrupt".
  HostBook::PasswordOpener failing = [](vault::storage::Storage&, const RecordId&, const vault::params::hosts::Destination&)
      -> vault::VaultResult<std::optional<SecretBytes>> {
    return std::unexpected(vault::VaultError::of(K::recovery_unconfirmed));
  };
  EXPECT_EQ(run(book->saved_password(h.id, dest, failing)).error().key, "vault.recovery_unconfirmed");
}

// Whether a host's sign-in takes keys at all: "none" from its group and
// nothing of its own is no; its own empty list, or nothing set anywhere, is yes.
TEST_F(BookTasks, TheKeyListProbeTellsNoneFromAList) {
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "no keys";
  g.params.key_ids = vault::records::NoKeys{};
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
  }));
  auto own_list = vault::records::hosts::new_host("own.example", 1);
  own_list.group_id = g.id;
  // An empty list is a value of its own, unlike key_ids left unset, so it hides the group's "none"
  // and the probe answers yes.
  own_list.params.key_ids = std::vector<RecordId>{};
  ASSERT_TRUE(run(book->save_host(own_list, std::nullopt, {}, 1)));
  struct Case {
    const char* name;
    RecordId host;
    bool keys;
  };
  const Case cases[] = {
      {"the group's none", save_host("grouped.example", g.id).id, false},
      {"its own empty list", own_list.id, true},
      {"nothing set anywhere", save_host("plain.example").id, true},
  };
  for (const auto& c : cases) EXPECT_EQ(run(book->key_list_probe(c.host)).value(), c.keys) << c.name;
  // An id without a host is the caller's error, not a "no".
  EXPECT_EQ(run(book->key_list_probe(RecordId::make())).error().key, "core.invalid_input");
  poison();
  EXPECT_EQ(run(book->key_list_probe(own_list.id)).error().key, "core.local_io");
}

TEST_F(BookTasks, SavedPasswordFromTheVaultForAnUnchangedDestination) {
  confirm_recovery();
  auto h = save_host("a.example");
  // The password is stored on the host's own layer, the same one the destination below names as
  // its last field.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    const std::string pw = "geheim";
    return vault::secrets::set_password(s, vault::params::ParamLayer{vault::params::ParamLayer::Kind::host, h.id},
                                        crypto::as_bytes(pw));
  }));
  const vault::params::ParamLayer layer{vault::params::ParamLayer::Kind::host, h.id};
  vault::params::hosts::Destination dest{"a.example", std::nullopt, 22, vault::records::JumpNone{}, layer};
  auto opened = run(book->saved_password(h.id, dest));
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->view(), "geheim");
  // Only the address differs; host id, port and layer stay the same. The answer is then no
  // password, not an error, so a password saved for one address is not handed out for another.
  auto elsewhere = dest;
  elsewhere.address = "b.example";
  EXPECT_EQ(run(book->saved_password(h.id, elsewhere)).value(), std::nullopt);
}

}  // namespace
}  // namespace korvane::core::hostbook
