// The vault's notices: one line per finding of the open, in both languages,
// shown once per open vault; the taken LOCK with its retry.
#include <gtest/gtest.h>

#include "desktop/workspace/frame/vault_notices.h"

namespace korvane::desktop::workspace {
namespace {
using i18n::Language;
using vault::storage::OpenReport;

// The notices of an open as the window shows them in `lang`.
std::vector<std::string> notice_texts(const OpenReport& report, Language lang) {
  std::vector<std::string> out;
  // Each notice is kept apart from its language and turned into text only here, so one report can
  // be read in both.
  for (const auto& t : open_notices(report)) out.push_back(t.in(lang));
  return out;
}

TEST(VaultNotices, OneLinePerFinding) {
  struct Case {
    const char* what;
    OpenReport report;
    std::vector<std::string> english;
  };
  // With every finding set at once, the expected list also fixes the order of the lines: older
  // copy, set aside, missing, recovery part, new words.
  OpenReport all;
  all.fell_back_to_prev = true;
  // Only the number of names reaches the text; the file name itself does not appear in the line.
  all.entries_set_aside = {"00000000000000000008.bin"};
  all.entries_missing = 3;
  all.unlock_header_damaged = true;
  all.recovery_renewed = true;
  OpenReport two_aside;
  two_aside.entries_set_aside = {"a", "b"};
  OpenReport one_missing;
  // One missing change has its own singular sentence without a number, so it needs a case apart
  // from the 3 above.
  one_missing.entries_missing = 1;
  const std::vector<Case> cases = {
      {"nothing found", OpenReport{}, {}},
      {"everything",
       all,
       {"The vault's newest saved state could not be read. It opened from the older copy, with the changes made since.",
        "1 damaged change was set aside. The vault opened without it; the file is kept in the vault folder.",
        "The newest 3 changes saved on this device are missing from the vault folder. The vault opened as it was "
        "before them.",
        "The recovery part of the vault's unlock file is damaged: your recovery words no longer open this vault. The "
        "way you unlocked just now still works.",
        "New recovery words were made in their place. Write them down: Settings \u2192 Security \u2192 \"Show "
        "recovery key\"."}},
      {"two set aside",
       two_aside,
       {"2 damaged changes were set aside. The vault opened without them; the files are kept in the vault folder."}},
      {"one missing",
       one_missing,
       {"The newest change saved on this device is missing from the vault folder. The vault opened as it was before "
        "it."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(notice_texts(c.report, Language::English), c.english);
    const auto german = notice_texts(c.report, Language::German);
    // The loop indexes the English list by the German size, so unequal sizes must end the test
    // first.
    ASSERT_EQ(german.size(), c.english.size());
    for (std::size_t i = 0; i < german.size(); ++i) {
      EXPECT_NE(german[i], c.english[i]);
      // A brace left in the text would mean a placeholder that was not filled in.
      EXPECT_EQ(german[i].find('{'), std::string::npos) << german[i];
    }
  }
  // Index 2 is the line on missing changes. The count must follow directly after "Die neuesten ",
  // which puts it at position 13.
  EXPECT_EQ(notice_texts(all, Language::German)[2].find("3 "), std::string("Die neuesten ").size());
}

TEST(VaultNotices, ShownOncePerOpenAndDismissedOneByOne) {
  VaultNotices n(Language::English, {});
  OpenReport r;
  r.fell_back_to_prev = true;
  r.entries_missing = 2;
  // Only the addresses of these two matter: they tell one open vault from another.
  int book = 0, other = 0;
  n.show_open_report(&book, r);
  ASSERT_EQ(n.items().size(), 2u);
  n.show_open_report(&book, r);  // the same vault unlocked again
  EXPECT_EQ(n.items().size(), 2u);
  // This removes the line on the older copy, so the one on the 2 missing changes moves to index 0.
  n.dismiss(0);
  ASSERT_EQ(n.items().size(), 1u);
  EXPECT_EQ(n.items()[0], i18n::plural(Language::English, "vault.open.missing", 2));
  // An index past the end is ignored.
  n.dismiss(5);
  EXPECT_EQ(n.items().size(), 1u);
  // Another vault's report is added to what is still shown: 1 line left plus 2 new ones makes 3.
  n.show_open_report(&other, r);
  EXPECT_EQ(n.items().size(), 3u);
}

TEST(VaultNotices, TakenLockRetriesUntilTheOtherCopyQuits) {
  // The first retry is refused and the second succeeds. A third would throw from at(), so an
  // unexpected extra request cannot go unnoticed.
  std::vector<Result<void>> answers = {fail_core(ErrorCode::already_exists), Result<void>{}};
  int asked = 0, retaken = 0;
  VaultNotices n(Language::English, [&](std::function<void(Result<void>)> done) { done(answers.at(asked++)); });
  QObject::connect(&n, &VaultNotices::lock_retaken, [&] { ++retaken; });
  n.retry_lock();  // nothing taken: nothing to do
  EXPECT_EQ(asked, 0);
  n.lock_taken();
  EXPECT_EQ(n.lock_text(), "Another copy of Korvane is using this vault. Saving has stopped; your changes since are "
                           "kept in this window. Quit the other copy, then retry.");
  // A refused retry only changes the text; lock_retaken is emitted once a retry succeeds, which
  // also clears the text.
  n.retry_lock();
  EXPECT_EQ(n.lock_text(), i18n::tr(Language::English, "vault.lock.still_taken"));
  EXPECT_EQ(retaken, 0);
  n.retry_lock();
  EXPECT_EQ(n.lock_text(), "");
  EXPECT_EQ(retaken, 1);
  EXPECT_EQ(asked, 2);
}

// Lines shown when the language switches are read in the new one, the
// taken LOCK's retry answer too.
TEST(VaultNotices, ShownLinesFollowASwitchOfTheLanguage) {
  VaultNotices n(Language::English, [](std::function<void(Result<void>)> done) {
    done(fail_core(ErrorCode::already_exists));
  });
  OpenReport r;
  r.entries_missing = 2;
  int book = 0;
  n.show_open_report(&book, r);
  n.lock_taken();
  // The callback answers at once, so the refused retry's text is already showing when the language
  // changes.
  n.retry_lock();
  n.set_language(Language::German);
  EXPECT_EQ(n.items(), std::vector<std::string>{i18n::plural(Language::German, "vault.open.missing", 2)});
  EXPECT_EQ(n.lock_text(), i18n::tr(Language::German, "vault.lock.still_taken"));
}

}  // namespace
}  // namespace korvane::desktop::workspace
