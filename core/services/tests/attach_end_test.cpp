// How a remote attach's end is read, and what a takeover case does to its session.
#include "core/services/attach_end.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/session/session.h"
#include "core/session/tests/manual_scheduler.h"

namespace korvane::core::services {
namespace {

using session::Attachment;
using session::Instant;
using session::Session;
using session::SessionRegistry;

TEST(AttachEnd, OnlyARefusedAttachThatOffersATakeoverIsATakeover) {
  struct Case {
    std::string_view text;
    AttachEnd want;
  };
  const Case cases[] = {
      {"terminal attach failed: pane is attached elsewhere; retry with --takeover", AttachEnd::takeover},
      {"terminal attach failed:retry with --takeover", AttachEnd::takeover},
      {"terminal attach failed: pane is attached elsewhere", AttachEnd::failed},
      {"pane is attached elsewhere; retry with --takeover", AttachEnd::failed},
      {"error: terminal attach failed: retry with --takeover", AttachEnd::failed},  // not at the start
      {"Terminal attach failed: retry with --takeover", AttachEnd::failed},  // case matters
      {"terminal attach failed: retry with --TAKEOVER", AttachEnd::failed},
      {"terminal attach failed: retry with --takeove", AttachEnd::failed},
      {"terminal attach failed:", AttachEnd::failed},  // 23 bytes, no hint
      {"", AttachEnd::failed},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_attach_end(c.text), c.want) << c.text;
}

struct RecordingOwner final : AttachLinkOwner {
  std::vector<AttachEnd> heard;
  void link_changed(AttachEnd outcome) override { heard.push_back(outcome); }
};

struct Fixture {
  std::shared_ptr<session::testing::ManualScheduler> clock = std::make_shared<session::testing::ManualScheduler>();
  std::shared_ptr<SessionRegistry> reg = std::make_shared<SessionRegistry>(clock);
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<Session> session = *reg->create({}, Instant(0));
  int streams_stopped = 0;

  std::shared_ptr<Attachment> tab() {
    auto a = std::make_shared<Attachment>(RecordId::make(), session, nullptr, [this] { ++streams_stopped; });
    EXPECT_TRUE(reg->attach(session, a));
    return a;
  }
};

constexpr std::string_view kTakeover = "terminal attach failed: held by another client; retry with --takeover";

TEST(AttachEnd, ATakeoverCaseDetachesTheSessionsTerminalsAndMarksIt) {
  Fixture f;
  auto a = f.tab();
  session::SessionUse user(f.session);  // keeps the emptied session from closing
  AttachLink link(f.session, f.owner);
  EXPECT_EQ(link.ended(std::string(kTakeover)), AttachEnd::takeover);
  EXPECT_TRUE(f.session->takeover_needed());
  EXPECT_TRUE(a->taken());
  EXPECT_EQ(f.streams_stopped, 1);
  EXPECT_TRUE(f.session->attached().empty());
  EXPECT_TRUE(f.session->detached());
  EXPECT_EQ(link.state(), AttachEnd::takeover);
  EXPECT_EQ(f.owner->heard, (std::vector{AttachEnd::takeover}));
}

TEST(AttachEnd, AnyOtherEndLeavesTheSessionAsItIs) {
  Fixture f;
  auto a = f.tab();
  AttachLink link(f.session, f.owner);
  EXPECT_EQ(link.ended("terminal attach failed: no such pane"), AttachEnd::failed);
  EXPECT_FALSE(f.session->takeover_needed());
  EXPECT_FALSE(a->taken());
  EXPECT_EQ(f.session->attached().size(), 1u);
  EXPECT_EQ(link.state(), AttachEnd::failed);
  EXPECT_EQ(f.owner->heard, (std::vector{AttachEnd::failed}));
}

TEST(AttachEnd, ALinkTakenDownOrASessionGoneOnlyReportsTheOutcome) {
  Fixture f;
  auto a = f.tab();
  AttachLink down(f.session, f.owner);
  down.set_live(false);
  EXPECT_EQ(down.ended(std::string(kTakeover)), AttachEnd::takeover);
  EXPECT_FALSE(f.session->takeover_needed());
  EXPECT_FALSE(a->taken());
  EXPECT_EQ(down.state(), AttachEnd::takeover);

  // No session and no owner any more: nothing to act on, nobody to tell.
  std::weak_ptr<Session> gone;
  {
    auto s = std::make_shared<Session>(RecordId::make(), Session::Options{}, std::weak_ptr<SessionRegistry>{},
                                       Instant(0));
    gone = s;
  }
  std::weak_ptr<AttachLinkOwner> no_owner;
  {
    auto o = std::make_shared<RecordingOwner>();
    no_owner = o;
  }
  AttachLink orphan(gone, no_owner);
  EXPECT_EQ(orphan.ended(std::string(kTakeover)), AttachEnd::takeover);
  EXPECT_EQ(orphan.state(), AttachEnd::takeover);
  EXPECT_EQ(f.owner->heard, (std::vector{AttachEnd::takeover}));  // only the first link's
}

}  // namespace
}  // namespace korvane::core::services
