// The terminal side's input into a session's channel, and its resizes.
#include "core/services/input_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::core::services {
namespace {

std::string text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Sizes asked of a session, answering with the failure it is given.
struct SizedSession final : ResizeTarget {
  std::vector<term::GridSize> sizes;
  bool fail = false;
  Result<void> resize(const term::GridSize& size) override {
    sizes.push_back(size);
    if (fail) return std::unexpected(CodedError::internal());
    return {};
  }
};

TEST(SessionInputSink, KeysAndPastesArriveInOrderAsTheirKinds) {
  auto channel = std::make_shared<SessionInputChannel>();
  SessionInputSink sink(channel, {});
  std::string typed = "ls\r";
  sink.write(typed);
  typed.assign("XXX");  // the sink holds its own copy
  sink.paste("echo \"a\nb\"");
  sink.write(std::string_view("\x1b[A", 3));
  sink.write({});  // nothing typed is still a message

  std::vector<std::pair<SessionInput::Kind, std::string>> got;
  while (auto m = channel->try_receive()) got.emplace_back(m->kind, text(m->bytes));
  using K = SessionInput::Kind;
  EXPECT_EQ(got, (std::vector<std::pair<K, std::string>>{
                     {K::keys, "ls\r"}, {K::paste, "echo \"a\nb\""}, {K::keys, "\x1b[A"}, {K::keys, ""}}));
}

TEST(SessionInputSink, NeverBlocksOnALargeBacklog) {
  auto channel = std::make_shared<SessionInputChannel>();
  SessionInputSink sink(channel, {});
  const std::string chunk(4096, 'p');
  for (int i = 0; i < 2048; ++i) sink.paste(chunk);  // 8 MiB nobody reads yet
  EXPECT_EQ(channel->size(), 2048u);
}

TEST(SessionInputSink, InputForAClosedChannelIsDroppedAndTheCallReturns) {
  auto channel = std::make_shared<SessionInputChannel>();
  SessionInputSink sink(channel, {});
  sink.write("before");
  channel->close();
  sink.write("secret password\r");
  sink.paste("pasted token");
  auto first = channel->try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(text(first->bytes), "before");
  EXPECT_FALSE(channel->try_receive());

  SessionInputSink nowhere(nullptr, {});
  nowhere.write("x");
  nowhere.paste("y");
}

TEST(SessionInputSink, ResizeReachesALiveSessionAndIsDroppedOtherwise) {
  auto session = std::make_shared<SizedSession>();
  auto channel = std::make_shared<SessionInputChannel>();
  SessionInputSink sink(channel, session);
  sink.resize({120, 40, 9, 18});
  session->fail = true;
  sink.resize({100, 30, 9, 18});  // refused: dropped
  EXPECT_EQ(session->sizes, (std::vector<term::GridSize>{{120, 40, 9, 18}, {100, 30, 9, 18}}));
  EXPECT_EQ(channel->size(), 0u);  // sizes are not input

  session.reset();
  sink.resize({80, 24, 9, 18});  // the session is gone: nothing happens
  sink.write("still fine");
  EXPECT_EQ(channel->size(), 1u);
}

}  // namespace
}  // namespace korvane::core::services
