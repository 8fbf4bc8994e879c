// Text boxes that take pasted text, as a user pastes into them: a paste past
// the box's bound is refused with a line and leaves the window responsive; one
// within it lands, the box stays bounded and its buttons stay in reach.
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"

namespace korvane::acceptance {
namespace {

// Both tests put their text on the clipboard through xclip, so a machine without it is ruled out
// here along with one that lacks the shared World.
class PasteLimitJourney : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::run({"sh", "-c", "command -v xclip"}).status == 0, "xclip");
  }
};

// Reads the label at the start of each status line until VmRSS turns up. The kernel gives that
// value in kB, so 2048 comes back as 2097152 bytes. The result is 0 when the file cannot be opened
// or has no such line.
std::size_t rss_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  std::size_t kb = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> kb;
      return kb * 1024;
    }
    // Skips the rest of the line, so that the next read starts on a label and not on a leftover
    // value.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Keeps only the type and base64 fields of a fresh public key, so that a host name put in front
// makes a whole known_hosts line.
std::string one_key() {
  ts::TempDir dir;
  ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", (dir / "k").string()});
  std::istringstream in(ts::read_file(dir / "k.pub"));
  std::string alg, b64;
  in >> alg >> b64;
  return alg + " " + b64;
}

TEST_F(PasteLimitJourney, TheKnownHostsBoxRefusesAHugePasteAndStaysBoundedForALongOne) {
  const std::string key = one_key();
  Program p(World::get(), "paste-limit-known-hosts");
  auto editor = open_known_hosts_add(p);
  ASSERT_TRUE(editor) << p.report();
  // Taken with the editor already open, so the memory the window needs to start does not count as
  // growth.
  const auto rss_before = rss_bytes(p.pid());

  {
    // 10 MB of known_hosts lines.
    std::string huge;
    // The size is checked before each append, so the text ends at or just past 10,000,000 bytes,
    // over nine times the 1 MiB bound.
    for (int i = 0; huge.size() < 10'000'000; ++i) huge += "h" + std::to_string(i) + ".example " + key + "\n";
    ClipboardOwner owner(huge);
    p.key("ctrl+v");
    auto refused = p.wait([](const Look& l) { return l.shown("known-hosts-paste-limit"); }, "the paste refused", 15s);
    ASSERT_TRUE(refused) << p.report();
    EXPECT_EQ(refused->text("known-hosts-paste-limit"),
              "This box takes at most 1 MiB; the text on the clipboard is larger.");
    // An empty box shows the paste was refused whole, not cut to fit.
    EXPECT_EQ(refused->text("known-hosts-paste"), "");
    // 512u << 20 is 536870912 bytes, the growth allowed over the reading taken before the paste.
    EXPECT_LT(rss_bytes(p.pid()), rss_before + (512u << 20)) << "resident before " << rss_before;
    p.screenshot("huge-refused");
  }

  // 300 lines fit: they land, the box scrolls instead of growing, Continue
  // stays on screen and adds them.
  std::string lines;
  // A line is at most 97 bytes (16 for the name and space, 80 for the key, a line feed), so 300
  // stay under 30 kB.
  for (int i = 0; i < 300; ++i) lines += "long" + std::to_string(i) + ".example " + key + "\n";
  ClipboardOwner owner(lines);
  p.key("ctrl+v");
  // long299 is the last line, so finding it means the end of the paste has landed too.
  auto pasted = p.wait([](const Look& l) {
    return l.text("known-hosts-paste").find("long299.example") != std::string::npos;
  }, "the long paste in the box");
  ASSERT_TRUE(pasted) << p.report();
  EXPECT_FALSE(pasted->shown("known-hosts-paste-limit"));
  const Item* go = pasted->find("known-hosts-editor-continue");
  ASSERT_TRUE(go && go->visible);
  EXPECT_LT(go->y + go->h, pasted->wy + pasted->wh) << "Continue below the window";
  // The editor look dates from before any paste, so the difference is how far the text pushed the
  // button down: from y 400 it must stay above 570.
  EXPECT_LT(go->y - editor->find("known-hosts-editor-continue")->y, 10 * 17) << "the box grew past ten rows";
  p.screenshot("long-pasted");
  p.click(*go);
  auto ask = p.wait([](const Look& l) { return l.shown("add-host-keys"); }, "the add question");
  ASSERT_TRUE(ask) << p.report();
  // All 300 lines carry the same key under different host names, and each still counts.
  EXPECT_EQ(ask->text("security.known_hosts.add_confirm.other"), "Add 300 keys");
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(PasteLimitJourney, TheSnippetCommandRefusesMoreThanASnippetHolds) {
  Program p(World::get(), "paste-limit-snippet");
  auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets", 60s);
  ASSERT_TRUE(shown) << p.report();
  p.click(*shown, "nav-snippets");
  auto page = p.wait([](const Look& l) { return l.shown("snippets-page") && l.focused("editor-first-input"); },
                     "the snippets page");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "snippet-command");
  {
    // 70,000 bytes is 4,464 over 64 KiB (65,536). The block ends this owner before the next one
    // offers the short text.
    ClipboardOwner owner(std::string(70'000, 'x'));
    p.key("ctrl+v");
    auto refused = p.wait([](const Look& l) { return l.shown("snippet-command-limit"); }, "the paste refused");
    ASSERT_TRUE(refused) << p.report();
    EXPECT_EQ(refused->text("snippet-command-limit"),
              "This box takes at most 64 KiB; the text on the clipboard is larger.");
    EXPECT_EQ(refused->text("snippet-command"), "");
  }
  ClipboardOwner owner("echo pasted-command");
  p.key("ctrl+v");
  // The exact match rules out leftovers of the refused text, and the refusal line has to go as
  // well.
  auto pasted = p.wait([](const Look& l) {
    return l.text("snippet-command") == "echo pasted-command" && !l.shown("snippet-command-limit");
  }, "the short paste in the box");
  ASSERT_TRUE(pasted) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
