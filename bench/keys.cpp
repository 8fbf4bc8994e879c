// links: korvane_keys korvane_testsupport_keys
// Figures of the known_hosts reader and the host-pattern matcher.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keys/known_hosts.h"
#include "testsupport/keys/hashed_host.h"
#include "keys/private_key.h"

// Times two lookups. The first parses a generated known_hosts file and finds one hashed host in
// it, against ssh-keygen -F searching the same file; the second runs a glob pattern that forces
// heavy backtracking. main writes the file once, and the generator hands back the host name that
// both sides then look up in alternating runs. A failed ssh-keygen run comes back as -1 and is
// dropped, and the known_hosts figures are printed only if at least one such run succeeded.
extern char** environ;

using namespace korvane::keys;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Sorts its own copy and takes the upper middle, so 15 runs give index 7. The vector must not be
// empty, since index 0 would then be out of range.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 10000 records: every second one hashed, every 50th a @cert-authority
// line, every 97th @revoked; the host asked for is one of the last hashed.
std::string make_known_hosts(std::string& target) {
  // 64 keys serve all 10000 records, which keeps key generation short; i % 8 == 0 makes 8 of them
  // ECDSA and 56 Ed25519.
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    auto k = generate_private_key(i % 8 == 0 ? KeyType::ecdsa_p256 : KeyType::ed25519);
    keys.push_back(format_public_key_line(k->public_key));
  }
  std::string out;
  for (int i = 0; i < 10000; ++i) {
    std::string host = "host-" + std::to_string(i) + ".example.net";
    const std::string& key = keys[static_cast<std::size_t>(i) % keys.size()];
    // The order of the tests settles overlaps: 4850 divides by both 50 and 97 and becomes a
    // @cert-authority line.
    if (i % 50 == 0) {
      out += "@cert-authority *.zone" + std::to_string(i) + ".example.net " + key + "\n";
    } else if (i % 97 == 0) {
      // The pattern * covers every host name, the target's too, so ours_ms has to tell these lines
      // from the plain entry by their marker.
      out += "@revoked * " + key + "\n";
    } else if (i % 2 == 0) {
      out += hashed_host_text(host) + " " + key + "\n";
      // 9998 leaves 48 modulo 50 and 7 modulo 97 and is even, so it does reach this branch.
      // Changing the record count or the tests above can leave target empty.
      if (i == 9998) target = host;
    } else {
      // The index is split into two address bytes to keep each address unique: 9999 gives
      // 10.0.39.15.
      out += host + ",10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + " " + key + "\n";
    }
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ours_ms(const fs::path& file, const std::string& host) {
  auto t0 = Clock::now();
  // Reading the file is inside the timed part because ssh-keygen has to read it as well.
  auto f = KnownHostsFile::parse(read_all(file));
  auto found = f.find(host);
  std::size_t plain = 0;
  for (const auto* e : found) plain += e->key().has_value() && e->marker == KnownHostMarker::none;
  auto t1 = Clock::now();
  // A wrong count only warns; the time is still returned and used.
  if (plain != 1) std::fprintf(stderr, "keys bench: expected one plain entry, found %zu\n", plain);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double keygen_ms(const fs::path& file, const std::string& host) {
  std::vector<std::string> args{"ssh-keygen", "-F", host, "-f", file.string()};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the null
  // pointer ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ssh-keygen", &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  // ssh-keygen -F exits with a nonzero status when the host is not found, so a missed lookup is
  // dropped like a crash.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

bool wants(const std::string& prefix, const std::string& name) {
  return prefix.empty() || name.rfind(prefix, 0) == 0 || prefix.rfind(name, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = argc > 1 ? argv[1] : "";
  if (wants(prefix, "keys_known_hosts_match_ratio")) {
    fs::path dir = fs::temp_directory_path() / ("korvane-bench-keys-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string target;
    {
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the first timed read. The same call fills target.
      std::ofstream(dir / "known_hosts") << make_known_hosts(target);
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < 15; ++i) {
      ours.push_back(ours_ms(dir / "known_hosts", target));
      double t = keygen_ms(dir / "known_hosts", target);
      if (t > 0) theirs.push_back(t);
    }
    fs::remove_all(dir);
    if (!theirs.empty()) {
      std::printf("keys_known_hosts_match_ratio: %.3f\n", median(ours) / median(theirs));
      std::printf("keys_known_hosts_match_ours_ms: %.3f\n", median(ours));
      std::printf("keys_known_hosts_match_ssh_keygen_ms: %.3f\n", median(theirs));
    }
  }
  if (wants(prefix, "keys_glob_pathological_us")) {
    // Without a b in the text the match must fail, but only after the stars are tried. A naive
    // matcher could place the six a's in about 75 million ways.
    std::string text(64, 'a');
    const std::string pattern = "*a*a*a*a*a*a*b";
    std::vector<double> runs;
    bool any = false;
    for (int r = 0; r < 7; ++r) {
      constexpr int n = 2000;
      auto t0 = Clock::now();
      for (int i = 0; i < n; ++i) {
        any |= glob_match(pattern, text);
        // The barrier makes the compiler assume memory has changed, so it cannot move the call out
        // of the loop and run it once.
        asm volatile("" ::: "memory");
      }
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n);
    }
    if (any) std::fprintf(stderr, "keys bench: pathological pattern matched\n");
    std::printf("keys_glob_pathological_us: %.3f\n", median(runs));
  }
  return 0;
}
