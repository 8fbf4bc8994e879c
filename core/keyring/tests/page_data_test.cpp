// The keys page's load and the deletion of a key, over a real vault; the load's
// fallback over reads that fail on purpose.
#include "core/hostbook/book_read.h"
#include "core/keyring/page_data.h"
#include "core/keyring/tests/keyring_fixture.h"

namespace korvane::core::keyring::testing {
namespace {
using vault::records::ConfirmPolicy;

// The bits are 0 because an ed25519 key has one fixed size.
NewKey ed25519(std::string name, std::string comment = "") {
  return NewKey{std::move(name), ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, std::move(comment)};
}

// The host editor's key chooser reads the keys through the host book's view:
// a key made here must be offered there.
TEST_F(KeyringFixture, CreatedKeyIsInTheHostBookView) {
  auto row = run(keys->create_key(ed25519("chooser key"), 1));
  ASSERT_TRUE(row) << row.error().key;
  // Reads through the same book that KeyActions was built on, so the new key has to show up
  // without reopening anything.
  auto view = run(hostbook::read_book(*book));
  ASSERT_TRUE(view) << view.error().key;
  auto it = std::find_if(view->keys.begin(), view->keys.end(), [&](const auto& k) { return k.id == row->id; });
  // Must be an ASSERT: the next line dereferences the iterator.
  ASSERT_NE(it, view->keys.end());
  EXPECT_EQ(it->name, "chooser key");
}

TEST_F(KeyringFixture, ListingReadsAsSshKeygenPrintsIt) {
  need_keygen();
  // The empty comment checks the wording ssh-keygen uses when there is none; the other checks that
  // spaces survive. The comment's length keeps the names apart: "listed 0" and "listed 19".
  for (const std::string comment : {"", "me@laptop two words"}) {
    SCOPED_TRACE(comment);
    auto row = run(keys->create_key(ed25519("listed " + std::to_string(comment.size()), comment), 1));
    ASSERT_TRUE(row) << row.error().key;
    // public_line and fingerprint_listing both come without a line end, so it is added here for
    // the file and below for the comparison.
    kts::write_file(files / "listed.pub", row->public_line + "\n");
    auto l = kts::run_stdout({keygen->string(), "-l", "-f", (files / "listed.pub").string()});
    ASSERT_EQ(l.status, 0) << l.errors;
    EXPECT_EQ(fingerprint_listing(*row) + "\n", l.output);
  }
}

TEST_F(KeyringFixture, RemovedKeyLeavesListingAgentAndChooser) {
  auto kept = run(keys->create_key(ed25519("kept"), 1));
  auto gone = run(keys->create_key(ed25519("gone"), 1));
  ASSERT_TRUE(kept && gone);
  // Both keys are switched on for the agent first, so the check after the removal can tell
  // dropping one id from clearing the whole list.
  ASSERT_TRUE(run(keys->switch_agent_key(gone->id, true)));
  ASSERT_TRUE(run(keys->switch_agent_key(kept->id, true)));

  ASSERT_TRUE(run(keys->remove_key(gone->id, 2)));
  auto rows = run(keys->key_rows(false));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, kept->id);
  auto settings = run(book->load_local_settings());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->agent_key_ids, std::vector<RecordId>{kept->id});
  auto view = run(hostbook::read_book(*book));
  ASSERT_TRUE(view);
  for (const auto& k : view->keys) EXPECT_NE(k.id, gone->id);
  // A lookup by id has to fail as well, not only the listings.
  auto line = run(keys->public_line(gone->id));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code, ErrorCode::not_found);
  // Its private half is gone with it.
  EXPECT_FALSE(on_vault([&](vault::storage::Storage& st) { return vault::software_keys::open_private_key(st, gone->id); }));
  // Again, or a key never stored: nothing to do, nothing written.
  EXPECT_TRUE(run(keys->remove_key(gone->id, 3)));
  EXPECT_TRUE(run(keys->remove_key(RecordId::make(), 3)));
}

// Reads that answer as told, counting the calls.
struct Scripted {
  std::vector<Result<std::vector<KeyRow>>> keys;  // answers in call order
  Result<vault::records::LocalSettings> settings = vault::records::LocalSettings{};
  Result<std::vector<vault::certificates::CertificateRow>> certificates = std::vector<vault::certificates::CertificateRow>{};
  // Keeps the flag of each keys call in order; its length also serves as the number of the next
  // call.
  std::vector<bool> asked_counts;
  PageReads reads() {
    // The lambdas hold a pointer to this object, so it must outlive the load. The tests ensure
    // that by running the load to its end while the object is still in scope.
    PageReads r;
    r.certificates = [this]() -> asio::awaitable<Result<std::vector<vault::certificates::CertificateRow>>> {
      co_return certificates;
    };
    r.keys = [this](bool counts) -> asio::awaitable<Result<std::vector<KeyRow>>> {
      // Taken before the push, so the first call gets answer 0.
      const auto n = asked_counts.size();
      asked_counts.push_back(counts);
      // at() throws when more calls come than answers were given, so a surplus read cannot pass
      // unnoticed.
      co_return keys.at(n);
    };
    r.settings = [this]() -> asio::awaitable<Result<vault::records::LocalSettings>> { co_return settings; };
    return r;
  }
};

KeyRow row_named(std::string name) {
  KeyRow r;
  r.id = RecordId::make();
  r.name = std::move(name);
  return r;
}
Result<std::vector<KeyRow>> failing(ErrorCode c) { return std::unexpected(CodedError::core(c)); }

// Losing the counts is tolerable, losing the rows is not. In "counts fail" the call with counts
// gives internal, the call without them gives the row, and the load succeeds with internal kept in
// missing_counts_error. If the second call fails too, its error is the one returned: vault_locked,
// not internal.
TEST(KeysPageLoad, CountsThatFailFallBackToTheRowsWithoutCounts) {
  struct Case {
    const char* what;
    bool with_counts;
    std::vector<Result<std::vector<KeyRow>>> answers;
    std::vector<bool> asked;
    // load_error fails the whole load; count_error is the one kept beside rows that did arrive. No
    // case sets both.
    std::optional<ErrorCode> load_error, count_error;
  };
  const auto rows = std::vector<KeyRow>{row_named("a")};
  const std::vector<Case> cases = {
      {"counts read", true, {rows}, {true}, std::nullopt, std::nullopt},
      {"no counts asked", false, {rows}, {false}, std::nullopt, std::nullopt},
      {"counts fail", true, {failing(ErrorCode::internal), rows}, {true, false}, std::nullopt, ErrorCode::internal},
      {"both fail: the second error", true, {failing(ErrorCode::internal), failing(ErrorCode::vault_locked)},
       {true, false}, ErrorCode::vault_locked, std::nullopt},
      {"plain listing fails", false, {failing(ErrorCode::storage_full)}, {false}, ErrorCode::storage_full, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.keys = c.answers;
    auto data = hostbook::testing::run(load_keys_page(s.reads(), c.with_counts));
    // Checks the number of calls as well as their order: a first success must not be followed by a
    // second read, nor must a failure when no counts were asked for.
    EXPECT_EQ(s.asked_counts, c.asked);
    if (c.load_error) {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().code, *c.load_error);
      // A failed load holds no data, so the checks below do not apply.
      continue;
    }
    ASSERT_TRUE(data) << data.error().key;
    ASSERT_EQ(data->keys.size(), 1u);
    // Compares presence in both directions, so an error reported where none was expected fails as
    // well.
    EXPECT_EQ(data->missing_counts_error.has_value(), c.count_error.has_value());
    if (c.count_error) {
      EXPECT_EQ(data->missing_counts_error->code, *c.count_error);
    }
  }
}

// The keys are read successfully here, yet the settings error fails the load. Unlike missing
// counts, missing settings have no fallback and no partial page is returned.
TEST(KeysPageLoad, AFailedSettingsReadDropsWhatWasRead) {
  Scripted s;
  s.keys = {std::vector<KeyRow>{row_named("a")}};
  s.settings = std::unexpected(CodedError::core(ErrorCode::storage_full));
  auto data = hostbook::testing::run(load_keys_page(s.reads(), true));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().code, ErrorCode::storage_full);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
