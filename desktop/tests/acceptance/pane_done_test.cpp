// A long command in a tmux pane with no agent: its card on the Sessions page
// offers "Notify when done", and the command's end (the pane back at its
// shell) is told on the desktop once.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"
#include "platform-desktop/tests/fake_notifications.h"

namespace korvane::acceptance {
namespace {

TEST(PaneDone, ALongCommandInATmuxPaneIsToldWhenItsShellIsBack) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvpanedone");
  const auto& u = far.user();
  notifier::testing::FakeService service(World::get().bus().address());
  // The pane's command reads a pipe nobody writes yet: it runs until the far side says go.
  const auto fifo = far.file("go");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), u.uid, u.gid), 0);
  FarTmux tmux(u);
  ASSERT_TRUE(tmux.ok);
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "job", "-x", "100", "-y", "30"}).status, 0);
  // The login shell drops what is typed before its first prompt.
  ASSERT_TRUE(ts::wait_until([&] { return tmux.format("job", "#{pane_current_command}") == "bash"; }, 30s, 100ms));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(tmux.run({"send-keys", "-t", "job", "-l", "cat " + fifo.string()}).status, 0);
  ASSERT_EQ(tmux.run({"send-keys", "-t", "job", "Enter"}).status, 0);
  ASSERT_TRUE(ts::wait_until([&] { return tmux.format("job", "#{pane_current_command}") == "cat"; }, 30s, 100ms));

  Program p(World::get(), "pane-done");
  ASSERT_TRUE(signed_in(p, far, "far-pane-done")) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-sessions");
  const auto sid = tmux.format("job", "#{session_id}");
  ASSERT_TRUE(sid.starts_with("$")) << sid;
  const std::string ours = "_24" + sid.substr(1) + "_40";
  std::string button;
  std::optional<std::pair<double, double>> last;
  auto card = p.wait(
      [&](const Look& m) {
        const Item* found = nullptr;
        for (const auto* b : m.starting("notify-tmux"))
          if (b->name.find(ours) != std::string::npos && b->visible && b->enabled && b->text == "Notify when done")
            found = b;
        if (!found) return false;
        button = found->name;
        const std::pair at{found->x, found->y};
        const bool same = last == at;
        last = at;
        return same;
      },
      "the job's card with Notify when done, settled", 90s);
  ASSERT_TRUE(card) << p.report();
  // "build" is at its shell: nothing to wait for there.
  for (const auto* b : card->starting("notify-tmux"))
    if (b->name != button) EXPECT_FALSE(b->enabled) << b->name;
  p.click(*card, button);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text(button) == "Notifies you when done"; }, "the wish", 30s))
      << p.report();
  const std::string summary = "job on far-pane-done";
  auto told = [&] {
    std::size_t n = 0;
    for (const auto& c : service.calls()) n += c.summary == summary;
    return n;
  };
  // Nothing while the command runs, through more than one look at the host.
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(told(), 0u);

  ASSERT_EQ(ts::run({"/bin/sh", "-c", "echo finished > " + fifo.string()}).status, 0);
  ASSERT_TRUE(ts::wait_until([&] { return told() > 0; }, 60s, 200ms)) << p.report();
  for (const auto& c : service.calls())
    if (c.summary == summary) EXPECT_EQ(c.body, "Command finished");
  // Used up: offered again only while something runs there, and told once.
  EXPECT_TRUE(p.wait([&](const Look& m) { return m.text(button) == "Notify when done"; }, "the wish used up", 30s))
      << p.report();
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(told(), 1u);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
