/*
 * Pins the workspace document's text form and its rules from both sides. Exact texts are written
 * and read back, invalid windows must be refused by the writer and malformed texts by the reader,
 * and a larger workspace with generated ids must survive a round trip. The first three tests share
 * the fixed ids at the top.
 */
#include <gtest/gtest.h>

#include "vault/workspace/document.h"

namespace korvane::vault {
namespace {

using K = VaultError::Kind;

// Dereferences the parse without a check, so it is only for well-formed literals.
RecordId id(std::string_view t) { return *RecordId::parse(t); }
const RecordId kWin = id("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
const RecordId kTab = id("0190a1b2-c3d5-7a00-9b11-223344556677");
const RecordId kTab2 = id("0190a1b2-c3d6-7b00-a111-223344556688");
const RecordId kHost = id("018f2e3d-4c5b-7a69-b877-665544332211");

// Leaves cwd and split unset; the golden texts show the first written as null and the second left
// out altogether.
records::WorkspaceTab local_tab(const RecordId& tab, std::string title) {
  return records::WorkspaceTab{tab, std::move(title), std::nullopt, records::LocalTerminalTab{}, std::nullopt};
}

TEST(WorkspaceDocument, GoldenTexts) {
  struct Case {
    const char* what;
    workspace::Workspace w;
    std::string text;
  };
  const std::string win = kWin.to_string(), tab = kTab.to_string(), tab2 = kTab2.to_string(),
                    host = kHost.to_string();
  // The last case packs the hard parts together: cwd "/h" becomes the byte numbers [47,104],
  // quotes and the newline are escaped while the UTF-8 bytes c3 a4 stay raw, group 4294967295 is
  // the largest unsigned 32-bit value, and dock_layout stays a string with its inner quotes
  // escaped.
  std::vector<Case> cases = {
      {"empty", {}, R"({"schema":1,"windows":[]})"},
      {"one local terminal",
       {{records::WorkspaceWindow{kWin, {local_tab(kTab, "shell")}, std::nullopt, std::nullopt}}},
       R"({"schema":1,"windows":[{"window_id":")" + win + R"(","tabs":[{"tab_id":")" + tab +
           R"(","title":"shell","cwd":null,"kind":"local_terminal"}],"active_tab":null,"dock_layout":null}]})"},
      {"terminal bound to a session, split, escapes",
       {{records::WorkspaceWindow{kWin,
                         {records::WorkspaceTab{kTab, "a \"b\"\n\xc3\xa4", Bytes{'/', 'h'}, records::TerminalTab{kHost, "tmux:main"},
                                       records::TabSplit{4294967295u, records::SplitAxis::down}},
                          local_tab(kTab2, "")},
                         kTab2, "{\"dock\":1}"}}},
       R"({"schema":1,"windows":[{"window_id":")" + win + R"(","tabs":[{"tab_id":")" + tab +
           R"(","title":"a \"b\"\n)" "\xc3\xa4" R"(","cwd":[47,104],"kind":"terminal","host_id":")" + host +
           R"(","mux_binding":"tmux:main","split":{"group":4294967295,"axis":"down"}},{"tab_id":")" + tab2 +
           R"(","title":"","cwd":null,"kind":"local_terminal"}],"active_tab":")" + tab2 +
           R"(","dock_layout":"{\"dock\":1}"}]})"},
  };
  for (const auto& c : cases) {
    auto text = workspace::to_json(c.w);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(*text, c.text) << c.what;
    auto back = workspace::from_json(*text);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(*back, c.w) << c.what;
  }
}

TEST(WorkspaceDocument, RulesRefuseTheWrite) {
  auto files = [](std::string local, Bytes remote) {
    return workspace::Workspace{{records::WorkspaceWindow{kWin, {records::WorkspaceTab{kTab, "f", std::nullopt,
                                                          records::FilesTab{kHost, std::move(local), std::move(remote)},
                                                          std::nullopt}},
                                      std::nullopt, std::nullopt}}};
  };
  // Boundary for the remote path: 4096 bytes pass, and the push_back below makes 4097, which joins
  // the refused list.
  Bytes longest(4096, 'a');
  longest[0] = '/';
  EXPECT_TRUE(workspace::to_json(files("/l", longest)));
  longest.push_back('a');
  // The second window names kTab as active, but that tab sits in the first window.
  workspace::Workspace other_window_active{{records::WorkspaceWindow{kWin, {local_tab(kTab, "a")}, std::nullopt, std::nullopt},
                                 records::WorkspaceWindow{kTab2, {}, kTab, std::nullopt}}};
  // Tab ids must be unique across windows, not just within one.
  workspace::Workspace shared_tab{{records::WorkspaceWindow{kWin, {local_tab(kTab, "a")}, std::nullopt, std::nullopt},
                        records::WorkspaceWindow{kTab2, {local_tab(kTab, "b")}, std::nullopt, std::nullopt}}};
  workspace::Workspace not_utf8{{records::WorkspaceWindow{kWin, {local_tab(kTab, "\xff")}, std::nullopt, std::nullopt}}};
  workspace::Workspace empty_binding{{records::WorkspaceWindow{
      kWin, {records::WorkspaceTab{kTab, "t", std::nullopt, records::TerminalTab{kHost, ""}, std::nullopt}}, std::nullopt, std::nullopt}}};
  // Also refused: a remote path without a leading slash, an empty local path, and a NUL in either.
  // The explicit length 3 is needed because the literal would otherwise end at its NUL.
  for (const auto& bad : {files("/l", longest), files("/l", {'h', 'o', 'm', 'e'}), files("", {'/'}),
                          files(std::string("a\0b", 3), {'/'}), files("/l", {'/', 0}), other_window_active, shared_tab,
                          not_utf8, empty_binding}) {
    // Holds if either step refuses, so is_valid may accept what only the writer rejects; the next
    // line then demands the writer's error for every case.
    EXPECT_FALSE(workspace::is_valid(bad.windows) && workspace::to_json(bad));
    EXPECT_EQ(workspace::to_json(bad).error(), VaultError::invalid("workspace"));
  }
}

TEST(WorkspaceDocument, HostileTexts) {
  const std::string win = kWin.to_string(), tab = kTab.to_string();
  auto one_tab = [&](const std::string& tab_text) {
    return R"({"schema":1,"windows":[{"window_id":")" + win + R"(","tabs":[)" + tab_text + "]}]}";
  };
  // Among the faults: nesting 100000 and 5000 deep, repeated keys, a lone surrogate, a cut-off
  // UTF-8 sequence, group 4294967296 (one past 32 bits), an unknown axis, a relative remote path
  // (the bytes spell "home"), an active tab the window lacks, a byte order mark, and trailing
  // data.
  std::vector<std::string> invalid = {
      std::string(100000, '[') + std::string(100000, ']'),
      R"({"schema":1,"windows":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
      R"({"schema":1,"windows":[{"window_id":")" + win + R"(","tabs":[],"tabs":[]}]})",
      R"({"schema":1,"windows":[],"windows":[]})",
      one_tab(R"({"tab_id":")" + tab + R"(","title":"\ud800","kind":"local_terminal"})"),
      one_tab(R"({"tab_id":")" + tab + "\",\"title\":\"\xc3\",\"kind\":\"local_terminal\"}"),
      one_tab(R"({"tab_id":")" + tab + R"(","title":"t","kind":"local_terminal","split":{"group":4294967296,"axis":"down"}})"),
      one_tab(R"({"tab_id":")" + tab + R"(","title":"t","kind":"local_terminal","split":{"group":1,"axis":"left"}})"),
      one_tab(R"({"tab_id":")" + tab + R"(","title":"t","kind":"local_terminal","kind":"terminal"})"),
      one_tab(R"({"tab_id":")" + tab + R"(","title":null,"kind":"local_terminal"})"),
      one_tab(R"({"tab_id":")" + tab + R"(","title":"t","kind":"files","host_id":")" + win +
              R"(","local_path":"/l","remote_path":[104,111,109,101]})"),
      R"({"schema":1,"windows":[{"window_id":")" + win + R"(","tabs":[],"active_tab":")" + tab + R"("}]})",
      R"({"schema":1e0,"windows":[]})",
      R"({"schema":"1","windows":[]})",
      "\xef\xbb\xbf{\"schema\":1,\"windows\":[]}",
      R"({"schema":0,"windows":[]})",
      R"({"schema":1,"windows":[]}{})",
      "null",
  };
  for (const auto& text : invalid) {
    auto r = workspace::from_json(text);
    // The cut at 200 keeps the failure message readable for the text of 200000 brackets.
    ASSERT_FALSE(r) << text.substr(0, 200);
    EXPECT_EQ(r.error().kind, K::document_invalid) << text.substr(0, 200);
  }
  // windows is an object here, so the schema number has to be judged before the shape of the
  // windows.
  auto newer = workspace::from_json(R"({"schema":2,"windows":{"not":"read"}})");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), VaultError::schema_too_new(2));
  EXPECT_EQ(newer.error().display(), "vault schema 2 requires a newer reader");
  // Schema 0 is below the supported 1, yet counts as an invalid document rather than a version
  // error.
  EXPECT_EQ(workspace::from_json(R"({"schema":0})").error().display(), "the stored vault document is invalid");
}

TEST(WorkspaceDocument, ManyWindowsRoundTrip) {
  workspace::Workspace w;
  // 300 windows of 5 tabs need 1800 ids, and the test relies on make() not repeating one, since
  // shared tab ids are refused.
  for (int i = 0; i < 300; ++i) {
    auto win = RecordId::make();
    std::vector<records::WorkspaceTab> tabs;
    for (int j = 0; j < 5; ++j) tabs.push_back(local_tab(RecordId::make(), "t" + std::to_string(j)));
    // Read before tabs is moved into the window below.
    auto active = tabs[2].tab_id;
    w.windows.push_back(records::WorkspaceWindow{win, std::move(tabs), active, std::nullopt});
  }
  auto text = workspace::to_json(w);
  ASSERT_TRUE(text);
  EXPECT_EQ(*workspace::from_json(*text), w);
}

}  // namespace
}  // namespace korvane::vault
