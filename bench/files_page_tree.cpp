// links: korvane_acceptance
// A folder upload started from the Files page of the real window (under Xvfb,
// driven by X input events), against loopback sshd, in turns with OpenSSH's
// `sftp put -r` (batch mode, through a ControlMaster connection opened first)
// of the same folder to the same server:
//   files_page_tree_put_ratio  sftp's time ÷ ours for a folder of 2,000 files of
//                              4 KiB in 20 folders, ours from the click until the
//                              row says the upload is complete            (goal >= 1.0)
// Medians of KORVANE_BENCH_RUNS (6) pairs; every run's times go to stderr, so a
// run that gets slower than the one before shows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/openssh_sftp.h"
#include "desktop/tests/acceptance/far_side.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 20, kPerFolder = 100;
constexpr std::size_t kFileSize = 4096;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every file of the tree in place under its own name with all its bytes.
bool tree_complete(const fs::path& root) {
  std::error_code ec;
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kPerFolder; ++f)
      if (fs::file_size(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), ec) != kFileSize || ec) return false;
  return true;
}

int fail(const std::string& what, Program* p = nullptr) {
  std::fprintf(stderr, "files page tree bench: %s\n%s\n", what.c_str(), p ? p->report().c_str() : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!prefix.empty() && !std::string("files_page_tree_put_ratio").starts_with(prefix)) return 0;
  if (!World::available()) {
    std::fprintf(stderr, "files page tree bench: need Xvfb, gnome-keyring and sshd as root\n");
    return 0;
  }
  const int runs = std::getenv("KORVANE_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("KORVANE_BENCH_RUNS"))) : 6;
  auto& world = World::get();
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  const int port = world.sshd().port();
  const auto key = world.sshd().make_client_key(far.name());

  // OpenSSH: one ControlMaster connection, then sftp batches through it.
  const korvane::bench::SftpThroughMaster openssh(port, key.private_key, far.name());
  if (!openssh.ok()) return fail("the ControlMaster did not start");
  auto sftp = [&](const std::string& batch) { return openssh.run(batch); };

  Program p(world, "bench-files-page-tree");
  const fs::path home = p.home()->path();
  const fs::path local = home / "tree2000";
  std::string block(kFileSize, 'x');
  for (int d = 0; d < kFolders; ++d) {
    fs::create_directories(local / ("d" + std::to_string(d)));
    for (int f = 0; f < kPerFolder; ++f) {
      block[0] = char('a' + d % 26);
      block[1 + std::size_t(f) % 64] = char('0' + f % 10);
      ts::write_file(local / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), block);
    }
  }
  const fs::path remote = folder / "tree2000";

  HostSteps steps{p, far};
  if (!steps.add_host("bench-tree", port) || !steps.trust_key() || !steps.give_password()) return fail("sign-in", &p);
  auto shell = p.wait_prompt(60s);
  if (!shell) return fail("the SSH tab", &p);
  p.click(*shell, "session-files");
  auto page = p.wait([](const Look& l) { return l.shown("files-page") && !l.text("remote-path").empty(); }, "the page", 60s);
  if (!page) return fail("the Files page", &p);
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  if (!p.wait([&](const Look& l) { return l.text("remote-path") == folder.string(); }, "the folder"))
    return fail("the server's folder", &p);

  // The rows that say the upload is complete, counted (the panel keeps every earlier run's row).
  auto complete_rows = [](const Look& l) {
    int n = 0;
    for (const auto* it : l.starting("transfer-status-")) n += it->text == "Upload complete";
    return n;
  };
  std::error_code ec;
  std::vector<double> ours, theirs;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(remote, ec);
    // Neither side pays for the other's writes still going to the disk.
    ::sync();
    auto before = p.wait([&](const Look& l) {
      for (const auto* it : l.starting("local-file-"))
        if (it->visible && it->text == "tree2000/") return true;
      return false;
    }, "the folder's row");
    if (!before) return fail("the local folder's row", &p);
    const int done_before = complete_rows(*before);
    const Item* row = nullptr;
    for (const auto* it : before->starting("local-file-"))
      if (it->visible && it->text == "tree2000/") row = it;
    p.click_with(*row, "ctrl");  // selected, not opened
    auto ready = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "upload");
    if (!ready) return fail("the upload button", &p);
    p.click(*ready, "files-upload");
    const auto t0 = Clock::now();
    // When the far side holds every file, for the log: the row's word comes after.
    double landed = -1, first = -1;
    std::jthread watch([&](std::stop_token st) {
      std::error_code wec;
      while (!st.stop_requested() && first < 0) {
        if (fs::exists(remote / "d0", wec)) first = seconds_since(t0);
        std::this_thread::sleep_for(1ms);
      }
      // Seldom: 2,000 looks at the server's disk are work of their own.
      while (!st.stop_requested() && !tree_complete(remote)) std::this_thread::sleep_for(25ms);
      if (!st.stop_requested()) landed = seconds_since(t0);
    });
    if (!p.wait([&](const Look& l) { return complete_rows(l) > done_before; }, "the upload complete", 600s))
      return fail("the folder upload did not finish", &p);
    ours.push_back(seconds_since(t0));
    watch.request_stop();
    watch.join();
    if (!tree_complete(remote)) return fail("the uploaded folder is not whole", &p);

    fs::remove_all(remote, ec);
    ::sync();
    const double s = sftp("put -r " + local.string() + " " + remote.string() + "\n");
    if (s < 0 || !tree_complete(remote)) return fail("sftp put -r");
    theirs.push_back(s);
    std::fprintf(stderr,
                 "files_page_tree_put run %d: ours %.2f s (its first folder on the server at %.2f s, every file at %.2f s)"
                 " / sftp %.2f s\n",
                 run, ours.back(), first, landed, s);
  }
  fs::remove_all(remote, ec);
  std::fprintf(stderr, "files_page_tree_put: ours %.2f s / sftp %.2f s (medians)\n", median(ours), median(theirs));
  std::printf("files_page_tree_put_ratio: %.3f\n", median(theirs) / median(ours));
  return 0;
}
