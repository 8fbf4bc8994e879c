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
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/openssh_sftp.h"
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

std::string fmt_seconds(const std::string& name, double s) {
  char b[96];
  std::snprintf(b, sizeof b, " %s %.2f", name.c_str(), s);
  return b;
}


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

// Watches an upload land in `folder` under `name` (or its hidden temporary
// ".name.*"): when the file first shows, and when it holds every byte. Where
// a slow upload loses its time: before the first byte, in the bytes, or after.
class Landing {
public:
  Landing(fs::path folder, std::string name, std::uint64_t size)
      : t0_(Clock::now()), thread_([this, folder = std::move(folder), name = std::move(name), size](std::stop_token st) {
          while (!st.stop_requested() && full_ < 0) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
              const auto n = e.path().filename().string();
              if (n != name && !n.starts_with("." + name + ".")) continue;
              if (appeared_ < 0) appeared_ = seconds_since(t0_);
              if (size_of(e.path()) == size) full_ = seconds_since(t0_);
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  // Seconds from the start to the first sight, from there to every byte,
  // and from there to now (called at the end).
  std::string split() {
    const double end = seconds_since(t0_);
    thread_.request_stop();
    thread_.join();
    char b[96];
    std::snprintf(b, sizeof b, "%.2f+%.2f+%.2f", appeared_, full_ - appeared_, end - full_);
    return b;
  }

private:
  Clock::time_point t0_;
  double appeared_ = -1, full_ = -1;
  std::jthread thread_;
};

// CPU seconds of a process's threads, summed by thread name (digits dropped:
// "korvane-rt-0" and "korvane-rt-1" count as one).
std::map<std::string, double> thread_cpu(int pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(t.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-' || name.back() == ':'))
      name.pop_back();
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    out[name] += ticks / tick;
  }
  return out;
}

std::string cpu_since(const std::map<std::string, double>& before, int pid) {
  std::vector<std::pair<double, std::string>> used;
  for (const auto& [name, s] : thread_cpu(pid)) {
    auto it = before.find(name);
    const double d = s - (it == before.end() ? 0.0 : it->second);
    if (d >= 0.05) used.emplace_back(d, name);
  }
  std::sort(used.rbegin(), used.rend());
  std::string out;
  for (const auto& [d, name] : used) out += fmt_seconds(name, d);
  return out;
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
  const korvane::bench::SftpThroughMaster openssh(port, key.private_key, far.name());
  if (!openssh.ok()) return fail("the ControlMaster did not start");
  auto sftp = [&](const std::string& batch) { return openssh.run(batch); };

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
  auto start = [&](const std::string& side, const std::string& name, const std::string& button, bool ctrl,
                   const std::function<void()>& before_click = {}) {
    p.click(*p.look(), "files-refresh");
    auto l = p.wait([&](const Look& x) { return row_named(x, side, name) != nullptr; }, "the row " + name, 30s);
    if (!l) return false;
    if (ctrl) p.click_with(*row_named(*l, side, name), "ctrl");
    else p.click(*row_named(*l, side, name));
    auto ready = p.wait([&](const Look& x) { return x.find(button) && x.find(button)->enabled; }, button);
    if (!ready) return false;
    if (before_click) before_click();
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
      std::optional<Landing> ours_land;
      std::map<std::string, double> cpu_before;
      auto before_click = [&] {
        cpu_before = thread_cpu(p.pid());
        ours_land.emplace(folder, "big-up.bin", kSize);
      };
      if (!start("local", "big-up.bin", "files-upload", false, before_click)) return fail("the upload", &p);
      const auto t0 = Clock::now();
      if (!ts::wait_until([&] { return size_of(folder / "big-up.bin") == kSize; }, 600s, 2ms))
        return fail("the upload did not finish", &p);
      ours.push_back(seconds_since(t0));
      const auto ours_split = ours_land->split();
      std::fprintf(stderr, "files_page_put run %d: our threads' CPU s:%s\n", run, cpu_since(cpu_before, p.pid()).c_str());
      fs::remove(folder / "big-up.bin", ec);
      Landing sftp_land(folder, "sftp-up.bin", kSize);
      const double s = sftp("put " + (home / "big-up.bin").string() + " " + (folder / "sftp-up.bin").string() + "\n");
      if (s < 0 || size_of(folder / "sftp-up.bin") != kSize) return fail("sftp put");
      theirs.push_back(s);
      const auto sftp_split = sftp_land.split();
      fs::remove(folder / "sftp-up.bin", ec);
      Landing flushed_land(folder, "sftp-up.bin", kSize);
      const double f = sftp("put -f " + (home / "big-up.bin").string() + " " + (folder / "sftp-up.bin").string() + "\n");
      if (f < 0 || size_of(folder / "sftp-up.bin") != kSize) return fail("sftp put -f");
      flushed.push_back(f);
      // Start, bytes and end of each side (the first sight of the file, every byte on the server, done).
      std::fprintf(stderr, "files_page_put run %d: ours %.2f (%s) / sftp %.2f (%s) / sftp -f %.2f (%s) s\n", run,
                   ours.back(), ours_split.c_str(), s, sftp_split.c_str(), f, flushed_land.split().c_str());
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
