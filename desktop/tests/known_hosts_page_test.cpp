// The known hosts view's model over a backend whose answers the test holds:
// every call that waits ends its wait with the answer, and a wait long enough
// to show the layer leaves it settled, so the next wait has its delay again,
// and the window hears of both ends of the wait.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/trust/known_hosts_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::trust {
namespace {

using namespace std::chrono_literals;
using vault::records::KnownHostMarker;

// Every answer is held until the test gives it.
struct HeldBackend final : KnownHostsBackend {
  std::vector<std::function<void()>>* held;
  kh::RowListing listing;

  // The answer is made when given.
  template <class R, class Make>
  void hold(std::function<void(R)> done, Make make) {
    held->push_back([done = std::move(done), make = std::move(make)] { done(make()); });
  }
  void list(std::function<void(Result<kh::RowListing>)> done) override { hold(std::move(done), [l = listing] { return Result<kh::RowListing>(l); }); }
  void preview(kh::PreviewRequest, std::function<void(Result<kh::PreviewAnswer>)> done) override {
    kh::ReplacePreview rep;
    rep.host = "db.example";
    rep.fingerprint = "SHA256:new";
    rep.previous = listing.rows;
    hold(std::move(done), [rep, l = listing] { return Result<kh::PreviewAnswer>(kh::PreviewAnswer{kh::Preview(rep), l}); });
  }
  void add(std::vector<kh::KnownHostLine>, std::function<void(Result<std::uint64_t>)> done) override {
    hold(std::move(done), [] { return Result<std::uint64_t>(1); });
  }
  void replace(std::string, kh::KnownHostLine, std::function<void(Result<void>)> done) override {
    hold(std::move(done), [] { return Result<void>(); });
  }
  void remove(kh::KnownHostRow, std::function<void(Result<std::uint64_t>)> done) override {
    hold(std::move(done), [] { return Result<std::uint64_t>(1); });
  }
  void checking(std::function<void(Result<std::uint8_t>)> done) override {
    hold(std::move(done), [] { return Result<std::uint8_t>(std::uint8_t{1}); });
  }
};

TEST(KnownHostsPageWait, EveryWaitEndsWithItsAnswerAndLeavesTheLayerSettled) {
  desktop::testing::ensure_core_application();
  auto clock = std::make_unique<workspace::testing::FakeClock>();
  auto* c = clock.get();
  workspace::testing::FakeFocus focus;
  Workspace ws(i18n::Language::English, std::move(clock), korvane::desktop::ui::workspace_pages);
  ws.set_focus_host(&focus);
  std::vector<std::function<void()>> held;
  auto backend = std::make_unique<HeldBackend>();
  backend->held = &held;
  backend->listing.rows = {{"db.example", "ssh-ed25519", "SHA256:old", KnownHostMarker::none}};
  KnownHostsPage page(ws, std::move(backend));
  // What the window's layer shows: the wait as of the workspace's last change.
  bool layer_drawn = false;
  QObject::connect(&ws, &Workspace::changed, [&] { layer_drawn = ws.wait_applies(); });

  // Gives the held answers (and those they lead to) until none is left.
  auto answer_all = [&] {
    while (!held.empty()) {
      auto next = std::move(held.front());
      held.erase(held.begin());
      next();
    }
  };
  page.load("");
  answer_all();
  ASSERT_TRUE(page.loaded());
  ASSERT_EQ(ws.wait_count(), 0u);  // the list loads under no wait

  struct Step {
    const char* what;
    std::function<void()> act;
    bool dialog_after;  // a question is open once the answer came
  };
  const Step steps[] = {
      {"replace preview", [&] {
         page.toggle_editor(1);
         page.submit("db.example ssh-ed25519 AAAA");
       }, true},
      {"replace", [&] { page.confirm_dialog(); }, false},
      {"remove question", [&] { page.ask_remove(0); }, true},
      {"remove", [&] { page.confirm_dialog(); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(ws.wait_count(), 1u);
    EXPECT_TRUE(layer_drawn);
    c->advance(300ms);
    EXPECT_TRUE(ws.wait_shown());
    answer_all();
    EXPECT_EQ(ws.wait_count(), 0u);
    EXPECT_FALSE(ws.wait_shown());
    EXPECT_FALSE(ws.wait_applies());
    EXPECT_FALSE(layer_drawn);  // told to the window, not left drawn over the page
    EXPECT_EQ(page.dialog_q().isEmpty(), !s.dialog_after);
    // The next wait is not shown at once.
    ws.begin_wait();
    EXPECT_FALSE(ws.wait_shown());
    ws.end_wait();
    ws.settle_wait();
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::trust
