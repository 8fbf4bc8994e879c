/*
 * Pins the workspace JSON format in both directions and the rules that decide which workspaces are
 * acceptable. example() and kExample are one workspace in two forms, a value and its exact text,
 * so the golden test compares writer and reader against fixed data. The parsing tests wrap a
 * single tab in a minimal window through with_tab, while the validation test copies example() and
 * changes one thing at a time. The last test runs the load path over an in-memory store, where an
 * absent file, a bad file and a failing store must give different results.
 */
#include <map>

#include "vault/records/tests/helpers.h"
#include "vault/records/text_records.h"

namespace korvane::vault {
namespace {

using test_access::Id;
using test_access::kId1;
using test_access::kId2;
using test_access::kId3;
using records::workspace::read_workspace_text;

// Compared byte for byte with the writer's output, so key order and spacing count. The terminal
// tab shows an unset cwd and mux_binding written as null, while its unset split has no key. Byte
// strings appear as number arrays: 47,116,109,112 is "/tmp".
constexpr std::string_view kExample =
    R"({"schema":1,"windows":[{"window_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","tabs":[{"tab_id":"0190a1b2-c3d5-7a00-9b11-223344556677","title":"web-1","cwd":null,"kind":"terminal","host_id":"018f2e3d-4c5b-7a69-b877-665544332211","mux_binding":null},{"tab_id":"0190a1b2-c3d6-7b00-a111-223344556688","title":"web-1 files","cwd":[47,116,109,112],"kind":"files","host_id":"018f2e3d-4c5b-7a69-b877-665544332211","local_path":"/srv/www","remote_path":[47,118,97,114],"split":{"group":1,"axis":"right"}}],"active_tab":"0190a1b2-c3d5-7a00-9b11-223344556677","dock_layout":null}]})";

const VaultError kInvalid = VaultError::of(VaultError::Kind::document_invalid);

// Must stay equal to kExample field by field: kId1 is the window, kId2 the terminal tab and also
// the active one, and kId3 the host both tabs share.
std::vector<records::WorkspaceWindow> example() {
  records::WorkspaceTab term{Id(kId2), "web-1", std::nullopt, records::TerminalTab{Id(kId3), std::nullopt}, std::nullopt};
  records::WorkspaceTab files{Id("0190a1b2-c3d6-7b00-a111-223344556688"), "web-1 files", Bytes{'/', 't', 'm', 'p'},
                     records::FilesTab{Id(kId3), "/srv/www", Bytes{'/', 'v', 'a', 'r'}}, records::TabSplit{1, records::SplitAxis::right}};
  return {records::WorkspaceWindow{Id(kId1), {term, files}, Id(kId2), std::nullopt}};
}

TEST(Workspace, GoldenTextBothWays) {
  auto text = records::workspace::to_json(example());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kExample);
  auto back = read_workspace_text(kExample);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, example());
}

// A tab of the example with some of its keys replaced.
std::string with_tab(std::string_view tab) {
  // The suffix closes the tab list, the window, the window list and the top object in that order.
  // active_tab and dock_layout are left out, which works because a window may omit both.
  return std::string(R"({"schema":1,"windows":[{"window_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","tabs":[)") +
         std::string(tab) + "]}]}";
}

TEST(Workspace, SchemaAndBody) {
  // The version is judged before the windows are looked at: a string in "windows" would otherwise
  // make this document_invalid instead of schema_too_new.
  EXPECT_EQ(read_workspace_text(R"({"schema":2,"windows":"ignored"})").error(), VaultError::schema_too_new(2));
  // The largest 32-bit value still counts as a schema number, and no "windows" key is needed to
  // report it.
  EXPECT_EQ(read_workspace_text(R"({"schema":4294967295})").error(), VaultError::schema_too_new(4294967295u));
  // Covers schema 0, either key absent, text after the document, a negative or fractional version,
  // no text, a top-level array and a repeated key.
  for (const char* bad : {R"({"schema":0,"windows":[]})", R"({"windows":[]})", R"({"schema":1})",
                          R"({"schema":1,"windows":[]} x)", R"({"schema":-1,"windows":[]})", R"({"schema":1.0,"windows":[]})",
                          "", "[]", R"({"schema":1,"windows":[],"schema":1})"})
    EXPECT_EQ(read_workspace_text(bad).error(), kInvalid) << bad;
  // White space, key order and an unknown key such as "x" do not matter to the reader.
  auto empty = read_workspace_text("\n { \"windows\" : [ ] , \"schema\" : 1 , \"x\" : {} }\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*records::workspace::to_json({}), R"({"schema":1,"windows":[]})");
}

TEST(Workspace, TabKindsAndKeyOrder) {
  // Here the files keys come both before and after "kind", so the reader cannot interpret them as
  // it meets them. The kind is given as index 1, which means "files".
  auto files = read_workspace_text(with_tab(
      R"({"host_id":")" + std::string(kId3) +
      R"(","split":{"axis":"down","group":7},"kind":1,"remote_path":[47],"tab_id":")" + std::string(kId2) +
      R"(","local_path":"/l","title":"t"})"));
  ASSERT_TRUE(files);
  const auto& tab = (*files)[0].tabs[0];
  EXPECT_EQ(tab.content, (records::TabContent{records::FilesTab{Id(kId3), "/l", Bytes{'/'}}}));
  EXPECT_EQ(tab.split, (records::TabSplit{7, records::SplitAxis::down}));

  // A local terminal has no fields of its own, so the unusable host_id is ignored rather than
  // refused, and a null split equals an absent one. Writing the value back drops both keys.
  auto local = read_workspace_text(with_tab(R"({"tab_id":")" + std::string(kId2) +
                                            R"(","title":"sh","kind":"local_terminal","host_id":"junk","split":null})"));
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)[0].tabs[0].content, records::TabContent{records::LocalTerminalTab{}});
  auto written = records::workspace::to_json(*local);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("host_id"), std::string::npos);
  EXPECT_EQ(written->find("split"), std::string::npos);

  // A window may also be an array of its values in field order: id, tabs, active_tab, dock_layout.
  // A tab may not, as the array among the refused tabs below shows.
  auto positional = read_workspace_text(R"({"schema":1,"windows":[[")" + std::string(kId1) + R"(",[],null,"dock"]]})");
  ASSERT_TRUE(positional);
  EXPECT_EQ((*positional)[0].dock_layout, "dock");

  // The split axis as a unit name: the bare name, or a one-member object with null.
  auto split_tab = [&](std::string_view axis) {
    // The axis is pasted in as raw JSON, so callers supply their own quotes or braces.
    return with_tab(R"({"tab_id":")" + std::string(kId2) + R"(","title":"t","kind":"local_terminal","split":{"group":1,"axis":)" +
                    std::string(axis) + "}}");
  };
  for (const char* axis : {R"("right")", R"({"right":null})"}) {
    auto read = read_workspace_text(split_tab(axis));
    ASSERT_TRUE(read) << axis;
    EXPECT_EQ((*read)[0].tabs[0].split, (records::TabSplit{1, records::SplitAxis::right})) << axis;
  }
  // Names are case-sensitive, and the object form takes exactly one member whose value is null.
  for (const char* axis : {R"({"right":1})", "{}", R"({"right":null,"down":null})", "5", R"("left")", R"("Right")"})
    EXPECT_EQ(read_workspace_text(split_tab(axis)).error(), kInvalid) << axis;

  const std::string id = std::string(kId2);
  // Index 3 is one past the last kind, and 256 is one past the largest byte. The "terminal" entry
  // fails because that kind requires a host_id.
  for (const std::string& bad : {
           R"({"tab_id":")" + id + R"(","title":"t","kind":3})",
           R"({"tab_id":")" + id + R"(","title":"t","kind":"browser"})",
           R"({"tab_id":")" + id + R"(","title":"t"})",
           R"({"tab_id":")" + id + R"(","kind":"local_terminal"})",
           R"({"tab_id":")" + id + R"(","title":"t","kind":"terminal"})",
           std::string(R"({"tab_id":"nope","title":"t","kind":"local_terminal"})"),
           R"([")" + id + R"(","t",null,"local_terminal"])",
           R"({"tab_id":")" + id + R"(","title":"t","kind":"local_terminal","cwd":[256]})",
       })
    EXPECT_EQ(read_workspace_text(with_tab(bad)).error(), kInvalid) << bad;
}

TEST(Workspace, Validation) {
  auto base = example();
  // The unchanged example has to pass first, otherwise the refusals below would prove nothing
  // about the single change each one makes.
  EXPECT_TRUE(records::workspace::validate(base));
  auto files = [&](Bytes remote) {
    auto w = base;
    std::get<records::FilesTab>(w[0].tabs[1].content).remote_path = std::move(remote);
    return w;
  };
  // 4096 bytes is the longest remote path allowed. The leading slash is set so that only the
  // length differs between the accepted path and the 4097-byte one.
  Bytes long_path(4096, 'a');
  long_path[0] = '/';
  EXPECT_TRUE(records::workspace::validate(files(long_path)));
  long_path.push_back('a');
  EXPECT_FALSE(records::workspace::validate(files(long_path)));
  EXPECT_FALSE(records::workspace::validate(files({})));
  EXPECT_FALSE(records::workspace::validate(files({'v', 'a', 'r'})));
  EXPECT_FALSE(records::workspace::validate(files({'/', 0})));

  auto w = base;
  // An absent mux_binding is fine but an empty one is not. Writing such a workspace reports
  // invalid("workspace"), not the document_invalid used for reading.
  std::get<records::TerminalTab>(w[0].tabs[0].content).mux_binding = "";
  EXPECT_FALSE(records::workspace::validate(w));
  EXPECT_EQ(records::workspace::to_json(w).error(), VaultError::invalid("workspace"));
  std::get<records::TerminalTab>(w[0].tabs[0].content).mux_binding = "tmux:main";
  EXPECT_TRUE(records::workspace::validate(w));

  w = base;
  w[0].tabs[0].cwd = Bytes{'/', 0};
  EXPECT_FALSE(records::workspace::validate(w));
  // An empty cwd is accepted, unlike an empty remote_path; only a zero byte makes a cwd invalid.
  w[0].tabs[0].cwd = Bytes{};
  EXPECT_TRUE(records::workspace::validate(w));

  w = base;
  w.push_back(records::WorkspaceWindow{Id("0190a1b2-c3d7-7b00-a111-223344556688"), {}, std::nullopt, std::nullopt});
  EXPECT_TRUE(records::workspace::validate(w));
  w[1].active_tab = Id(kId2);  // a tab of the other window
  EXPECT_FALSE(records::workspace::validate(w));
  // The foreign active tab is cleared first, so that the repeated tab id is the only reason left
  // for a refusal.
  w[1].active_tab.reset();
  w[1].tabs.push_back(base[0].tabs[0]);  // same tab id in two windows
  EXPECT_FALSE(records::workspace::validate(w));
  w = base;
  w.push_back(base[0]);
  // Without its tabs and active tab, the copied window repeats nothing but the window id, so that
  // rule is tested alone.
  w[1].tabs.clear();
  w[1].active_tab.reset();
  EXPECT_FALSE(records::workspace::validate(w));  // same window id

  w = base;
  std::get<records::FilesTab>(w[0].tabs[1].content).local_path = "";
  EXPECT_FALSE(records::workspace::validate(w));
}

// In-memory store for the load test. A set failure wins over any stored file, and an unknown name
// yields an empty optional, which is a success and not an error.
class Store : public records::LocalFileReader {
public:
  std::map<std::string, Bytes> files;
  std::optional<VaultError> failure;
  Expected<std::optional<Bytes>, VaultError> read(std::string_view name) override {
    if (failure) return std::unexpected(*failure);
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>{it->second};
  }
};

TEST(Workspace, LoadFromTheStore) {
  Store store;
  auto none = records::workspace::load_workspace_file(store);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  store.files["workspace.json"] = Bytes(kExample.begin(), kExample.end());
  EXPECT_EQ(*records::workspace::load_workspace_file(store), example());
  store.files["workspace.json"] = Bytes{'{'};
  EXPECT_EQ(records::workspace::load_workspace_file(store).error(), kInvalid);
  // The broken file is still stored here, so getting the store's own error back shows that the
  // content was not consulted.
  store.failure = VaultError::of(VaultError::Kind::authentication_failed);
  EXPECT_EQ(records::workspace::load_workspace_file(store).error(), *store.failure);
}

}  // namespace
}  // namespace korvane::vault
