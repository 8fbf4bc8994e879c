#pragma once
// A workspace on a fake clock beside a bridge over the real core runtime, for
// tests of window tasks and bridge calls.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <memory>

#include "common/async/runtime.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::testing {

class CoreFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::korvane::desktop::testing::ensure_core_application();
    bridge::init_ui_executor();
  }
  void SetUp() override {
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    core_ = std::make_shared<bridge::CoreState>();
    core_->runtime = *rt;
    bridge_ = std::make_unique<bridge::CoreBridge>(*rt, core_);
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<FakeClock>(), korvane::desktop::ui::workspace_pages);
  }
  std::shared_ptr<bridge::CoreState> core_;
  std::unique_ptr<bridge::CoreBridge> bridge_;
  std::unique_ptr<Workspace> ws_;
};

}  // namespace korvane::desktop::workspace::testing
