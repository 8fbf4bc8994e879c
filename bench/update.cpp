// links: korvane_update korvane_testsupport
// The update checker against the tools a user would measure it with:
//   update_verify_node_ratio    verifying a 64 KiB feed token, looped in-process ÷ npm paseto
//                               4.0.1's V4.verify on Node 20, looped in-process  (goal <= 1.0)
//   update_fetch_curl_ratio     fetching a 64 KiB feed from Apache over loopback HTTPS, the
//                               probe program ÷ `curl -s -o /dev/null --cacert`, interleaved,
//                               medians of 30                                     (goal <= 1.2)
//   update_fetch_first_ms       the probe's first fetch, alone
//   update_download_curl_ratio  a 1 GiB package into the download sink (digest on the way)
//                               ÷ `curl -o f && sha256sum f`, interleaved         (goal <= 1.0)
//   update_download_peak_mb     the probe's peak RSS during the download
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_common.h"
#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/hash.h"
#include "common/text.h"
#include "testsupport/webdav_server.h"
#include "update/feed.h"

namespace fs = std::filesystem;
using namespace korvane;
using bench::Clock;

namespace {

// Runs a shell command and returns what it wrote to stdout. The exit status is dropped, so callers
// judge success by the text or by the files left behind; a failed popen gives an empty string.
std::string run_out(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A signed token of about `bytes` bytes, with its key.
struct Signed {
  std::string token;
  update::FeedKey key;
  // The private half, with which make_token signs; `key` carries only the public one.
  Bytes seed;
};

// Builds a v4.public token with a fresh key pair: a feed with one linux-x86_64 entry, padded to
// size, then signed and encoded.
Signed make_token(std::size_t bytes) {
  auto kp = crypto::ed25519_generate().value();
  Signed s;
  s.seed.assign(kp.seed.data(), kp.seed.data() + kp.seed.size());
  s.key.key_id = "uk-bench";
  s.key.public_key = kp.public_key;
  std::string entry = R"({"version":"1.1.0","released_at":1,"security":false,"url":"https://u.example/k.tar.gz","sha256":")" +
                      std::string(64, 'a') + R"(","size":5,"notes_url":{"en":"https://u.example/n"}})";
  std::string head = R"({"v":1,"typ":"update","seq":5,"issued_at":1,"support_until":"2032-06","channels":{"linux-x86_64":)" +
                     entry + R"(},"pad":")";
  // Base64 turns 3 bytes into 4 characters, hence the 3/4; the 200 leaves room for signature,
  // prefix and footer. For 65536 the payload is 48952 bytes and the token ends a little under
  // 65536 characters. The arithmetic is unsigned, so `bytes` must be at least 267.
  std::size_t payload = bytes * 3 / 4 - 200;
  // The filler goes into the feed's own "pad" string, so the message stays valid JSON. When the
  // head alone is longer than the payload, the filler is empty instead of wrapping around.
  std::string message = head + std::string(payload > head.size() ? payload - head.size() : 0, 'p') + "\"}";
  std::string footer = R"({"kid":"uk-bench"})";
  // The signature covers prefix, raw message, footer and implicit assertion, in this order. The
  // assertion is not stored in the token, so each verifier has to supply it, as the Node script
  // below does.
  std::string signed_bytes = update::pae({"v4.public.", message, footer, update::kImplicitAssertion});
  auto sig = crypto::ed25519_sign(s.seed, as_bytes(signed_bytes)).value();
  // The raw signature bytes follow the message directly, and both are encoded as one base64url
  // part.
  std::string body = message;
  body.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  s.token = "v4.public." + crypto::base64url_encode(as_bytes(body)) + "." + crypto::base64url_encode(as_bytes(footer));
  return s;
}

void verify_figure(const fs::path& work) {
  auto s = make_token(65536);
  std::vector<update::FeedKey> keys{s.key};
  int n = 0;
  auto t0 = Clock::now();
  // Runs for at least a second and at least 100 times: at 5 ms a call that is about 200 calls, at
  // 20 ms it is 100 calls in two seconds. The Node script stops by the same rule.
  while (bench::ms_since(t0) < 1000 || n < 100) {
    auto f = update::verify_feed(s.token, keys, 0, "linux-x86_64");
    if (!f) return;
    ++n;
  }
  double ours_us = bench::ms_since(t0) * 1000 / n;
  fs::path node_dir = work / "node";
  // The work directory is not removed at the end, so npm installs the package once and later runs
  // find it here.
  if (!fs::exists(node_dir / "node_modules" / "paseto")) {
    fs::create_directories(node_dir);
    run_out("cd " + node_dir.string() + " && npm install --silent --no-audit --no-fund paseto@4.0.1 >/dev/null 2>&1");
  }
  // run_out does not report a failed install, so the directory is looked for again; without it
  // there is no figure.
  if (!fs::exists(node_dir / "node_modules" / "paseto")) return;
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before node reads it.
  std::ofstream(node_dir / "token") << s.token;
  std::ofstream(node_dir / "verify.mjs") << R"JS(
import { PublicProtocol } from 'paseto';
import { PublicKeyFromCryptoKey, VerifyFactory } from 'paseto/v4/public';
import { readFileSync } from 'fs';
const token = readFileSync(new URL('./token', import.meta.url), 'utf8');
const raw = Buffer.from(process.argv[2], 'base64url');
const ck = await crypto.subtle.importKey('raw', raw, { name: 'Ed25519' }, true, ['verify']);
const key = await PublicKeyFromCryptoKey(ck);
const v4 = new PublicProtocol(VerifyFactory);
const opts = { implicitAssertion: new TextEncoder().encode('korvane-update-v1'), allowNonExpiring: true };
await v4.Verify(key, token, opts);
let n = 0;
const t0 = process.hrtime.bigint();
while (Number(process.hrtime.bigint() - t0) < 1e9 || n < 100) { await v4.Verify(key, token, opts); n++; }
console.log(Number(process.hrtime.bigint() - t0) / 1e3 / n);
)JS";
  // The raw 32-byte public key travels as a command-line argument; the script decodes it and
  // imports it as an Ed25519 key.
  std::string x = crypto::base64url_encode(ByteView(s.key.public_key.data(), 32));
  std::string out = run_out("node " + (node_dir / "verify.mjs").string() + " " + x);
  // When node fails its output is empty, atof gives 0, and the check below leaves the figures out.
  double node_us = std::atof(out.c_str());
  if (node_us <= 0) return;
  std::printf("update_verify_node_ratio: %.3f\n", ours_us / node_us);
  std::printf("update_verify_us: %.1f\n", ours_us);
}

// Peak RSS (MiB) and wall time of one whole program run.
struct Run {
  // Stays -1 for a run that failed; callers print only when the median is above 0.
  double ms = -1;
  double peak_mb = 0;
};
// Forks by hand instead of using popen, because wait4 returns the resource use of this one child
// along with its status. The time includes starting the shell, which falls on both sides of a
// ratio alike.
Run run_program(const std::string& cmd) {
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  // The child leaves only through exec or _exit; a plain exit would flush stdio buffers copied
  // from the parent a second time.
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.ms = bench::ms_since(t0);
  // Linux reports ru_maxrss in KiB. It is the largest single process among the shell and the
  // children it waited for, not their sum.
  r.peak_mb = ru.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ms = -1;
  return r;
}

void transfer_figures(const std::string& prefix, const fs::path& work) {
  std::string probe = std::string(KORVANE_BINARY_DIR) + "/tools/updateprobe/updateprobe";
  if (!fs::exists(probe) || !testsupport::WebDavServer::available()) return;
  testsupport::WebDavOptions o;
  o.https = true;
  // Lets both programs read /pub without logging in.
  o.extra_config = {"<Location \"/pub\">", "  Require all granted", "</Location>"};
  testsupport::WebDavServer apache(o);
  fs::create_directories(apache.root_dir() / "pub");
  std::string ca = apache.certificate_pem().string();
  std::string base = "https://127.0.0.1:" + std::to_string(apache.port()) + "/pub/";
  if (bench::wants(prefix, "update_fetch_curl_ratio") || bench::wants(prefix, "update_fetch_first_ms")) {
    std::ofstream(apache.root_dir() / "pub" / "version") << make_token(65536).token;
    std::string ours = probe + " fetch " + base + "version " + ca;
    std::string curl = "curl -s -o /dev/null --cacert " + ca + " " + base + "version";
    // Taken before the loop, so that no earlier fetch has warmed up the server or the file cache
    // for the probe.
    Run first = run_program(ours);
    std::vector<double> a, b;
    // Taking turns spreads a change in the machine's load over both programs.
    for (int i = 0; i < 30; ++i) {
      a.push_back(run_program(ours).ms);
      b.push_back(run_program(curl).ms);
    }
    if (first.ms > 0 && bench::median(a) > 0 && bench::median(b) > 0) {
      std::printf("update_fetch_first_ms: %.2f\n", first.ms);
      std::printf("update_fetch_curl_ratio: %.3f\n", bench::median(a) / bench::median(b));
      std::printf("update_fetch_ms: %.2f\nupdate_fetch_curl_ms: %.2f\n", bench::median(a), bench::median(b));
    }
  }
  if (bench::wants(prefix, "update_download_curl_ratio") || bench::wants(prefix, "update_download_peak_mb")) {
    fs::path pkg = apache.root_dir() / "pub" / "pkg.tar.gz";
    // The byte count must equal the size passed to the probe below. Random data also keeps
    // compression from shortening the transfer.
    run_out("head -c 1073741824 /dev/urandom > " + pkg.string());
    // sha256sum prints the 64 hex digits first and the file name after them.
    std::string sha = run_out("sha256sum " + pkg.string()).substr(0, 64);
    fs::path ours_file = work / "ours.pkg", curl_file = work / "curl.pkg";
    std::string ours = probe + " download " + base + "pkg.tar.gz 1073741824 " + sha + " " + ours_file.string() + " " + ca;
    // Joined with &&, so a failed curl makes the whole run count as failed.
    std::string curl = "curl -s --cacert " + ca + " -o " + curl_file.string() + " " + base + "pkg.tar.gz && sha256sum " +
                       curl_file.string() + " >/dev/null";
    std::vector<double> a, b;
    double peak = 0;
    for (int i = 0; i < 3; ++i) {
      auto r = run_program(ours);
      a.push_back(r.ms);
      // The peak is the highest of the three runs, while the times are compared by their medians.
      peak = std::max(peak, r.peak_mb);
      // Removed outside the timed run, so each download writes a new file and at most one copy
      // lies beside the package.
      fs::remove(ours_file);
      b.push_back(run_program(curl).ms);
      fs::remove(curl_file);
    }
    fs::remove(pkg);
    if (bench::median(a) > 0 && bench::median(b) > 0) {
      std::printf("update_download_curl_ratio: %.3f\n", bench::median(a) / bench::median(b));
      std::printf("update_download_peak_mb: %.1f\n", peak);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = argc > 1 ? argv[1] : "";
  fs::path work = fs::path(KORVANE_BINARY_DIR) / "bench-update";
  fs::create_directories(work);
  if (bench::wants(prefix, "update_verify_node_ratio") || bench::wants(prefix, "update_verify_us")) verify_figure(work);
  transfer_figures(prefix, work);
  return 0;
}
