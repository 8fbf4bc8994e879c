// The export section's choices as the run gets them, the safety questions a
// run with secrets asks (answered, denied, left unanswered for 120 s, Escape),
// the outcome lines in English and German, and a late outcome after the page
// went.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/export/export_page.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::exports {
namespace {

using i18n::Language;
using namespace std::chrono_literals;

struct ExportPage : ::testing::Test {
  workspace::testing::FakeClock* clock = nullptr;
  std::unique_ptr<Workspace> ws = [this] {
    auto c = std::make_unique<workspace::testing::FakeClock>();
    clock = c.get();
    return std::make_unique<Workspace>(Language::English, std::move(c), korvane::desktop::ui::workspace_pages);
  }();
  std::vector<ExportChoice> runs;
  std::function<void(ExportOutcome)> done;
  std::unique_ptr<ExportPageModel> page;

  void SetUp() override {
    ExportCalls c;
    c.run = [this](ExportChoice choice, std::function<void(ExportOutcome)> d) {
      runs.push_back(std::move(choice));
      done = std::move(d);
    };
    page = std::make_unique<ExportPageModel>(*ws, *ws, *ws, std::move(c));
    ws->open_settings(5);
    page->opened();
  }
  QStringList lines() const { return page->question_lines(); }
};

TEST_F(ExportPage, TheChoicesReachTheRunAndTheOutcomeIsShown) {
  // Every format, public parts only, until a folder is given.
  EXPECT_TRUE(page->ssh_config() && page->known_hosts() && page->key_files() && page->json_file());
  EXPECT_FALSE(page->include_secrets());
  EXPECT_FALSE(page->can_run());
  page->choose_folder("relative/place");
  EXPECT_FALSE(page->can_run());  // only an absolute folder
  page->choose_folder("  /tmp/out ");
  EXPECT_TRUE(page->can_run());
  page->set_option("export.what.known_hosts", false);
  page->set_include_secrets(true);
  page->set_passphrase("pass phrase");
  page->run();
  // Secrets with JSON under a passphrase: one question, then the run.
  ASSERT_TRUE(page->asking());
  page->accept_question();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].destination, "/tmp/out");
  EXPECT_FALSE(runs[0].known_hosts);
  EXPECT_TRUE(runs[0].ssh_config && runs[0].key_files && runs[0].json_file && runs[0].include_secrets);
  ASSERT_TRUE(runs[0].passphrase);
  EXPECT_EQ(runs[0].passphrase->view(), "pass phrase");
  // One run at a time, under the wait layer.
  EXPECT_EQ(ws->wait_count(), 1u);
  EXPECT_FALSE(page->can_run());
  page->run();
  EXPECT_EQ(runs.size(), 1u);
  done({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_EQ(page->result_q(), "Export saved to /tmp/out/korvane-export");
  // A change of the choices clears it.
  page->set_option("export.what.known_hosts", true);
  EXPECT_TRUE(page->result_q().isEmpty());

  // Without secrets no passphrase travels, whatever the field holds.
  page->set_include_secrets(false);
  page->run();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[1].passphrase);
  EXPECT_FALSE(runs[1].include_secrets);
  done({ExportOutcome::Kind::exists, {}});
  EXPECT_EQ(page->result_q(), "An export already exists in that folder. Choose another folder.");
  // Secrets with an empty passphrase: the key files go unencrypted.
  page->set_include_secrets(true);
  page->set_passphrase("");
  page->run();
  page->accept_question();
  page->accept_question();  // the unencrypted question
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[2].include_secrets);
  EXPECT_FALSE(runs[2].passphrase);
  done({ExportOutcome::Kind::failed, {}});
  EXPECT_EQ(page->result_q(), "Export failed. Check the destination and try again.");
  // Nothing chosen: no run.
  for (const char* k : {"export.what.ssh_config", "export.what.known_hosts", "export.what.keys", "export.what.json"})
    page->set_option(k, false);
  EXPECT_FALSE(page->can_run());
  EXPECT_FALSE(page->secrets_apply());
}

TEST_F(ExportPage, GermanLinesAndALateOutcomeAfterThePageWent) {
  ws->set_language(Language::German);
  page->choose_folder("/tmp/out");
  page->run();
  done({ExportOutcome::Kind::partial, "/tmp/out/korvane-export"});
  EXPECT_EQ(page->result_q().toStdString().rfind("Export gespeichert", 0), 0u) << page->result_q().toStdString();
  EXPECT_NE(page->result_q().toStdString().find("korvane-export-report.json"), std::string::npos);
  page->run();
  auto late = done;
  page.reset();
  late({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});  // dropped, nothing touched
  SUCCEED();
}

// Which questions a run asks, from what it carries.
TEST(ExportQuestions, TheSecretsOfTheChosenFormatsAndThenTheMissingPassphrase) {
  using K = ConfirmKind;
  auto pass = std::make_shared<const SecretString>("pw");
  struct Case {
    const char* name;
    bool secrets, keys, json, with_pass;
    std::vector<K> asked;
  };
  const Case cases[] = {
      {"no secrets", false, true, true, false, {}},
      {"json and keys under a passphrase", true, true, true, true, {K::json_secrets}},
      {"json unencrypted", true, false, true, false, {K::json_secrets, K::unencrypted}},
      {"keys unencrypted", true, true, false, false, {K::key_files, K::unencrypted}},
      {"keys under a passphrase", true, true, false, true, {K::key_files}},
      {"secrets but only ssh_config and known_hosts", true, false, false, false, {}},
  };
  for (const auto& c : cases) {
    ExportChoice ch;
    ch.include_secrets = c.secrets, ch.key_files = c.keys, ch.json_file = c.json;
    if (c.with_pass) ch.passphrase = pass;
    EXPECT_EQ(questions_for(ch), c.asked) << c.name;
  }
  EXPECT_EQ(confirm_lines(K::key_files).size(), 2u);
  EXPECT_EQ(confirm_lines(K::json_secrets).size(), 5u);
  EXPECT_TRUE(confirm_lines(K::unencrypted).empty());
}

TEST_F(ExportPage, AQuestionIsAnsweredDeniedOrLeftUnansweredForItsTwoMinutes) {
  page->choose_folder("/tmp/out");
  page->set_option("export.what.json", false);
  page->set_include_secrets(true);
  // Accepted twice: the key files' question, then the unencrypted one.
  page->run();
  ASSERT_TRUE(page->asking());
  EXPECT_EQ(page->question_title(), "Include the following secrets in this export?");
  EXPECT_EQ(lines(), (QStringList{"export.confirm.software_keys", "export.confirm.handles"}));
  EXPECT_EQ(page->question_path(), "/tmp/out/korvane-export");
  // The wait stands behind the question and does not cover it.
  EXPECT_EQ(ws->wait_count(), 1u);
  EXPECT_FALSE(ws->wait_applies());
  clock->advance(100s);
  page->accept_question();
  ASSERT_TRUE(page->asking());
  EXPECT_EQ(page->question_title(), "Export private key material without a passphrase?");
  EXPECT_TRUE(lines().isEmpty());
  // Each question has its own two minutes.
  clock->advance(119s);
  ASSERT_TRUE(page->asking());
  EXPECT_TRUE(runs.empty());
  page->accept_question();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].include_secrets);
  EXPECT_FALSE(runs[0].passphrase);
  EXPECT_TRUE(ws->wait_applies());
  done({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});
  EXPECT_EQ(ws->wait_count(), 0u);

  // Denied: nothing runs and no outcome is shown; the choices stay.
  page->run();
  page->deny_question();
  EXPECT_FALSE(page->asking());
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_TRUE(page->result_q().isEmpty());
  EXPECT_TRUE(page->include_secrets() && page->can_run());

  // Unanswered for 120 s: cancelled as a no; a late answer does nothing.
  page->run();
  clock->advance(119s);
  EXPECT_TRUE(page->asking());
  clock->advance(1s);
  EXPECT_FALSE(page->asking());
  EXPECT_EQ(ws->wait_count(), 0u);
  page->accept_question();
  EXPECT_EQ(runs.size(), 1u);
  clock->advance(300s);
  EXPECT_EQ(runs.size(), 1u);

  // Escape through the window's keys, though a wait is counted: a no, and
  // the settings stay; a second Escape leaves them.
  ws->hooks().settings_escape = [this](Workspace&) { return page->escape(); };
  page->run();
  ASSERT_TRUE(page->asking());
  EXPECT_TRUE(ws->handle_dialog_key("escape"));
  EXPECT_FALSE(page->asking());
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_EQ(ws->settings_section(), 5);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_TRUE(ws->handle_dialog_key("escape"));
  EXPECT_NE(ws->settings_section(), 5);
}

TEST_F(ExportPage, ThePassphraseGoesWithTheRunAndLeavingDropsAWaitingQuestion) {
  page->choose_folder("/tmp/out");
  page->set_include_secrets(true);
  page->set_passphrase("kept secret");
  int taken = 0;
  QObject::connect(page.get(), &ExportPageModel::passphraseTaken, [&] { ++taken; });
  // Public parts only wipes a typed passphrase.
  page->set_include_secrets(false);
  EXPECT_EQ(taken, 1);
  page->set_include_secrets(true);
  page->run();
  page->accept_question();
  page->accept_question();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].passphrase);  // nothing came back with the second choice
  done({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});

  // The run takes the passphrase out of the field: the next run has none.
  page->set_passphrase("kept secret");
  page->run();
  EXPECT_EQ(taken, 2);
  page->accept_question();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs[1].passphrase);
  EXPECT_EQ(runs[1].passphrase->view(), "kept secret");
  done({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});
  page->run();
  EXPECT_EQ(lines().size(), 5);  // JSON's list first
  page->accept_question();
  EXPECT_TRUE(page->asking());  // and now the unencrypted question
  // The page goes while asking: the run is cancelled, nothing is written.
  page->left();
  EXPECT_FALSE(page->asking());
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_EQ(runs.size(), 2u);
  // A fresh page has the defaults again.
  page->opened();
  EXPECT_FALSE(page->include_secrets());
  EXPECT_TRUE(page->destination_q().isEmpty());
  // An outcome after the page went ends the wait and shows nothing.
  page->choose_folder("/tmp/out");
  page->run();
  ASSERT_EQ(runs.size(), 3u);
  page->left();
  done({ExportOutcome::Kind::complete, "/tmp/out/korvane-export"});
  EXPECT_EQ(ws->wait_count(), 0u);
  page->opened();
  EXPECT_TRUE(page->result_q().isEmpty());
}

TEST_F(ExportPage, TheFolderChooserSetsTheFolderOrSaysItCouldNot) {
  page->folder_choice_failed();
  EXPECT_EQ(page->result_q(), "Could not open the folder chooser.");
  page->folder_chosen(QUrl::fromLocalFile("/tmp/chosen place"));
  EXPECT_EQ(page->destination_q(), "/tmp/chosen place");
  EXPECT_TRUE(page->result_q().isEmpty());
  EXPECT_TRUE(page->can_run());
  // Not a local folder: nothing changes.
  page->folder_chosen(QUrl("https://example.com/x"));
  EXPECT_EQ(page->destination_q(), "/tmp/chosen place");
  ws->set_language(Language::German);
  page->folder_choice_failed();
  EXPECT_EQ(page->result_q(), "Die Ordnerauswahl konnte nicht geöffnet werden.");
}

}  // namespace
}  // namespace korvane::desktop::workspace::exports

namespace korvane::desktop::workspace::exports {
namespace {

TEST(ExportPreviewTree, TheChosenFilesWithTheKeyFilesUnderKeys) {
  ExportPreview p;
  for (int i = 0; i < 25; ++i) p.key_file_names.push_back("keys/id" + std::to_string(i) + ".pub");
  p.secret_key_file_names = {"keys/id0", "keys/evil\u202e"};
  auto choice = [](bool ssh, bool known, bool keys, bool json, bool secrets) {
    ExportChoice c;
    c.ssh_config = ssh, c.known_hosts = known, c.key_files = keys, c.json_file = json, c.include_secrets = secrets;
    return c;
  };
  struct Case {
    std::string what;
    ExportChoice c;
    bool loaded;
    std::string tree;
  } cases[] = {
      {"nothing chosen", choice(false, false, false, false, false), true, "korvane-export/"},
      {"JSON and known_hosts", choice(false, true, false, true, false), true,
       "korvane-export/\n├── korvane-export.json\n└── known_hosts"},
      {"everything, not yet counted", choice(true, true, true, true, false), false,
       "korvane-export/\n├── korvane-export.json\n├── ssh_config\n├── known_hosts\n└── keys/"},
      {"key files and secrets, counted", choice(false, false, true, false, true), true, [] {
         std::string t = "korvane-export/\n└── keys/";
         for (int i = 0; i < 10; ++i) t += "\n    ├── id" + std::to_string(i) + ".pub";
         return t + "\n    ├── id0\n    └── evil\\u{202e}";
       }()},
      {"key files without secrets", choice(true, false, true, false, false), true, [] {
         std::string t = "korvane-export/\n├── ssh_config\n└── keys/";
         for (int i = 0; i < 10; ++i) t += std::string("\n    ") + (i == 9 ? "└── " : "├── ") + "id" + std::to_string(i) + ".pub";
         return t;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(preview_tree(c.c, c.loaded ? std::optional(p) : std::nullopt), c.tree);
  }
  EXPECT_EQ(preview_counts(Language::English, ExportPreview{{}, {}, 20000, 3, 12, 0, 1234, 0}),
            "20000 hosts, 3 groups, 12 keys, 0 tunnels, 1234 snippets");
}

TEST_F(ExportPage, ThePreviewOfThisOpeningIsShownAndALateOneDropped) {
  std::vector<std::function<void(std::optional<ExportPreview>)>> asked;
  ExportCalls c;
  c.preview = [&](std::function<void(std::optional<ExportPreview>)> d) { asked.push_back(std::move(d)); };
  page = std::make_unique<ExportPageModel>(*ws, *ws, *ws, std::move(c));
  page->opened();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(page->preview_counts_q(), "");
  EXPECT_FALSE(page->hardware_note());
  ExportPreview hw;
  hw.hosts = 2;
  hw.hardware_keys = 1;
  asked[0](hw);
  EXPECT_EQ(page->preview_counts_q(), "2 hosts, 0 groups, 0 keys, 0 tunnels, 0 snippets");
  EXPECT_TRUE(page->hardware_note());

  // Opened again: counted afresh; the earlier opening's answer is dropped.
  page->left();
  EXPECT_FALSE(page->preview());
  page->opened();
  ASSERT_EQ(asked.size(), 2u);
  asked[0](hw);
  EXPECT_FALSE(page->preview());
  // Left before the count came: dropped too.
  page->left();
  asked[1](hw);
  EXPECT_FALSE(page->preview());
  // A count that failed leaves the page working without one.
  page->opened();
  asked[2](std::nullopt);
  EXPECT_FALSE(page->preview());
  EXPECT_EQ(page->preview_tree_q().toStdString(),
            "korvane-export/\n├── korvane-export.json\n├── ssh_config\n├── known_hosts\n└── keys/");
}

}  // namespace
}  // namespace korvane::desktop::workspace::exports
