// Host editor figures over a real vault, through the bridge and the host book:
//   hostedit_preview_ssh_g_ratio  time from a field change to the new summary (the debounce
//                                 skipped) ÷ `ssh -G -F block alias` reading the same block
//                                 (goal <= 1.0)
//   hostedit_save_fsync_ratio     saving a host from the editor into a 1000-host vault (bridge,
//                                 host book, journal commit) ÷ writing an entry of the same size
//                                 with write, fsync, rename and a directory fsync on the same disk
//                                 (median of paired runs; goal <= 3.0; the medians of both sides
//                                 print as hostedit_save_ms and hostedit_save_plain_write_ms)
// links: korvane_desktop korvane_testsupport
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/async/runtime.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/trust/trust_plan.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_editor/host_editor.h"
#include "testsupport/testsupport.h"
#include "vault/doc/records_access.h"
#include "vault/storage/storage.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;
namespace ws = korvane::desktop::workspace;
namespace he = korvane::desktop::workspace::host_editor;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5c");

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Waits in the event loop as the program does, woken by the answer: a loop
// that polled would keep a core busy that the save's own threads need on a
// loaded machine. The timer only bounds the wait.
template <class F>
bool pump_until(F done) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(100);
  while (!done()) {
    if (t.elapsed() > 30000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Keeps nothing from the editor but what a bench counts.
struct NoSessions final : he::ConnectPort {
  void connect(const vault::records::Host&) override {}
  bool test(const vault::records::Host&) override { return true; }
};

struct Bench {
  testsupport::TempDir dir;
  std::shared_ptr<core::hostbook::HostBook> book;
  std::shared_ptr<desktop::bridge::CoreState> core = std::make_shared<desktop::bridge::CoreState>();
  std::unique_ptr<ws::HostBookBackend> backend;
  std::vector<vault::records::Host> hosts;

  explicit Bench(std::size_t n) {
    std::array<std::uint8_t, 32> k{};
    k.fill(2);
    auto s = vault::storage::create(dir.path() / "vault" / kVault.to_string(), kVault,
                           vault::unlock::PlatformSecret{vault::key_tree::Key32(k)}, 1700000000000, {"", "linux"});
    if (!s) die("create");
    // In batches: one journal entry has a size limit.
    for (std::size_t start = 0; start < n; start += 500) {
      auto r = vault::storage::journal::commit(**s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        for (std::size_t i = start; i < std::min(n, start + 500); ++i) {
          vault::records::Host h;
          h.id = RecordId::make();
          h.name = "server-" + std::to_string(i);
          h.address = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
          h.params.user = "ops";
          TRY(vault::doc::put(vd, h.id, h));
          hosts.push_back(std::move(h));
        }
        return {};
      });
      if (!r) die("fill");
    }
    book = std::make_shared<core::hostbook::HostBook>(std::move(*s), core::hostbook::trust::known_hosts_matcher());
    auto rt = async::core_runtime();
    if (!rt) die("runtime");
    core->runtime = *rt;
    backend = std::make_unique<ws::HostBookBackend>(
        desktop::bridge::CoreBridge(*rt, core),
        [b = book](std::shared_ptr<desktop::bridge::CoreState>) -> asio::awaitable<Result<ws::HostBookBackend::Book>> {
          co_return b;
        });
  }
  [[noreturn]] static void die(const char* what) {
    std::fprintf(stderr, "hostedit: %s failed\n", what);
    std::exit(1);
  }
};

// The newest journal entry's size: what one committed host save wrote. Entries
// are named by their zero-padded sequence number, so the newest sorts last.
std::uintmax_t last_entry_size(const fs::path& root) {
  fs::path newest;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().parent_path().filename() == "journal" &&
        (newest.empty() || e.path().filename() > newest.filename()))
      newest = e.path();
  std::error_code ec;
  const auto size = newest.empty() ? 0 : fs::file_size(newest, ec);
  if (ec || size == 0) Bench::die("the saved entry's size");
  return size;
}

// Writes the file system's dirty data out, untimed, before each side of a
// pair: the other side, or another program, may have left a backlog that the
// next fsync would otherwise pay for (the side timed first always did).
void settle_disk(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::syncfs(fd) != 0) Bench::die("syncfs");
  ::close(fd);
}

double plain_write_s(const fs::path& dir, std::uintmax_t size, int i) {
  const std::string data(size, 'x');
  const auto tmp = dir / ("entry.tmp" + std::to_string(i)), dst = dir / ("entry" + std::to_string(i));
  const auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size()) || ::fsync(fd) != 0) Bench::die("write");
  ::close(fd);
  if (::rename(tmp.c_str(), dst.c_str()) != 0) Bench::die("rename");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0 || ::fsync(dfd) != 0) Bench::die("dir fsync");
  ::close(dfd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double save_ratio(Bench& b) {
  NoSessions none;
  std::vector<double> ours, ref;
  const auto plain_dir = b.dir.path() / "plain";
  fs::create_directories(plain_dir);
  for (int i = 0; i < 60; ++i) {
    auto& saved = b.hosts[std::size_t(i) * 7];
    he::HostEditorModel ed(desktop::i18n::Language::English, *b.backend, none, saved);
    // The opening preview (the editor starts it) first: the save alone is timed.
    if (!pump_until([&] { return ed.preview().has_value(); })) Bench::die("preview");
    ed.set_address(QString::fromStdString("10.2.0." + std::to_string(i)));
    int done = 0;
    QObject::connect(&ed, &he::HostEditorModel::saved_host, [&](int) { ++done; });
    settle_disk(b.book->vault_dir());
    QElapsedTimer t;
    t.start();
    ed.save(0);
    if (!pump_until([&] { return done == 1 || ed.message_key().has_value(); }) || done != 1) Bench::die("save");
    ours.push_back(double(t.nsecsElapsed()) / 1e9);
    saved.address = "10.2.0." + std::to_string(i);
    const auto size = last_entry_size(b.book->vault_dir());
    settle_disk(plain_dir);
    ref.push_back(plain_write_s(plain_dir, size, i));
  }
  // Paired: each save against the plain write right after it, so a busy disk
  // weighs on both sides of a pair alike.
  std::vector<double> pairs;
  for (std::size_t i = 0; i < ours.size(); ++i) pairs.push_back(ours[i] / ref[i]);
  std::printf("hostedit_save_ms: %.2f\nhostedit_save_plain_write_ms: %.2f\n", median(ours) * 1e3, median(ref) * 1e3);
  return median(pairs);
}

double preview_ratio(Bench& b) {
  auto ssh = testsupport::find_program("ssh");
  if (!ssh) return -1;
  NoSessions none;
  he::HostEditorModel ed(desktop::i18n::Language::English, *b.backend, none, std::nullopt);
  ed.set_name("web");
  ed.set_user("deploy");
  std::vector<double> ours, ref;
  for (int i = 0; i < 30; ++i) {
    QElapsedTimer t;
    t.start();
    ed.set_address(QString::fromStdString("web" + std::to_string(i) + ".example"));
    ed.flush_preview();
    if (!pump_until([&] { return ed.preview().has_value(); })) Bench::die("preview");
    ours.push_back(double(t.nsecsElapsed()) / 1e9);
    const auto file = b.dir.path() / "block";
    const auto& block = ed.preview()->ssh_config;
    testsupport::write_file(file, block);
    const auto alias = block.substr(5, block.find('\n') - 5);  // the block's "Host" line
    t.restart();
    auto r = testsupport::run({ssh->string(), "-G", "-F", file.string(), alias});
    ref.push_back(double(t.nsecsElapsed()) / 1e9);
    if (r.status != 0) Bench::die("ssh -G");
  }
  return median(ours) / median(ref);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  desktop::bridge::init_ui_executor();
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](std::string_view name) { return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name); };
  Bench b(1000);
  if (wants("hostedit_preview_ssh_g_ratio")) std::printf("hostedit_preview_ssh_g_ratio: %.3f\n", preview_ratio(b));
  if (wants("hostedit_save_fsync_ratio")) std::printf("hostedit_save_fsync_ratio: %.3f\n", save_ratio(b));
  std::fflush(stdout);
  b.backend.reset();
  return 0;
}
