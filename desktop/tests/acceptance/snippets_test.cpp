// Snippets as a user keeps them: made on the Snippets page with a placeholder,
// run into a live SSH tab, the placeholder filled in the fill dialog; the
// server's shell runs exactly that text (it writes a file read here).
#include <algorithm>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class Snippets : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }

  // A remote tab of a new host at its prompt.
  static bool remote_tab(Program& p, const RemoteUser& far, const std::string& host) {
    HostSteps steps{p, far};
    return steps.add_host(host, World::get().relay().port()) && steps.trust_key() && steps.give_password() &&
           p.wait_prompt(60s);
  }

  // The snippets page with a new snippet saved from typed keys; the look with
  // the saved snippet open.
  static std::optional<Look> make_snippet(Program& p, const std::string& name, const std::string& command,
                                          const std::string& question = {}) {
    auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
    if (!shown) return std::nullopt;
    p.click(*shown, "nav-snippets");
    auto page = p.wait(
        [](const Look& l) {
          return l.shown("snippets-page") && l.shown("snippets-empty") && l.focused("editor-first-input");
        },
        "the snippets page loaded, its name field focused");
    if (!page) return std::nullopt;
    p.type(name);
    p.click(*page, "snippet-command");
    p.type(command);
    auto typed = p.wait([](const Look& l) { return l.shown("snippet-placeholder-0"); }, "its placeholder row");
    if (!typed) return std::nullopt;
    if (!question.empty()) {
      // Typed whole into the row's field: the rows stay while their texts change.
      p.click(*typed, "snippet-placeholder-question-0");
      p.type(question);
      typed = p.wait([&](const Look& l) { return l.text("snippet-placeholder-question-0") == question; }, "the question typed");
      if (!typed) return std::nullopt;
    }
    p.click(*typed, "save-snippet");
    return p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); },
                  "the saved snippet in the list, open");
  }
};

TEST_F(Snippets, APlaceholderFilledInRunsInTheSshTab) {
  RemoteUser far;
  Program p(World::get(), "snippet-run");
  ASSERT_TRUE(remote_tab(p, far, "far-snip")) << p.report();
  const auto out = far.file("snippet.out");
  auto saved = make_snippet(p, "mark", "echo {{word}} > " + out.string(), "Which word?");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_NE(saved->text("snippet-row-0").find("mark"), std::string::npos) << saved->text("snippet-row-0");

  // "Run in" goes to the tab the page was opened from.
  const auto* target = saved->find("snippet-target");
  ASSERT_TRUE(target && target->visible && target->enabled) << p.report();
  EXPECT_NE(target->text.find("far-snip"), std::string::npos) << target->text;
  p.click(*target);
  auto fill = p.wait([](const Look& l) { return l.shown("snippet-fill") && l.focused("snippet-fill-input-0"); },
                     "the fill dialog with its field focused");
  ASSERT_TRUE(fill) << p.report();
  EXPECT_EQ(fill->text("snippet-fill-label-0"), "Which word?");
  p.type("hello-snippet\n");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(read_when_ends_with(out, "\n"), "hello-snippet\n");
  // Typed once, as one line: the shell got the command and its Enter.
  const auto received = far.received();
  EXPECT_NE(received.find("echo hello-snippet > " + out.string() + "\r"), std::string::npos) << received;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A snippet of two lines asks first, showing the lines: Cancel sends nothing;
// Send gives them to the server's shell as they stand (the lines go as
// restricted text, let through by that answer alone).
TEST_F(Snippets, SeveralLinesAreShownAndSentOnlyOnceTheUserSaysSo) {
  RemoteUser far;
  Program p(World::get(), "snippet-lines");
  ASSERT_TRUE(remote_tab(p, far, "far-lines")) << p.report();
  const auto out = far.file("lines.out");
  auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
  ASSERT_TRUE(shown) << p.report();
  p.click(*shown, "nav-snippets");
  auto page = p.wait(
      [](const Look& l) { return l.shown("snippets-page") && l.shown("snippets-empty") && l.focused("editor-first-input"); },
      "the snippets page loaded, its name field focused");
  ASSERT_TRUE(page) << p.report();
  p.type("two");
  p.click(*page, "snippet-command");
  p.type("echo one > " + out.string() + "\necho two >> " + out.string());
  auto typed = p.wait([&](const Look& l) { return l.text("snippet-command").find("echo two") != std::string::npos; },
                      "both lines typed");
  ASSERT_TRUE(typed) << p.report();
  p.click(*typed, "save-snippet");
  auto saved = p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); },
                      "the saved snippet in the list, open");
  ASSERT_TRUE(saved) << p.report();

  for (const bool send : {false, true}) {
    auto now = p.wait([](const Look& l) {
      const auto* t = l.find("snippet-target");
      return t && t->visible && t->enabled;
    }, "the run button");
    ASSERT_TRUE(now) << p.report();
    p.click(*now, "snippet-target");
    auto ask = p.wait([](const Look& l) { return l.shown("snippet-dialog-body") && l.shown("snippet-dialog-submit"); },
                      "the lines shown before they are sent");
    ASSERT_TRUE(ask) << p.report();
    EXPECT_EQ(ask->text("snippet-dialog-body"), "echo one > " + out.string() + "\necho two >> " + out.string());
    p.click(*ask, send ? "snippet-dialog-submit" : "snippet-dialog-cancel");
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("snippet-dialog-body"); }, "the question gone")) << p.report();
    if (!send) {
      // Nothing reached the server: the page is still open and no file was made.
      ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("snippets-page"); }, "the page again")) << p.report();
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(far.received().find("echo one"), std::string::npos);
      continue;
    }
    EXPECT_EQ(read_when_ends_with(out, "two\n"), "one\ntwo\n") << p.report();
  }
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The tab strip's first tab, clicked: its terminal takes the keys again.
bool back_to_tab(Program& p) {
  auto l = p.look();
  if (!l) return false;
  for (const auto* strip : l->starting("tab-strip-")) {
    p.click(*l, "tab-" + strip->name.substr(10));
    return bool(p.wait_prompt());
  }
  return false;
}

// The palette by its keys: a query that matches nothing says so, Escape closes
// it; a host's name and Enter open the host; over the host's tab a snippet's
// name and Enter run it there, its placeholder filled in the fill dialog.
TEST_F(Snippets, ThePaletteOpensAHostAndRunsASnippetInItsTab) {
  RemoteUser far;
  Program p(World::get(), "palette");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-palette", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); },
                     "the host list again"))
      << p.report();

  p.key("ctrl+shift+k");
  auto open = p.wait([](const Look& l) { return l.focused("palette-search") && l.shown("palette-list"); }, "the palette");
  ASSERT_TRUE(open) << p.report();
  p.type("nothing-like-this");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("palette-empty"); }, "No matches")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-search-dialog"); }, "the palette closed")) << p.report();

  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette again")) << p.report();
  p.type("far-pal");
  auto found = p.wait(
      [](const Look& l) {
        const auto* first = l.find("palette-entry-1");
        return first && first->text.find("far-palette") != std::string::npos;
      },
      "the host as the first match");
  ASSERT_TRUE(found) << p.report();
  p.key("Return");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  const auto out = far.file("palette.out");
  ASSERT_TRUE(make_snippet(p, "palette-greet", "echo {{word}} from palette > " + out.string())) << p.report();
  ASSERT_TRUE(back_to_tab(p)) << p.report();
  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette over the tab")) << p.report();
  p.type("palette-gr");
  ASSERT_TRUE(p.wait(
      [](const Look& l) {
        const auto* first = l.find("palette-entry-1");
        return first && first->text == "palette-greet";
      },
      "the snippet as the first match"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("snippet-fill-input-0"); }, "the fill dialog")) << p.report();
  p.type("hi\n");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  EXPECT_EQ(read_when_ends_with(out, "\n"), "hi from palette\n");
  p.screenshot("palette-run");
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A snippet set to run on a host's connection: saved with the host chosen,
// then the host is opened; the server's shell runs it without being asked.
TEST_F(Snippets, AStartupSnippetRunsWhenItsHostConnects) {
  RemoteUser far;
  Program p(World::get(), "snippet-startup");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-start", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); }, "the host list"))
      << p.report();
  const auto out = far.file("startup.out");
  auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
  ASSERT_TRUE(shown) << p.report();
  p.click(*shown, "nav-snippets");
  auto page = p.wait([](const Look& l) { return l.shown("snippets-empty") && l.focused("editor-first-input"); }, "the page");
  ASSERT_TRUE(page) << p.report();
  p.type("on-connect");
  p.click(*page, "snippet-command");
  p.type("echo started-$((6*7)) > " + out.string());
  p.click(*page, "snippet-auto-run");
  auto hosts = p.wait([](const Look& l) { return l.shown("snippet-startup-host-0"); }, "the hosts to choose");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "snippet-startup-host-0");
  p.click(*hosts, "save-snippet");
  auto saved = p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); }, "saved");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_TRUE(saved->find("snippet-startup-host-0") && saved->find("snippet-startup-host-0")->visible);

  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) << p.report();
  p.type("far-start");
  ASSERT_TRUE(p.wait(
      [](const Look& l) {
        const auto* first = l.find("palette-entry-1");
        return first && first->text.find("far-start") != std::string::npos;
      },
      "the host"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  EXPECT_EQ(read_when_ends_with(out, "\n"), "started-42\n");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A saved host with a start-up snippet `name` running `command` (its
// placeholder row awaited when it has one), connected from the palette and
// its key trusted and password given: whether all of that went through.
bool connect_with_startup(Program& p, HostSteps& steps, const std::string& host, const std::string& name,
                          const std::string& command) {
  if (!steps.add_host(host, World::get().relay().port(), false)) return false;
  if (!p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); }, "the host list"))
    return false;
  auto shown = p.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets");
  if (!shown) return false;
  p.click(*shown, "nav-snippets");
  auto page = p.wait([](const Look& l) { return l.shown("snippets-empty") && l.focused("editor-first-input"); }, "the page");
  if (!page) return false;
  p.type(name);
  p.click(*page, "snippet-command");
  p.type(command);
  // The placeholder's row moves the switch down: it is clicked where it is then.
  auto row = command.find("{{") == std::string::npos
                 ? page
                 : p.wait([](const Look& l) { return l.shown("snippet-placeholder-0"); }, "the placeholder's row");
  if (!row) return false;
  p.click(*row, "snippet-auto-run");
  auto hosts = p.wait([](const Look& l) { return l.shown("snippet-startup-host-0"); }, "the hosts to choose");
  if (!hosts) return false;
  p.click(*hosts, "snippet-startup-host-0");
  p.click(*hosts, "save-snippet");
  if (!p.wait([](const Look& l) { return l.shown("snippet-row-0") && l.shown("delete-snippet"); }, "saved"))
    return false;

  p.key("ctrl+shift+k");
  if (!p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) return false;
  p.type(host);
  if (!p.wait(
          [&](const Look& l) {
            const auto* first = l.find("palette-entry-1");
            return first && first->text.find(host) != std::string::npos;
          },
          "the host"))
    return false;
  p.key("Return");
  return steps.trust_key() && steps.give_password();
}

// A start-up snippet whose placeholder is left empty in its dialog: the run is
// skipped with a notice that names the value, and the server's shell receives
// nothing of it (what it does receive is typed afterwards).
// A saved host with a start-up snippet "needs-dir" ("cd {{dir}} && pwd > out"),
// connected from the palette, its dialog answered with an empty value: the
// look with the skipped notice, or nothing.
std::optional<Look> skipped_startup(Program& p, HostSteps& steps, const std::string& host, const fs::path& out) {
  if (!connect_with_startup(p, steps, host, "needs-dir", "cd {{dir}} && pwd > " + out.string())) return std::nullopt;
  auto fill = p.wait(
      [](const Look& l) {
        return l.shown("snippet-fill") && l.focused("snippet-fill-input-0") && l.text("snippet-fill-label-0") == "dir";
      },
      "the start-up snippet's dialog asking for dir");
  if (!fill) return std::nullopt;
  p.key("Return");
  return p.wait(
      [](const Look& l) {
        return !l.shown("snippet-fill") &&
               l.text("workspace-notice-text") == "The startup snippet needs-dir was skipped: no value for dir.";
      },
      "the skipped notice");
}

TEST_F(Snippets, AStartupSnippetWithoutItsValueIsSkippedAndSaysWhich) {
  RemoteUser far;
  Program p(World::get(), "snippet-skip");
  HostSteps steps{p, far};
  const auto out = far.file("skip.out");
  auto skipped = skipped_startup(p, steps, "far-skip", out);
  ASSERT_TRUE(skipped) << p.report();
  ASSERT_TRUE(back_to_tab(p)) << p.report();
  const auto marker = far.file("skip.marker");
  p.type("echo typed-$((2+3)) > " + marker.string() + "\n");
  EXPECT_EQ(read_when_ends_with(marker, "\n"), "typed-5\n");
  EXPECT_FALSE(fs::exists(out));
  const auto received = far.received();
  EXPECT_EQ(received.find("pwd >"), std::string::npos) << received;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The skipped notice's Fill in asks again; the value typed then runs the
// snippet at once in the ready session, and the server's shell ran exactly it.
TEST_F(Snippets, ASkippedStartupSnippetIsFilledInFromItsNotice) {
  RemoteUser far;
  Program p(World::get(), "snippet-refill");
  HostSteps steps{p, far};
  const auto out = far.file("refill.out");
  auto skipped = skipped_startup(p, steps, "far-refill", out);
  ASSERT_TRUE(skipped) << p.report();
  const auto* fill_in = skipped->find("workspace-notice-action");
  ASSERT_TRUE(fill_in && fill_in->visible) << p.report();
  EXPECT_EQ(fill_in->text, "Fill in");
  p.click(*fill_in);
  auto fill = p.wait([](const Look& l) { return l.shown("snippet-fill") && l.focused("snippet-fill-input-0"); },
                     "the fill dialog again");
  ASSERT_TRUE(fill) << p.report();
  EXPECT_FALSE(fill->shown("workspace-notice-action"));  // the notice went with its button
  const auto dir = out.parent_path();
  p.type(dir.string() + "\n");
  EXPECT_EQ(read_when_ends_with(out, "\n"), dir.string() + "\n");
  const auto received = far.received();
  EXPECT_NE(received.find("cd " + dir.string() + " && pwd > " + out.string() + "\r"), std::string::npos) << received;
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A start-up snippet runs once per connection: a split of the host's tab is a
// further shell on the same connection, which opens without asking for the
// snippet's value again or typing it, and the log says why (without the
// snippet's text or value). The far side: one run, from the first shell.
TEST_F(Snippets, ASplitOfAConnectedHostOpensWithoutItsStartupSnippetAndTheLogSaysWhy) {
  RemoteUser far;
  Program p(World::get(), "snippet-split");
  HostSteps steps{p, far};
  const auto out = far.file("startup.out");
  ASSERT_TRUE(connect_with_startup(p, steps, "far-split", "mark-shell", "echo {{word}}-$$ >> " + out.string()))
      << p.report();
  auto fill = p.wait([](const Look& l) { return l.shown("snippet-fill") && l.focused("snippet-fill-input-0"); },
                     "the start-up snippet's dialog");
  ASSERT_TRUE(fill) << p.report();
  p.type("secretword");
  p.key("Return");
  const auto first = read_when_ends_with(out, "\n");
  ASSERT_TRUE(first.starts_with("secretword-")) << first;
  auto tab = p.wait_prompt(60s);
  ASSERT_TRUE(tab) << p.report();

  p.click(*tab, "split-right");
  auto split = p.wait(
      [](const Look& l) {
        int prompts = 0;
        for (const auto* t : l.all("terminal")) prompts += t->visible && t->text.find("kv$") != std::string::npos;
        return l.shown("split-view") && prompts == 2 && !l.shown("snippet-fill");
      },
      "the split with both shells at their prompts", 60s);
  ASSERT_TRUE(split) << p.report();
  // The new shell on the right takes the keys; they go to it, not to a fill
  // dialog that came up meanwhile.
  std::vector<const Item*> members = split->starting("split-member-");
  ASSERT_EQ(members.size(), 2u) << p.report();
  std::sort(members.begin(), members.end(), [](const Item* a, const Item* b) { return a->x < b->x; });
  const auto* right = split->find("terminal", members[1]->name);
  ASSERT_TRUE(right) << p.report();
  p.click(*right);
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.focused("terminal", members[1]->name); }, "the right shell focused"))
      << p.report();
  const auto typed = far.file("split.out");
  p.type("echo $$ > " + typed.string() + "\n");
  const auto second = read_when_ends_with(typed, "\n");
  ASSERT_FALSE(second.empty()) << p.report();
  EXPECT_NE("secretword-" + second, first) << "the keys reached the first shell, not a second one";
  auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->shown("snippet-fill"));
  EXPECT_EQ(ts::read_file(out), first) << "the start-up snippet ran again";

  const auto log = p.log();
  const std::string line = "a further shell on a connection opened without the host's start-up snippet";
  const auto at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said more than once: " << log;
  EXPECT_EQ(log.find("secretword"), std::string::npos) << "the snippet's value in the log";
  EXPECT_EQ(log.find("{{word}}"), std::string::npos) << "the snippet's text in the log";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// One snippet on two saved hosts at once: both chosen in its dialog, the
// value asked once, each host signed in as it connects; each server's shell
// ran it with that host's name, and one report lists both hosts.
TEST_F(Snippets, ASnippetRunsOnTwoHostsAtOnceAndOneReportListsThem) {
  RemoteUser far;
  Program p(World::get(), "snippet-hosts");
  HostSteps steps{p, far};
  for (const char* name : {"far-multi-a", "far-multi-b"}) {
    ASSERT_TRUE(steps.add_host(name, World::get().relay().port(), false)) << p.report();
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); },
                       "the host list again"))
        << p.report();
  }
  const auto out = far.file("multi.out");
  auto saved = make_snippet(p, "multi", "echo {{word}}-{{host.name}} >> " + out.string());
  ASSERT_TRUE(saved) << p.report();
  p.click(*saved, "snippet-run-hosts");
  auto pick = p.wait([](const Look& l) { return l.shown("snippet-hosts") && l.shown("snippet-host-1"); }, "the hosts");
  ASSERT_TRUE(pick) << p.report();
  EXPECT_EQ(pick->text("snippet-host-0").find("far-multi-a") != std::string::npos ||
                pick->text("snippet-host-1").find("far-multi-a") != std::string::npos,
            true);
  p.click(*pick, "snippet-host-0");
  p.click(*pick, "snippet-host-1");
  auto both = p.wait(
      [](const Look& l) {
        return l.text("snippet-host-0").find("\u2713") != std::string::npos &&
               l.text("snippet-host-1").find("\u2713") != std::string::npos;
      },
      "both hosts chosen");
  ASSERT_TRUE(both) << p.report();
  p.click(*both, "snippet-dialog-submit");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("snippet-fill-input-0"); }, "the value asked once")) << p.report();
  p.type("hi\n");

  // Each connection's questions (the hosts connect one after the other), until the report.
  auto is_report = [](const Look& l) {
    return l.shown("snippet-dialog") && !l.shown("snippet-hosts") && !l.shown("snippet-fill") &&
           l.text("snippet-dialog-body").find(": ") != std::string::npos;
  };
  std::optional<Look> report;
  for (int answered = 0; answered < 12 && !report; ++answered) {
    auto l = p.wait(
        [&](const Look& l) {
          return is_report(l) || (l.shown("prompt-dialog") && (l.focused("credential") || l.shown("dialog-button-2")));
        },
        "a sign-in question or the report", 60s);
    ASSERT_TRUE(l) << p.report();
    if (is_report(*l)) {
      report = l;
      break;
    }
    // Both hosts ask the same questions: an answer is given to whichever shows.
    if (l->focused("credential")) {
      p.type(far.password() + "\n");
      (void)p.wait([](const Look& n) { return !n.focused("credential"); }, "the password taken", 10s);
    } else {
      p.click(*l, "dialog-button-2");
      std::this_thread::sleep_for(500ms);
    }
  }
  ASSERT_TRUE(report) << p.report();
  const auto body = report->text("snippet-dialog-body");
  EXPECT_NE(body.find("far-multi-a: sent"), std::string::npos) << body;
  EXPECT_NE(body.find("far-multi-b: sent"), std::string::npos) << body;
  std::string lines;
  for (int i = 0; i < 100 && std::count(lines.begin(), lines.end(), '\n') < 2; ++i) {
    if (i) std::this_thread::sleep_for(100ms);
    lines = fs::exists(out) ? ts::read_file(out) : std::string();
  }
  EXPECT_NE(lines.find("hi-far-multi-a\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("hi-far-multi-b\n"), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("snippet-dialog"); }, "the report dismissed")) << p.report();
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A saved snippet open in the editor: a character typed and taken back leaves
// quietly; a name changed asks before the editor goes, and Escape keeps the
// change. Delete asks, then removes the saved snippet: the list is empty, and
// after a restart too.
TEST_F(Snippets, ADeletedSnippetIsGoneAndAChangedOneAsksBeforeTheEditorIsLeft) {
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "snippet-delete", {.home = home});
    auto saved = make_snippet(p, "gone", "echo {{what}}");
    ASSERT_TRUE(saved) << p.report();

    // Typed and taken back: the same snippet, no question.
    p.click(*saved, "editor-first-input");
    p.key("End");
    p.type("x");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.text("editor-first-input") == "gonex"; }, "a letter more")) << p.report();
    p.key("BackSpace");
    auto back = p.wait([](const Look& l) { return l.text("editor-first-input") == "gone"; }, "the letter gone");
    ASSERT_TRUE(back) << p.report();
    p.click(*back, "hosts");
    auto left = p.wait([](const Look& l) { return l.shown("host-list-page") || l.shown("draft.discard"); }, "left");
    ASSERT_TRUE(left) << p.report();
    EXPECT_FALSE(left->shown("draft.discard")) << "an unchanged snippet asked about unsaved changes";

    // Changed: asked; Escape keeps the editor with the change.
    p.click(*left, "nav-snippets");
    auto page = p.wait([](const Look& l) { return l.shown("snippets-page") && l.shown("snippet-row-0"); }, "the list");
    ASSERT_TRUE(page) << p.report();
    p.click(*page, "snippet-row-0");
    auto open = p.wait([](const Look& l) { return l.text("editor-first-input") == "gone" && l.shown("delete-snippet"); },
                       "the snippet open");
    ASSERT_TRUE(open) << p.report();
    p.click(*open, "editor-first-input");
    p.key("End");
    p.type("2");
    auto changed = p.wait([](const Look& l) { return l.text("editor-first-input") == "gone2"; }, "the name changed");
    ASSERT_TRUE(changed) << p.report();
    p.click(*changed, "hosts");
    auto ask = p.wait([](const Look& l) { return l.shown("draft.discard"); }, "the draft question");
    ASSERT_TRUE(ask) << p.report();
    EXPECT_EQ(ask->text("dialog-title"), "Unsaved changes");
    p.key("Escape");
    auto kept = p.wait([](const Look& l) { return !l.shown("draft.discard") && l.shown("snippet-editor"); }, "kept");
    ASSERT_TRUE(kept) << p.report();
    EXPECT_EQ(kept->text("editor-first-input"), "gone2");

    // Delete: asked, then the saved snippet goes.
    p.click(*kept, "delete-snippet");
    auto sure = p.wait([](const Look& l) { return l.shown("snippet-dialog-submit"); }, "the delete question");
    ASSERT_TRUE(sure) << p.report();
    p.screenshot("snippet-delete-question");
    p.click(*sure, "snippet-dialog-submit");
    auto empty = p.wait([](const Look& l) { return l.shown("snippets-empty") && !l.shown("snippet-row-0"); }, "the list empty");
    ASSERT_TRUE(empty) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    EXPECT_EQ(p.quit(), 0) << p.report();
  }
  Program again(World::get(), "snippet-delete-again", {.home = home});
  auto shown = again.wait([](const Look& l) { return l.shown("nav-snippets"); }, "the sidebar's Snippets", 60s);
  ASSERT_TRUE(shown) << again.report();
  again.click(*shown, "nav-snippets");
  auto page = again.wait([](const Look& l) { return l.shown("snippets-page") && l.shown("snippets-empty"); },
                         "the snippets page, empty");
  ASSERT_TRUE(page) << again.report();
  EXPECT_FALSE(page->shown("snippet-row-0"));
}

}  // namespace
}  // namespace korvane::acceptance
