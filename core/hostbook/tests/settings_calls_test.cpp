// The settings pages' reads and changes on a real vault: each change lands in
// its own file (device-local or the vault document), survives a reopen, and a
// value the vault refuses leaves the stored one as it was.
#include "core/hostbook/settings_calls.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
namespace sc = settings_calls;
using vault::records::Appearance;
using vault::records::CursorStyle;
using vault::records::LanguageChoice;

struct SettingsCalls : BookFixture {};

TEST_F(SettingsCalls, DefaultsThenEachChangeReadBack) {
  auto t = run(sc::terminal_values(*book));
  ASSERT_TRUE(t) << t.error().key;
  EXPECT_EQ(*t, (sc::TerminalValues{13, Appearance::dark, CursorStyle::block, 10000}));
  auto g = run(sc::general_values(*book));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (sc::GeneralValues{LanguageChoice::system, true, false, true}));

  ASSERT_TRUE(run(sc::set_font_size(*book, 20)));
  ASSERT_TRUE(run(sc::set_appearance(*book, Appearance::system)));
  ASSERT_TRUE(run(sc::set_cursor_style(*book, CursorStyle::underline)));
  ASSERT_TRUE(run(sc::set_scrollback_lines(*book, 1000000)));
  ASSERT_TRUE(run(sc::set_cursor_blink(*book, true)));
  auto after = run(sc::set_language(*book, LanguageChoice::de));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->language, LanguageChoice::de);
  after = run(sc::set_restore_tabs(*book, false));
  ASSERT_TRUE(after);
  after = run(sc::set_show_hidden(*book, true));
  ASSERT_TRUE(after);
  after = run(sc::set_new_shell(*book, false));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (sc::GeneralValues{LanguageChoice::de, false, true, false}));
  after = run(sc::set_mux_discovery(*book, vault::records::MuxDiscovery::never));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (sc::GeneralValues{LanguageChoice::de, false, true, false, vault::records::MuxDiscovery::never}));
  EXPECT_EQ(*run(sc::terminal_values(*book)), (sc::TerminalValues{20, Appearance::system, CursorStyle::underline, 1000000, true}));

  // The portable ones are the document's, the rest this device's.
  auto portable = on_vault([](vault::storage::Storage& s) { return vault::ops::settings::read_settings(s); });
  ASSERT_TRUE(portable);
  EXPECT_EQ(portable->terminal_cursor_style, CursorStyle::underline);
  EXPECT_EQ(portable->terminal_scrollback_lines, 1000000u);
  EXPECT_TRUE(portable->files_show_hidden);
  EXPECT_FALSE(portable->terminal_reopen_shell);
  auto local = on_vault([](vault::storage::Storage& s) { return vault::ops::settings::load_local(s); });
  ASSERT_TRUE(local);
  EXPECT_EQ(local->terminal_font_size, 20);
  EXPECT_EQ(local->general_language, LanguageChoice::de);
  EXPECT_EQ(local->general_appearance, Appearance::system);
  EXPECT_FALSE(local->general_restore_tabs);
  EXPECT_TRUE(local->terminal_cursor_blink);
  EXPECT_EQ(local->mux_discovery, vault::records::MuxDiscovery::never);

  // And after the vault is closed and opened again.
  book.reset();
  auto s2 = reopen();
  ASSERT_TRUE(s2);
  book = std::make_unique<HostBook>(std::move(*s2), fnmatch_host, clock);
  EXPECT_EQ(*run(sc::terminal_values(*book)), (sc::TerminalValues{20, Appearance::system, CursorStyle::underline, 1000000, true}));
  EXPECT_EQ(*run(sc::general_values(*book)),
            (sc::GeneralValues{LanguageChoice::de, false, true, false, vault::records::MuxDiscovery::never}));
}

// Values left out of the stored form at their default: turning one back to
// its default takes its stored key away, so the old value does not stay.
TEST_F(SettingsCalls, AValueSetBackToItsDefaultReadsAsTheDefault) {
  ASSERT_TRUE(run(sc::set_cursor_blink(*book, true)));
  ASSERT_TRUE(run(sc::set_cursor_blink(*book, false)));
  EXPECT_FALSE(run(sc::terminal_values(*book))->cursor_blink);
  ASSERT_TRUE(run(sc::set_mux_discovery(*book, vault::records::MuxDiscovery::never)));
  auto back = run(sc::set_mux_discovery(*book, vault::records::MuxDiscovery::always));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mux_discovery, vault::records::MuxDiscovery::always);
}

// The bell comes from the document (sync or a settings import set it): the
// terminals' mute follows what is stored there.
TEST_F(SettingsCalls, TheStoredBellIsRead) {
  EXPECT_EQ(run(sc::terminal_values(*book))->bell, vault::records::BellMode::visual);
  auto off = on_vault([](vault::storage::Storage& s) -> vault::VaultResult<void> {
    auto next = TRY(vault::ops::settings::read_settings(s));
    next.terminal_bell = vault::records::BellMode::off;
    return vault::ops::settings::update_portable(s, next);
  });
  ASSERT_TRUE(off);
  EXPECT_EQ(run(sc::terminal_values(*book))->bell, vault::records::BellMode::off);
}

TEST_F(SettingsCalls, ValuesOutOfRangeAreRefusedAndChangeNothing) {
  ASSERT_TRUE(run(sc::set_font_size(*book, 14)));
  ASSERT_TRUE(run(sc::set_scrollback_lines(*book, 5000)));
  struct Case {
    const char* name;
    std::function<asio::awaitable<Result<void>>(HostBook&)> call;
  };
  const std::vector<Case> cases = {
      {"font 7", [](HostBook& b) { return sc::set_font_size(b, 7); }},
      {"font 73", [](HostBook& b) { return sc::set_font_size(b, 73); }},
      {"font 0", [](HostBook& b) { return sc::set_font_size(b, 0); }},
      {"lines 999", [](HostBook& b) { return sc::set_scrollback_lines(b, 999); }},
      {"lines 1000001", [](HostBook& b) { return sc::set_scrollback_lines(b, 1000001); }},
      {"lines max", [](HostBook& b) { return sc::set_scrollback_lines(b, 4294967295u); }},
  };
  for (const auto& c : cases) {
    auto r = run(c.call(*book));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input) << c.name;
  }
  auto t = run(sc::terminal_values(*book));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->font_size, 14);
  EXPECT_EQ(t->scrollback_lines, 5000u);
  // The edges are taken.
  EXPECT_TRUE(run(sc::set_font_size(*book, 8)));
  EXPECT_TRUE(run(sc::set_font_size(*book, 72)));
  EXPECT_TRUE(run(sc::set_scrollback_lines(*book, 1000)));
}

}  // namespace
}  // namespace korvane::core::hostbook
