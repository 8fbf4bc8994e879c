// The export section's choices as the run gets them, the outcome lines in
// English and German, and a late outcome after the page went.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/export/export_page.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::exports {
namespace {

using i18n::Language;

struct ExportPage : ::testing::Test {
  std::unique_ptr<Workspace> ws =
      std::make_unique<Workspace>(Language::English, std::make_unique<workspace::testing::FakeClock>());
  std::vector<ExportChoice> runs;
  std::function<void(ExportOutcome)> done;
  std::unique_ptr<ExportPageModel> page;

  void SetUp() override {
    ExportCalls c;
    c.run = [this](ExportChoice choice, std::function<void(ExportOutcome)> d) {
      runs.push_back(std::move(choice));
      done = std::move(d);
    };
    page = std::make_unique<ExportPageModel>(*ws, std::move(c));
  }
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

}  // namespace
}  // namespace korvane::desktop::workspace::exports
