// How a remote attach's end is read.
#include "core/services/attach_end.h"

#include <gtest/gtest.h>


namespace korvane::core::services {
namespace {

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

}  // namespace
}  // namespace korvane::core::services
