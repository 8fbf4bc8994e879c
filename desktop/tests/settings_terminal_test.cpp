// The terminal settings page without QML: the typed numbers, the saves with
// their waits and refusals, and what reaches the open terminals.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/number_input.h"
#include "desktop/workspace/settings/terminal_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {

// Each row goes through both parsers, so a number that suits one field has to be refused by the
// other: 14 is a font size but too few lines, 1000 is the reverse. The rows pin both ranges with
// their ends included, 8 to 72 and 1000 to 1000000, and the neighbours 7, 73, 999 and 1000001 give
// no value.
TEST(SettingsNumbers, FontSizeAndScrollbackTexts) {
  struct Case {
    const char* text;
    std::optional<int> font;
    std::optional<std::uint32_t> lines;
  };
  // Blanks around the number, a single plus sign and leading zeros are accepted. Separators,
  // decimals, exponents, units and a minus are not, even on zero. 256 and 4294967296 are one more
  // than 8 and 32 bits can hold, and the row of nines exceeds 64 bits, so overflow has to end in
  // no value and not in a wrapped one.
  const std::vector<Case> cases = {
      {"14", 14, std::nullopt},          {" 14 ", 14, std::nullopt},        {"+14", 14, std::nullopt},
      {"\u3000" "12\u00A0", 12, std::nullopt},  // Unicode blanks around it
      {"8", 8, std::nullopt},            {"72", 72, std::nullopt},          {"7", {}, {}},
      {"73", {}, {}},                    {"0", {}, {}},                     {"256", {}, {}},
      {"12.5", {}, {}},                  {"-12", {}, {}},                   {"-0", {}, {}},
      {"+", {}, {}},                     {"", {}, {}},                      {"   ", {}, {}},
      {"14px", {}, {}},                  {"1e1", {}, {}},                   {"++14", {}, {}},
      {"\uFF11\uFF14", {}, {}},  // full-width digits
      {"1000", {}, 1000},                {"1000000", {}, 1000000},          {"+250000", {}, 250000},
      {"999", {}, {}},                   {"1000001", {}, {}},               {"1,000", {}, {}},
      {"1.000", {}, {}},                 {"4294967296", {}, {}},            {"99999999999999999999999", {}, {}},
      {"0001000", {}, 1000},
  };
  for (const auto& c : cases) {
    const auto t = QString::fromUtf8(c.text);
    auto f = font_size_input(t);
    // Widened to an optional int so that both sides have the same type and "no value" compares
    // equal to "no value".
    EXPECT_EQ(f ? std::optional<int>(*f) : std::nullopt, c.font) << c.text;
    EXPECT_EQ(scrollback_input(t), c.lines) << c.text;
  }
}

// The host book as the page sees it: answers held until the test lets them go.
struct FakeBook {
  TerminalValues stored;
  // Each entry is one unanswered call. Nothing reaches the page until answer() runs, which lets a
  // test look at the state between a request and its reply.
  std::deque<std::function<void()>> pending;
  // Read when the reply runs, not when the call is made, so it may be set before or after the page
  // asks. While it is set, loads and saves both fail and the stored values stay as they were.
  std::optional<CodedError> refuse;
  // Counts loads and saves alike at the moment they are asked, whether or not they are ever
  // answered.
  int calls = 0;
  // The callbacks hold a pointer to this book, so it has to stay in place for as long as a page
  // can call them.
  TerminalCalls calls_() {
    TerminalCalls c;
    c.load = [this](std::function<void(Result<TerminalValues>)> done) {
      ++calls;
      pending.push_back([this, done] { done(refuse ? Result<TerminalValues>(std::unexpected(*refuse)) : stored); });
    };
    // Turns the one line that writes a setting into a full save callback. The value is copied into
    // the queued closure, because the caller has long returned when answer() runs it.
    auto setter = [this](auto apply) {
      return [this, apply](auto v, TerminalCalls::Done done) {
        ++calls;
        pending.push_back([this, apply, v, done] {
          // Leaves before apply, so a refused save never touches the stored values.
          if (refuse) return done(std::unexpected(*refuse));
          apply(stored, v);
          done({});
        });
      };
    };
    c.set_font_size = setter([](TerminalValues& s, std::uint8_t v) { s.font_size = v; });
    c.set_appearance = setter([](TerminalValues& s, Appearance v) { s.appearance = v; });
    c.set_cursor = setter([](TerminalValues& s, CursorStyle v) { s.cursor = v; });
    c.set_scrollback = setter([](TerminalValues& s, std::uint32_t v) { s.scrollback_lines = v; });
    c.set_cursor_blink = setter([](TerminalValues& s, bool v) { s.cursor_blink = v; });
    return c;
  }
  // Replies in the order of the calls. Each closure is moved out and popped before it runs, since
  // its reply may make the page ask again and push onto the same deque; such a follow-up call is
  // answered in the same loop.
  void answer() {
    while (!pending.empty()) {
      auto f = std::move(pending.front());
      pending.pop_front();
      f();
    }
  }
};

// Joins a page to the fake book and records what it sends to the terminals. The order of the
// members matters: they are destroyed in reverse, so the page goes first, while the workspace, the
// book and the vectors its callbacks point to still exist.
struct Fixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  FakeBook book;
  std::vector<int> sizes;
  std::vector<bool> themes;
  std::vector<CursorStyle> cursors;
  std::vector<bool> blinks;
  std::unique_ptr<TerminalSettingsPage> page;
  Fixture() {
    ws->set_vault_open(true);
    TerminalApply apply;
    // One entry per call, so a test sees a repeated or needless update as well as a wrong value.
    apply.font_size = [this](int px) { sizes.push_back(px); };
    apply.theme = [this](bool dark) { themes.push_back(dark); };
    apply.cursor = [this](CursorStyle c) { cursors.push_back(c); };
    apply.cursor_blink = [this](bool b) { blinks.push_back(b); };
    page = std::make_unique<TerminalSettingsPage>(*ws, book.calls_(), std::move(apply));
  }
  // Opens the terminal section and answers its load, which leaves the page with the stored values
  // and no wait pending. Values a test wants loaded must be in the book before this call.
  void enter() {
    ws->open_settings(1);
    book.answer();
  }
};

TEST(TerminalSettings, OpeningLoadsTheStoredValuesUnderAWait) {
  Fixture f;
  f.book.stored = {13, Appearance::dark, CursorStyle::underline, 25000};
  f.ws->open_settings(1);
  EXPECT_TRUE(f.page->busy());
  EXPECT_EQ(f.ws->wait_count(), 1u);
  f.book.answer();
  EXPECT_EQ(f.ws->wait_count(), 0u);
  EXPECT_EQ(f.page->scrollback_input().toStdString(), "25000");
  EXPECT_EQ(f.page->font_input().toStdString(), "13");
  EXPECT_EQ(f.page->cursor_label().toStdString(), "Underline");
  EXPECT_EQ(f.page->cursor_accessible().toStdString(), "Cursor \u00B7 Underline");
  // The sample draws the cursor as a character after its prompt; the low block is the one for the
  // underline shape.
  EXPECT_TRUE(f.page->sample().endsWith(QStringLiteral("$ \u2581")));
  // Choosing the same section again does not load again; entering it anew does.
  const int calls = f.book.calls;
  f.ws->select_settings_section(1);
  EXPECT_EQ(f.book.calls, calls);
  f.ws->close_settings();
  f.enter();
  EXPECT_EQ(f.book.calls, calls + 1);
}

TEST(TerminalSettings, FontSizeIsCheckedThenStoredThenAppliedOnce) {
  Fixture f;
  f.enter();
  QSignalSpy focus(f.page.get(), &TerminalSettingsPage::focusRequested);
  // The preview follows the typed size while it is one, the applied one otherwise.
  for (auto [text, preview] : std::vector<std::pair<const char*, int>>{{"20", 20}, {"7", 13}, {"99", 13}, {" 18", 18}}) {
    // 7 and 99 lie outside 8 to 72, so the preview falls back to 13, the size loaded from the
    // book. The blank before 18 is trimmed, so that text still counts as a size.
    f.page->set_font_input(QString::fromUtf8(text));
    EXPECT_EQ(f.page->preview_size(), preview) << text;
  }
  for (const char* bad : {"14.5", "-3", "", "300"}) {
    f.page->set_font_input(QString::fromUtf8(bad));
    f.page->save_font_size();
    EXPECT_EQ(f.page->notice().toStdString(), "Enter a size from 8 to 72.") << bad;
    EXPECT_EQ(f.ws->wait_count(), 0u) << bad;
    EXPECT_TRUE(f.book.pending.empty()) << bad;
    EXPECT_EQ(f.page->font_input().toStdString(), bad);  // the text stays for correcting
  }
  f.page->set_font_input(QStringLiteral("+20"));
  f.page->save_font_size();
  EXPECT_TRUE(f.page->notice().isEmpty());  // cleared as the save starts
  EXPECT_EQ(f.ws->wait_count(), 1u);
  EXPECT_TRUE(f.sizes.empty());  // nothing applied before it is stored
  f.book.answer();
  EXPECT_EQ(f.book.stored.font_size, 20);
  EXPECT_EQ(f.sizes, std::vector<int>{20});
  EXPECT_EQ(f.page->font_size(), 20);
  // Five saves were made up to here, four refused on the page and one stored, which fits one focus
  // request for each of them.
  EXPECT_EQ(focus.count(), 5);
  // The same size again is stored but touches no view.
  f.page->save_font_size();
  f.book.answer();
  EXPECT_EQ(f.sizes, std::vector<int>{20});
  EXPECT_EQ(f.ws->wait_count(), 0u);
}

TEST(TerminalSettings, RefusalsNameTheSettingAndKeepTheOldValue) {
  struct Case {
    const char* name;
    std::function<void(TerminalSettingsPage&)> act;
    CodedError error;
    // Null where the exact wording is not pinned. Such a case only needs some notice that is not
    // the bare key.
    const char* notice;
  };
  // 5000 and 30 are within the page's own ranges on purpose: the page has to send them, so that
  // the refusal comes from the book's reply and not from the check before it.
  const std::vector<Case> cases = {
      {"scrollback refused by the vault",
       [](TerminalSettingsPage& p) {
         p.set_scrollback_input(QStringLiteral("5000"));
         p.save_scrollback();
       },
       CodedError::core(ErrorCode::invalid_input), "Enter 1,000 to 1,000,000 lines."},
      {"font size refused by the vault",
       [](TerminalSettingsPage& p) {
         p.set_font_input(QStringLiteral("30"));
         p.save_font_size();
       },
       CodedError::core(ErrorCode::invalid_input), "Enter a size from 8 to 72."},
      {"cursor with a failing vault", [](TerminalSettingsPage& p) { p.set_cursor_shape(1); },
       CodedError::core(ErrorCode::local_io), nullptr},
      {"scheme with a failing vault", [](TerminalSettingsPage& p) { p.set_color_scheme(1); },
       CodedError::core(ErrorCode::local_io), nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.enter();
    // Set only after enter(), so the load succeeds and just the save under test fails.
    f.book.refuse = c.error;
    c.act(*f.page);
    EXPECT_EQ(f.ws->wait_count(), 1u) << c.name;
    f.book.answer();
    EXPECT_EQ(f.ws->wait_count(), 0u) << c.name;
    EXPECT_FALSE(f.page->notice().isEmpty()) << c.name;
    if (c.notice) EXPECT_EQ(f.page->notice().toStdString(), c.notice) << c.name;
    else EXPECT_NE(f.page->notice().toStdString(), "host_edit.invalid") << c.name;
    // A failed save must not run any apply callback, and the page must go on showing the values it
    // loaded: size 13 and index 0 for both cursor and scheme.
    EXPECT_TRUE(f.sizes.empty() && f.themes.empty() && f.cursors.empty()) << c.name;
    EXPECT_EQ(f.page->font_size(), 13) << c.name;
    EXPECT_EQ(f.page->cursor(), 0) << c.name;
    EXPECT_EQ(f.page->scheme(), 0) << c.name;
  }
  // Out of range on the page: refused there, nothing sent.
  Fixture f;
  f.enter();
  for (const char* bad : {"999", "1000001", "1,000", "10k"}) {
    f.page->set_scrollback_input(QString::fromUtf8(bad));
    f.page->save_scrollback();
    EXPECT_EQ(f.page->notice().toStdString(), "Enter 1,000 to 1,000,000 lines.") << bad;
    EXPECT_TRUE(f.book.pending.empty()) << bad;
  }
  f.page->set_scrollback_input(QStringLiteral("1000000"));
  f.page->save_scrollback();
  f.book.answer();
  EXPECT_EQ(f.book.stored.scrollback_lines, 1000000u);
  EXPECT_TRUE(f.page->notice().isEmpty());
}

TEST(TerminalSettings, CursorListAndShapeReachEveryTerminal) {
  Fixture f;
  f.enter();
  EXPECT_FALSE(f.page->escape());  // nothing open: the frame's Escape
  f.page->toggle_cursor_list();
  EXPECT_TRUE(f.page->cursor_list_open());
  // Escape is consumed only when it had a list to close. With the list already closed the page
  // returns false and leaves the key to its caller.
  EXPECT_TRUE(f.page->escape());
  EXPECT_FALSE(f.page->cursor_list_open());
  f.page->toggle_cursor_list();
  // Index 2 is the underline shape. The list closes at once, while the save is still waiting for
  // its reply.
  f.page->set_cursor_shape(2);
  EXPECT_FALSE(f.page->cursor_list_open());
  f.book.answer();
  EXPECT_EQ(f.cursors, std::vector<CursorStyle>{CursorStyle::underline});
  EXPECT_EQ(f.book.stored.cursor, CursorStyle::underline);
  EXPECT_TRUE(f.page->sample().endsWith(QStringLiteral("\u2581")));
}

TEST(TerminalSettings, CursorBlinkIsStoredThenReachesTheTerminalsAndComesBackAfterAnUnlock) {
  Fixture f;
  f.book.stored.cursor_blink = true;
  f.enter();
  EXPECT_TRUE(f.page->cursor_blink());
  EXPECT_TRUE(f.blinks.empty());  // opening the page only shows the stored value
  f.page->set_cursor_blink(false);
  EXPECT_TRUE(f.page->busy());
  EXPECT_TRUE(f.page->cursor_blink());  // not before the save answered
  f.book.answer();
  EXPECT_FALSE(f.page->cursor_blink());
  EXPECT_FALSE(f.book.stored.cursor_blink);
  EXPECT_EQ(f.blinks, std::vector<bool>{false});
  // A refused save keeps the old value and tells no terminal.
  f.book.refuse = CodedError::core(ErrorCode::local_io);
  f.page->set_cursor_blink(true);
  f.book.answer();
  EXPECT_FALSE(f.page->cursor_blink());
  EXPECT_EQ(f.blinks, std::vector<bool>{false});
  EXPECT_FALSE(f.page->notice().isEmpty());
  // The stored value goes to the terminals once the vault opens.
  f.book.refuse.reset();
  f.book.stored.cursor_blink = true;
  // Nobody enters the section here: apply_stored() does its own load. The refused save left the
  // page at false, so the stored true is a real change for the terminals.
  f.page->apply_stored();
  f.book.answer();
  EXPECT_EQ(f.blinks, (std::vector<bool>{false, true}));
}

TEST(TerminalSettings, SchemeFollowsTheSystemOnlyWhileSetToMatchIt) {
  Fixture f;
  f.enter();
  // Dark while dark: stored and waited for, no theme change.
  f.page->set_color_scheme(0);
  EXPECT_EQ(f.ws->wait_count(), 1u);
  f.book.answer();
  EXPECT_TRUE(f.themes.empty());
  // Ignored for now but remembered: this light value is what choice 2 applies further down,
  // without the system reporting it again.
  f.page->system_scheme_changed(false);
  EXPECT_TRUE(f.themes.empty());  // the user chose dark
  f.page->set_color_scheme(2);
  f.book.answer();
  EXPECT_EQ(f.themes, std::vector<bool>{false});  // the system's light
  f.page->system_scheme_changed(true);
  // The second report of the same scheme adds no entry, so the terminals are told of changes only.
  f.page->system_scheme_changed(true);
  EXPECT_EQ(f.themes, (std::vector<bool>{false, true}));
  f.page->set_color_scheme(1);
  f.book.answer();
  // With light chosen, the system's dark no longer gets through, and the list keeps the three
  // entries it had.
  f.page->system_scheme_changed(true);
  EXPECT_EQ(f.themes, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(f.book.stored.appearance, Appearance::light);
  // After an unlock the stored values come back into the window.
  Fixture g;
  g.book.stored = {22, Appearance::light, CursorStyle::bar, 10000};
  g.page->apply_stored();
  g.book.answer();
  EXPECT_EQ(g.sizes, std::vector<int>{22});
  EXPECT_EQ(g.themes, std::vector<bool>{false});
}

// Undoes the open vault that the fixture sets up. Opening the section then starts no load and
// takes no wait, and neither choices nor saves reach the book; the only thing that still acts is
// unlock(), which hands over to on_unlock.
TEST(TerminalSettings, WithoutAVaultOnlyTheUnlockButton) {
  Fixture f;
  f.ws->set_vault_open(false);
  int unlocks = 0;
  f.page->on_unlock = [&] { ++unlocks; };
  f.ws->open_settings(1);
  EXPECT_FALSE(f.page->ready());
  EXPECT_EQ(f.ws->wait_count(), 0u);
  f.page->set_color_scheme(1);
  f.page->set_cursor_shape(1);
  f.page->save_scrollback();
  EXPECT_TRUE(f.book.pending.empty());
  f.page->unlock();
  EXPECT_EQ(unlocks, 1);
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
