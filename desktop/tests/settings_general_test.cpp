// The general settings page without QML: the values asked for each time the
// settings open, the language applied only when the effective one changes,
// the two lists, refusals in the settings error line.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/general_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {
using i18n::Language;

// Requests are queued and take effect when answer() runs, which lets a test look at the page
// between asking and being answered. The callbacks capture this object's address, so it must stay
// in place while the page can call them.
struct FakeBook {
  GeneralValues stored;
  std::deque<std::function<void()>> pending;
  // Read when a queued save is answered, not when it is requested, so it can be set or reset in
  // between. Loads ignore it.
  std::optional<CodedError> refuse;
  int loads = 0;
  GeneralCalls calls() {
    GeneralCalls c;
    c.load = [this](GeneralCalls::Done d) {
      ++loads;
      // The values are read at answer time, so a change to stored after the request still reaches
      // the page.
      pending.push_back([this, d] { d(stored); });
    };
    // Builds one setter per field: apply writes the single field, and the generic value parameter
    // fits both the language choice and the booleans.
    auto setter = [this](auto apply) {
      return [this, apply](auto v, GeneralCalls::Done d) {
        pending.push_back([this, apply, v, d] {
          // A refusal returns before apply, leaving stored untouched. On success the whole set of
          // values goes back, not just the changed one.
          if (refuse) return d(std::unexpected(*refuse));
          apply(stored, v);
          d(stored);
        });
      };
    };
    c.set_language = setter([](GeneralValues& s, LanguageChoice v) { s.language = v; });
    c.set_restore_tabs = setter([](GeneralValues& s, bool v) { s.restore_tabs = v; });
    c.set_show_hidden = setter([](GeneralValues& s, bool v) { s.show_hidden = v; });
    c.set_new_shell = setter([](GeneralValues& s, bool v) { s.new_shell = v; });
    return c;
  }
  void answer() {
    while (!pending.empty()) {
      // The entry is moved out and popped before it runs, so a callback may queue a further
      // request; the loop then answers that one too.
      auto f = std::move(pending.front());
      pending.pop_front();
      f();
    }
  }
};

struct Fixture {
  std::unique_ptr<Workspace> ws;
  FakeBook book;
  std::vector<Language> switched;
  std::unique_ptr<SettingsErrorLine> errors;
  std::unique_ptr<GeneralSettingsPage> page;
  // The system language goes both to the workspace, as its starting language, and to the page,
  // which needs it to resolve the "system" choice.
  explicit Fixture(Language system = Language::English) {
    ws = std::make_unique<Workspace>(system, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws->set_vault_open(true);
    errors = std::make_unique<SettingsErrorLine>(*ws);
    page = std::make_unique<GeneralSettingsPage>(*ws, *errors, book.calls(), system);
    // This hook just records. The workspace's own language still changes in the tests below, so
    // the page does that itself.
    page->on_language = [this](Language l) { switched.push_back(l); };
  }
};

TEST(GeneralSettings, ValuesHiddenUntilLoadedAndAskedForOnEveryOpening) {
  Fixture f;
  // In field order: English, restore_tabs false, show_hidden true, new_shell false. The mixed
  // values would expose two fields being swapped.
  f.book.stored = {LanguageChoice::en, false, true, false};
  f.ws->open_settings(0);
  EXPECT_TRUE(f.page->ready());
  // The negated "or" requires all three flags to be unset; the check after the answer uses "and"
  // to require all three set.
  EXPECT_FALSE(f.page->start_loaded() || f.page->hidden_loaded() || f.page->shell_loaded());
  EXPECT_EQ(f.ws->wait_count(), 1u);
  f.book.answer();
  EXPECT_EQ(f.ws->wait_count(), 0u);
  EXPECT_TRUE(f.page->start_loaded() && f.page->hidden_loaded() && f.page->shell_loaded());
  EXPECT_FALSE(f.page->restore_tabs());
  EXPECT_TRUE(f.page->show_hidden());
  EXPECT_FALSE(f.page->new_shell());
  EXPECT_EQ(f.page->language_label().toStdString(), "English");
  EXPECT_EQ(f.page->start_tooltip().toStdString(), "On start \u00B7 Show the host list");
  f.ws->open_settings(0);
  EXPECT_FALSE(f.page->start_loaded());  // dropped until the new answer
  f.book.answer();
  EXPECT_EQ(f.book.loads, 2);
  // No vault: nothing asked, the values stay hidden, no unlock button before an unlock.
  Fixture g;
  g.ws->set_vault_open(false);
  g.ws->open_settings(0);
  EXPECT_EQ(g.book.loads, 0);
  EXPECT_FALSE(g.page->shell_loaded());
  EXPECT_FALSE(g.page->unlock_shown());
  // The vault is still closed here, so the changed button state comes from this call alone.
  g.page->apply_stored();  // an unlock happened in this run
  EXPECT_TRUE(g.page->unlock_shown());
}

TEST(GeneralSettings, LanguageSwitchesOnlyWhenTheEffectiveOneChanges) {
  struct Case {
    const char* name;
    Language system, before;
    LanguageChoice choice;
    std::vector<Language> switched;
  };
  // For "system on a German system" the workspace starts in English and the choice resolves to
  // German, giving one switch. Where "system" resolves to the current English, the choice is
  // stored but nothing switches.
  const std::vector<Case> cases = {
      {"German", Language::English, Language::English, LanguageChoice::de, {Language::German}},
      {"English while English", Language::English, Language::English, LanguageChoice::en, {}},
      {"system on a German system", Language::German, Language::English, LanguageChoice::system, {Language::German}},
      {"system equal to the current", Language::English, Language::English, LanguageChoice::system, {}},
      {"English on a German system", Language::German, Language::German, LanguageChoice::en, {Language::English}},
  };
  for (const auto& c : cases) {
    Fixture f(c.system);
    // Replaces the language set at construction, so a case can start with a current language that
    // differs from the system's.
    f.ws->set_language(c.before);
    f.ws->open_settings(0);
    f.book.answer();
    f.page->toggle_language_menu();
    ASSERT_TRUE(f.page->language_menu_open()) << c.name;
    // The menu's order is English, German, system, so the choice maps to 0, 1 or 2.
    const int index = c.choice == LanguageChoice::en ? 0 : c.choice == LanguageChoice::de ? 1 : 2;
    f.page->choose_language(index);
    EXPECT_FALSE(f.page->language_menu_open()) << c.name;
    EXPECT_TRUE(f.switched.empty()) << c.name;  // not before it is stored
    f.book.answer();
    EXPECT_EQ(f.book.stored.language, c.choice) << c.name;  // stored either way
    EXPECT_EQ(f.switched, c.switched) << c.name;
    EXPECT_EQ(f.page->language_choice(), c.choice) << c.name;
    // Without a switch the language from before must remain; otherwise it is the last one
    // reported.
    EXPECT_EQ(f.ws->language(), c.switched.empty() ? c.before : c.switched.back()) << c.name;
  }
  // After an unlock the stored choice is applied.
  Fixture f;
  // The settings are never opened in this fixture: the load started by apply_stored() is what
  // brings the German choice in.
  f.book.stored.language = LanguageChoice::de;
  f.page->apply_stored();
  f.book.answer();
  EXPECT_EQ(f.ws->language(), Language::German);
  EXPECT_EQ(f.page->language_label().toStdString(), "Deutsch");
}

TEST(GeneralSettings, ListsAreExclusiveAndEscapeClosesThem) {
  Fixture f;
  f.ws->open_settings(0);
  f.book.answer();
  f.page->toggle_start_menu();
  f.page->toggle_language_menu();
  EXPECT_TRUE(f.page->language_menu_open());
  EXPECT_FALSE(f.page->start_menu_open());
  // The start list was closed by opening the language list, so this toggle opens it again and
  // closes the other.
  f.page->toggle_start_menu();
  EXPECT_FALSE(f.page->language_menu_open());
  EXPECT_TRUE(f.page->escape());
  EXPECT_FALSE(f.page->start_menu_open());
  // With no list open, escape() returns false, telling the caller that the key was not used.
  EXPECT_FALSE(f.page->escape());
  f.page->toggle_start_menu();
  f.page->choose_start_view(false);
  // Checked before the answer: the list closes on the choice itself, without waiting for the save.
  EXPECT_FALSE(f.page->start_menu_open());
  f.book.answer();
  EXPECT_FALSE(f.page->restore_tabs());
  EXPECT_FALSE(f.book.stored.restore_tabs);
}

TEST(GeneralSettings, ARefusedSaveKeepsTheValueAndShowsTheError) {
  Fixture f;
  bool hidden_told = false;
  f.page->on_show_hidden = [&](bool) { hidden_told = true; };
  f.ws->open_settings(0);
  f.book.answer();
  // Set after the opening's load has been answered, so it applies to the save that follows.
  f.book.refuse = CodedError::core(ErrorCode::local_io);
  f.page->set_show_hidden(true);
  f.book.answer();
  EXPECT_FALSE(f.page->show_hidden());
  EXPECT_FALSE(f.page->error().isEmpty());
  EXPECT_FALSE(hidden_told);
  // A refused save must release its wait too, or the workspace would stay blocked.
  EXPECT_EQ(f.ws->wait_count(), 0u);
  // The next action clears the line before it starts.
  f.book.refuse.reset();
  f.page->set_new_shell(false);
  // Checked before answer(), which shows that the request itself clears the line, not its success.
  EXPECT_TRUE(f.page->error().isEmpty());
  f.book.answer();
  EXPECT_FALSE(f.page->new_shell());
  // The same change as the refused one, now accepted: the callback fires once the value is stored.
  f.page->set_show_hidden(true);
  f.book.answer();
  EXPECT_TRUE(hidden_told);
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
