// links: korvane_acceptance
// Transfers started from the Files page of the real window (under Xvfb,
// driven by X input events), against loopback sshd, in turns with OpenSSH's
// sftp (batch mode, through a ControlMaster connection opened first) on the
// same server and the same files:
//   files_page_get_ratio         sftp's time ÷ ours for a 1 GiB download, from the click
//                                until the local file is complete          (goal >= 0.9)
//   files_page_put_ratio         the same for a 1 GiB upload               (goal >= 0.9)
//   files_page_put_flushed_ratio the same against `put -f`, which flushes the server's file
//                                to disk as ours does
//   files_page_tree_get_ratio    sftp's `get -r` time ÷ ours for a folder of 500 small files
//                                in 5 folders                              (goal >= 0.5)
//   files_page_tree_get_peak_mb  the program's peak resident memory during that download
// Medians of KORVANE_BENCH_RUNS (3) turns.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/acceptance/far_side.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool wanted(const std::string& prefix, const std::string& name) { return prefix.empty() || name.starts_with(prefix); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }


std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}


void give(const fs::path& p, const ts::TestUser& u) { (void)::chown(p.c_str(), u.uid, u.gid); }

const Item* row_named(const Look& l, const std::string& side, const std::string& name) {
  for (const auto* it : l.starting(side + "-file-"))
    if (it->visible && it->text == name) return it;
  return nullptr;
}

int fail(const std::string& what, Program* p = nullptr) {
  std::fprintf(stderr, "files page benches: %s\n%s\n", what.c_str(), p ? p->report().c_str() : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const bool get = wanted(prefix, "files_page_get_ratio");
  const bool put = wanted(prefix, "files_page_put_ratio") || wanted(prefix, "files_page_put_flushed_ratio");
  const bool tree = wanted(prefix, "files_page_tree_get_ratio") || wanted(prefix, "files_page_tree_get_peak_mb");
  if (!get && !put && !tree) return 0;
  if (!World::available()) {
    std::fprintf(stderr, "files page benches: need Xvfb, gnome-keyring and sshd as root\n");
    return 0;
  }
  const int runs = std::getenv("KORVANE_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("KORVANE_BENCH_RUNS"))) : 3;
  auto& world = World::get();
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  const int port = world.sshd().port();
  const auto key = world.sshd().make_client_key(far.name());

  // OpenSSH: one ControlMaster connection, then sftp batches through it.
  ts::TempDir cm_dir{"korvane-bench-cm"};
  const std::string cm = (cm_dir / "cm").string();
  const std::vector<std::string> ssh_opts = {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
                                             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes",
                                             "-i", key.private_key.string(), "-o", "ControlPath=" + cm};
  std::vector<std::string> master = {"ssh"};
  master.insert(master.end(), ssh_opts.begin(), ssh_opts.end());
  for (const auto& a : {"-M", "-N", "-o", "ControlMaster=yes", "-p"}) master.push_back(a);
  master.push_back(std::to_string(port));
  master.push_back(far.name() + "@127.0.0.1");
  ts::Process master_proc(master);
  if (!ts::wait_until([&] { return fs::exists(cm); }, 20s, 20ms)) return fail("the ControlMaster did not start");
  auto sftp = [&](const std::string& batch) {
    std::vector<std::string> a = {"sftp", "-q"};
    a.insert(a.end(), ssh_opts.begin(), ssh_opts.end());
    for (const auto& x : {"-o", "ControlMaster=no", "-P"}) a.push_back(x);
    a.push_back(std::to_string(port));
    a.push_back("-b");
    a.push_back("-");
    a.push_back(far.name() + "@127.0.0.1");
    const auto t0 = Clock::now();
    auto r = ts::run(a, batch, {}, 600s);
    return r.status == 0 ? seconds_since(t0) : -1.0;
  };

  Program p(world, "bench-files-page");
  const fs::path home = p.home()->path();
  constexpr std::uint64_t kSize = 1ull << 30;
  auto random_file = [](const fs::path& at) {
    return ts::run({"sh", "-c", "head -c " + std::to_string(kSize) + " /dev/urandom > '" + at.string() + "'"},
                   std::nullopt, {}, 300s).status == 0;
  };
  if (get && !random_file(folder / "big-down.bin")) return fail("no file to download");
  give(folder / "big-down.bin", far.user());
  if (put && !random_file(home / "big-up.bin")) return fail("no file to upload");
  if (tree) {
    fs::create_directories(folder / "tree500");
    give(folder / "tree500", far.user());
    std::string block(4096, 'x');
    for (int d = 0; d < 5; ++d) {
      const auto sub = folder / "tree500" / ("d" + std::to_string(d));
      fs::create_directories(sub);
      give(sub, far.user());
      for (int f = 0; f < 100; ++f) {
        block[std::size_t(f)] = char('a' + d);
        ts::write_file(sub / ("f" + std::to_string(f)), block);
        give(sub / ("f" + std::to_string(f)), far.user());
      }
    }
  }

  HostSteps steps{p, far};
  if (!steps.add_host("bench-files", port) || !steps.trust_key() || !steps.give_password()) return fail("sign-in", &p);
  auto remote = p.wait_prompt(60s);
  if (!remote) return fail("the SSH tab", &p);
  p.click(*remote, "session-files");
  auto page = p.wait([](const Look& l) { return l.shown("files-page") && !l.text("remote-path").empty(); }, "the page", 60s);
  if (!page) return fail("the Files page", &p);
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  if (!p.wait([&](const Look& l) { return l.text("remote-path") == folder.string(); }, "the folder"))
    return fail("the server's folder", &p);

  // Selects a row (ctrl: a folder without opening it) and presses the button.
  auto start = [&](const std::string& side, const std::string& name, const std::string& button, bool ctrl) {
    p.click(*p.look(), "files-refresh");
    auto l = p.wait([&](const Look& x) { return row_named(x, side, name) != nullptr; }, "the row " + name, 30s);
    if (!l) return false;
    if (ctrl) p.click_with(*row_named(*l, side, name), "ctrl");
    else p.click(*row_named(*l, side, name));
    auto ready = p.wait([&](const Look& x) { return x.find(button) && x.find(button)->enabled; }, button);
    if (!ready) return false;
    p.click(*ready, button);
    return true;
  };

  std::error_code ec;
  if (get) {
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
      fs::remove(home / "big-down.bin", ec);
      if (!start("remote", "big-down.bin", "files-download", false)) return fail("the download", &p);
      const auto t0 = Clock::now();
      if (!ts::wait_until([&] { return size_of(home / "big-down.bin") == kSize; }, 600s, 2ms))
        return fail("the download did not finish", &p);
      ours.push_back(seconds_since(t0));
      fs::remove(home / "big-down.bin", ec);
      const double s = sftp("get " + (folder / "big-down.bin").string() + " " + (home / "sftp-down.bin").string() + "\n");
      if (s < 0 || size_of(home / "sftp-down.bin") != kSize) return fail("sftp get");
      theirs.push_back(s);
      fs::remove(home / "sftp-down.bin", ec);
    }
    std::fprintf(stderr, "files_page_get: ours %.2f s / sftp %.2f s (medians)\n", median(ours), median(theirs));
    std::printf("files_page_get_ratio: %.3f\n", median(theirs) / median(ours));
    std::fflush(stdout);
  }
  if (put) {
    // Ours flushes the server's file before it puts it in place; sftp does
    // that only when asked (-f): the flushed figure is the same work on both sides.
    std::vector<double> ours, theirs, flushed;
    for (int run = 0; run < runs; ++run) {
      fs::remove(folder / "big-up.bin", ec);
      if (!start("local", "big-up.bin", "files-upload", false)) return fail("the upload", &p);
      const auto t0 = Clock::now();
      if (!ts::wait_until([&] { return size_of(folder / "big-up.bin") == kSize; }, 600s, 2ms))
        return fail("the upload did not finish", &p);
      ours.push_back(seconds_since(t0));
      fs::remove(folder / "big-up.bin", ec);
      const double s = sftp("put " + (home / "big-up.bin").string() + " " + (folder / "sftp-up.bin").string() + "\n");
      if (s < 0 || size_of(folder / "sftp-up.bin") != kSize) return fail("sftp put");
      theirs.push_back(s);
      fs::remove(folder / "sftp-up.bin", ec);
      const double f = sftp("put -f " + (home / "big-up.bin").string() + " " + (folder / "sftp-up.bin").string() + "\n");
      if (f < 0 || size_of(folder / "sftp-up.bin") != kSize) return fail("sftp put -f");
      flushed.push_back(f);
      fs::remove(folder / "sftp-up.bin", ec);
    }
    std::fprintf(stderr, "files_page_put: ours %.2f s / sftp %.2f s / sftp -f %.2f s (medians)\n", median(ours),
                 median(theirs), median(flushed));
    std::printf("files_page_put_ratio: %.3f\n", median(theirs) / median(ours));
    std::printf("files_page_put_flushed_ratio: %.3f\n", median(flushed) / median(ours));
    std::fflush(stdout);
  }
  if (tree) {
    std::vector<double> ours, theirs;
    std::uint64_t peak = 0;
    const std::uint64_t before = p.resident_bytes();
    for (int run = 0; run < runs; ++run) {
      fs::remove_all(home / "tree500", ec);
      if (!start("remote", "tree500/", "files-download", true)) return fail("the folder download", &p);
      const auto t0 = Clock::now();
      if (!ts::wait_until([&] {
            peak = std::max(peak, p.resident_bytes());
            return files_below(home / "tree500") == 500;
          }, 600s, 5ms))
        return fail("the folder download did not finish", &p);
      ours.push_back(seconds_since(t0));
      std::this_thread::sleep_for(300ms);  // the row's end, before the next start
      fs::remove_all(home / "tree500", ec);
      const double s = sftp("get -r " + (folder / "tree500").string() + " " + (home / "sftp-tree").string() + "\n");
      if (s < 0 || files_below(home / "sftp-tree") != 500) return fail("sftp get -r");
      theirs.push_back(s);
      fs::remove_all(home / "sftp-tree", ec);
    }
    std::fprintf(stderr, "files_page_tree_get: ours %.2f s / sftp %.2f s (medians); resident %.0f MiB before\n",
                 median(ours), median(theirs), double(before) / (1024.0 * 1024.0));
    std::printf("files_page_tree_get_ratio: %.3f\n", median(theirs) / median(ours));
    std::printf("files_page_tree_get_peak_mb: %.0f\n", double(peak) / (1024.0 * 1024.0));
  }
  fs::remove(folder / "big-down.bin", ec);
  fs::remove_all(folder / "tree500", ec);
  return 0;
}
