// links: korvane_core_session korvane_testsupport
// Images sent into a session, against the tools a user would reach for:
//   media_image_send_scp_ratio  sending a 20 MB JPEG into an open session (read, strip,
//                               upload, path typed) ÷ `scp` of the same file through an
//                               OpenSSH ControlMaster connection that is already open (goal <= 1.2)
//   media_strip_exiftool_ratio  stripping that file's metadata (read, strip, write) ÷
//                               `exiftool -all= -o out in`                    (goal <= 0.5)
// Each is the median of five runs per side (exiftool: three), interleaved.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "common/async/runtime.h"
#include "core/image/image_file.h"
#include "core/session/image_send.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace {
using namespace korvane;
namespace fs = std::filesystem;
namespace ts = korvane::testsupport;
using bench::Clock;
using bench::median;
using bench::ms_since;
using namespace std::chrono_literals;

// A camera-sized JPEG with a position, XMP and a comment: noise keeps it near 20 MB.
fs::path make_photo(const fs::path& dir) {
  // Returns an empty path if either tool fails; main then ends without figures.
  const auto p = dir / "photo.jpg";
  if (ts::run({"/usr/bin/convert", "-size", "6200x4400", "xc:gray", "+noise", "Random", "-quality", "92", p.string()})
          .status != 0)
    return {};
  // These tags give both strippers something to remove. -overwrite_original stops exiftool from
  // leaving a second copy of the photo beside it.
  if (ts::run({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
               "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-XMP-dc:Description=bench", "-Comment=bench", p.string()})
          .status != 0)
    return {};
  return p;
}

double strip_ms(const fs::path& in, const fs::path& out) {
  // The clock covers reading, recognising the format, stripping, writing and closing, to match
  // what a whole exiftool run does. Any failure gives -1, which the caller leaves out of the
  // median.
  const auto t0 = Clock::now();
  std::ifstream f(in, std::ios::binary);
  Bytes data(fs::file_size(in));
  f.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  // The format is taken from the bytes, not from the file's extension.
  auto kind = core::image::image_kind(data);
  if (!kind) return -1;
  auto stripped = core::image::strip_metadata(*kind, data);
  if (!stripped) return -1;
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(stripped->data()), std::streamsize(stripped->size()));
  // Closing flushes the last buffered bytes, so the check of the stream below also sees a write
  // that fails only at the end.
  o.close();
  return o ? ms_since(t0) : -1;
}

// On a strand of its own, as the desktop's bridge runs each call.
template <class T>
T run_on(async::CoreRuntime& rt, asio::awaitable<T> a) {
  // Blocks the calling thread until the coroutine ends, and get() rethrows what it threw. Call it
  // from outside the runtime's threads, as main does: a runtime thread waiting here could be the
  // one the coroutine needs.
  return asio::co_spawn(asio::make_strand(rt.io()), std::move(a), asio::use_future).get();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const bool send = bench::wants(prefix, "media_image_send_scp_ratio");
  const bool strip = bench::wants(prefix, "media_strip_exiftool_ratio");
  if (!send && !strip) return 0;
  // Both figures start from the same photo, so these tools are needed even when only the send is
  // asked for.
  if (!ts::find_program("exiftool") || !ts::find_program("/usr/bin/convert")) {
    std::fprintf(stderr, "media bench: exiftool or imagemagick missing\n");
    return 0;
  }
  ts::TempDir dir("korvane-media-bench");
  const auto photo = make_photo(dir.path());
  if (photo.empty()) {
    std::fprintf(stderr, "media bench: could not make the photo\n");
    return 0;
  }
  // Megabytes here are 10^6 bytes, not 2^20.
  std::printf("media_photo_mb: %.1f\n", double(fs::file_size(photo)) / 1e6);

  if (strip) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; ++i) {
      const auto a = strip_ms(photo, dir.path() / "ours.jpg");
      if (a > 0) ours.push_back(a);
      // exiftool takes part in runs 0, 1 and 2 only; our side goes on to five.
      if (i >= 3) continue;
      // exiftool -o refuses to write over an existing file, so the last run's output has to go
      // first. On the first run there is nothing to remove, which is not an error.
      fs::remove(dir.path() / "theirs.jpg");
      const auto b = bench::program_ms({"exiftool", "-q", "-all=", "-o", (dir.path() / "theirs.jpg").string(), photo.string()});
      if (b > 0) theirs.push_back(b);
    }
    const double a = median(ours), b = median(theirs);
    // A zero median on their side prints a ratio of 0.000 instead of dividing by it.
    std::printf("media_strip_ms: %.1f\nmedia_strip_exiftool_ms: %.1f\nmedia_strip_exiftool_ratio: %.3f\n", a, b,
                b > 0 ? a / b : 0.0);
  }

  if (send && ts::Sshd::available() && ts::find_program("scp")) {
    ts::Sshd sshd;
    const auto key = sshd.make_client_key("root");
    ts::TempDir far("korvane-media-far");
    auto rt = async::core_runtime();
    if (!rt) return 0;
    std::vector<double> ours, theirs;
    {
      // The service works on the runtime's executor, so this inner block ends its life before
      // stop_core_runtime is called below.
      core::session::SessionService service(core::session::executor_scheduler((*rt)->executor()),
                                            core::session::testing::inline_dispatch(), pty::ShellSources{});
      core::session::RemoteRequest r;
      r.terminal.size = {120, 30, 9, 18};
      r.title = "bench";
      // exec replaces the shell with cat, which swallows the typed path; a shell left at the
      // prompt would try to run it.
      r.command = "echo ready; exec cat > /dev/null";
      auto hop = core::session::testing::signed_in_hop(sshd.port(), key.private_key, sshd.known_hosts());
      r.dial = core::session::connection_dialer({hop.target}, hop.services);
      auto opened = run_on(**rt, service.open_session(std::move(r)));
      // A failed open is reported here, and the opened test in the loop condition then skips the
      // runs of both sides.
      if (!opened) std::fprintf(stderr, "media bench: no session: %s\n%s\n", opened.error().key.c_str(), sshd.log().c_str());
      // OpenSSH's side: one master connection, opened before timing.
      const auto sock = dir.path() / "master.sock";
      // The master and each scp share these options. The common ControlPath is what lets scp find
      // the open connection, and BatchMode makes ssh fail rather than wait at a password prompt.
      const std::vector<std::string> common{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                            "UserKnownHostsFile=/dev/null", "-o", "ControlPath=" + sock.string(),
                                            "-i", key.private_key.string()};
      // -N runs no remote command: this process only keeps the connection open for scp and lives
      // until the block ends.
      std::vector<std::string> master{"ssh", "-N", "-q", "-o", "ControlMaster=yes", "-p", std::to_string(sshd.port())};
      master.insert(master.end(), common.begin(), common.end());
      master.push_back("root@127.0.0.1");
      ts::Process m(master);
      // ssh creates the control socket once it has signed in, so waiting for it keeps the
      // handshake out of scp's times.
      ts::wait_until([&] { return fs::exists(sock); }, 10s);
      for (int i = 0; opened && i < 5; ++i) {
        // Built anew for each run because send_image is given the request by move.
        core::session::SendImageRequest req;
        req.session = opened->session;
        req.attachment = opened->attachment;
        req.file = photo;
        req.folder = far.path().string();
        const auto t0 = Clock::now();
        // run_on returns only when the send has finished, so the time covers all of it, including
        // reading and stripping the photo.
        auto sent = run_on(**rt, core::session::send_image(*service.registry(), std::move(req), Cancel{}));
        const double a = ms_since(t0);
        if (sent) ours.push_back(a);
        else std::fprintf(stderr, "media bench: send failed: %s\n", sent.error().key.c_str());
        // scp takes the port as -P, where ssh above takes -p, so the port cannot be part of the
        // common options.
        std::vector<std::string> scp{"scp", "-q", "-P", std::to_string(sshd.port())};
        scp.insert(scp.end(), common.begin(), common.end());
        scp.push_back(photo.string());
        // A name per run, scp-0.jpg to scp-4.jpg, makes each copy create a new file instead of
        // overwriting the last one.
        scp.push_back("root@127.0.0.1:" + (far.path() / ("scp-" + std::to_string(i) + ".jpg")).string());
        const double b = bench::program_ms(scp);
        if (b > 0) theirs.push_back(b);
      }
      const double a = median(ours), b = median(theirs);
      std::printf("media_image_send_ms: %.1f\nmedia_image_scp_ms: %.1f\nmedia_image_send_scp_ratio: %.3f\n", a, b,
                  b > 0 ? a / b : 0.0);
      (void)service.shutdown({}, {});
    }
    async::stop_core_runtime();
  }
  std::fflush(stdout);
  return 0;
}
