// A host looked at again after its herdr went: the sessions and agents of a
// socket it no longer reports end, and the link to that socket closes.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/mux/agent_service.h"
#include "core/mux/discover.h"
#include "core/mux/tests/discovery_sshd_fixture.h"

namespace korvane::core::multiplexer {
namespace {

class HerdrSocketsSshd : public DiscoverySshd {
protected:
  // A herdr session of `socket` whose one agent waits for the user.
  static mux::RemoteSession waiting(const std::string& socket, const std::string& id) {
    mux::RemoteSession s;
    s.key = "herdr:" + id + "@" + socket;
    s.host_id = kHostId;
    s.name = id;
    s.scope = socket;
    s.backend = mux::MuxBackend::herdr_tui;
    s.live = true;
    mux::AgentInfo a;
    a.agent_id = s.key + "#p1";
    a.pane = "p1";
    a.state = mux::AgentState::blocked;
    s.agents.push_back(a);
    return s;
  }
  static bool has(const std::vector<mux::RemoteSession>& all, const std::string& key) {
    return std::any_of(all.begin(), all.end(), [&](const auto& s) { return s.key == key; });
  }
};

// The host's own socket stays while it is reported; one the host no longer
// has ends at the first look (deleted from the store, announced, out of the
// record kept for the next start), its own at the look after herdr went.
TEST_F(HerdrSocketsSshd, AHerdrSocketALookNoLongerFindsEndsItsSessions) {
  const auto here = (user_.home / ".config/herdr/herdr.sock").string();
  const auto old = (user_.home / ".config/herdr/sessions/old/herdr.sock").string();
  ManagerState state([] { return std::int64_t(1'800'000'000'000); }, [] { return std::string("req"); });
  std::vector<ViewEvent> events;
  state.watch([&](const ViewEvent& e) { events.push_back(e); });
  LocalStateFile file;
  file.load = []() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> { co_return std::nullopt; };
  file.save = [](LocalStateFile::Bytes) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  std::vector<std::string> removed;
  SessionRecordStore records;
  records.put = [](vault::records::SessionRecord, bool) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  records.remove = [&](std::string, std::string key) -> asio::awaitable<Result<void>> {
    removed.push_back(std::move(key));
    co_return Result<void>{};
  };
  const auto kept = waiting(here, "w1"), gone = waiting(old, "w9");
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    state.connect_host(kHostId, "box");
    state.update_host(kHostId, [&](HostEntry& e) {
      e.sessions[kept.key] = kept;
      e.sessions[gone.key] = gone;
    });
    auto first = co_await discover(state, file, c, kHostId, "01890a5d-ac96-774b-bcce-b302099a8058", true, records);
    EXPECT_TRUE(first) << (first ? "" : first.error().display());
    if (!first) co_return;
    EXPECT_EQ(removed, std::vector<std::string>{gone.key});
    EXPECT_NE(std::find(events.begin(), events.end(), ViewEvent(SessionRemoved{kHostId, gone.key})), events.end());
    EXPECT_TRUE(has(first->sessions, kept.key));
    EXPECT_FALSE(has(first->sessions, gone.key));
    auto shown = state.tracked_sessions();
    EXPECT_TRUE(has(shown, kept.key));
    EXPECT_FALSE(has(shown, gone.key));

    // herdr ends and its socket goes: its sessions and their waiting agent go too.
    ::close(sock_fd_);
    sock_fd_ = -1;
    fs::remove(here);
    removed.clear();
    auto second = co_await discover(state, file, c, kHostId, "01890a5d-ac96-774b-bcce-b302099a8058", true, records);
    EXPECT_TRUE(second);
    EXPECT_EQ(removed, std::vector<std::string>{kept.key});
    shown = state.tracked_sessions();
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [](const auto& s) {
      return s.state == mux::RemoteSessionState::needs_input || s.backend == mux::MuxBackend::herdr_tui;
    }));
  });
}

// The manager's look at a connected host: the link to a socket that went closes.
TEST_F(HerdrSocketsSshd, ALookAtAConnectedHostClosesTheLinkOfASocketThatWent) {
  const auto here = (user_.home / ".config/herdr/herdr.sock").string();
  testsupport::TempDir dir;
  const auto o = service_options(dir.path());
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto service = AgentService::start(co_await asio::this_coro::executor, o);
    auto up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up) << (up ? "" : up.error().display());
    EXPECT_TRUE(service->links()->link(kHostId, here));
    // Still there: the link stays as it is.
    const auto link = service->links()->link(kHostId, here);
    auto same = co_await service->refresh_host(kHostId);
    EXPECT_TRUE(same);
    EXPECT_EQ(service->links()->link(kHostId, here), link);
    ::close(sock_fd_);
    sock_fd_ = -1;
    fs::remove(here);
    auto again = co_await service->refresh_host(kHostId);
    EXPECT_TRUE(again) << (again ? "" : again.error().display());
    EXPECT_FALSE(service->links()->link(kHostId, here));
    service->stop();
  });
}

}  // namespace
}  // namespace korvane::core::multiplexer
