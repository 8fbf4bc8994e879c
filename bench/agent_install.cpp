// links: korvane_core_keyring korvane_core korvane_vault korvane_keys korvane_common korvane_testsupport
// Installing a key on a loopback host, beside OpenSSH's own way of doing it:
//   agent_install_ms            a vault key put on a saved host: the dial of its route (signed in with
//                               another vault key), authorized_keys written, the sign-in with the new key
//                               alone, the deployment recorded; median of 10
//   agent_install_copyid_ms     'sshpass -p PW ssh-copy-id -i key.pub' to the same account of the same sshd
//   agent_install_copyid_ratio  ours ÷ ssh-copy-id's (goal <= 1.0)
// Both start from an account without authorized_keys each run, in turns.
#include <cstddef>  // before asio

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/keyring/deployment.h"
#include "core/keyring/key_actions.h"
#include "keys/public_key.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"
#include "bench/install_host.h"
#include "bench/recovery_words.h"
#include "bench/temp_vault.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace kr = core::keyring;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5d");
constexpr int kRuns = 10;

bool wants(const std::string& prefix, const std::string& name) { return prefix.empty() || name.starts_with(prefix); }

template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) std::exit(1);
  return asio::co_spawn(async::make_strand((*rt)->executor()), std::move(a), asio::use_future).get();
}

[[noreturn]] void stop(const char* what, const std::string& why = {}) {
  std::fprintf(stderr, "agent_install bench: %s %s\n", what, why.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!wants(prefix, "agent_install_ms") && !wants(prefix, "agent_install_copyid_ms") &&
      !wants(prefix, "agent_install_copyid_ratio"))
    return 0;
  if (!testsupport::find_program("ssh-copy-id") || !testsupport::find_program("sshpass")) {
    std::fprintf(stderr, "agent_install bench: ssh-copy-id or sshpass missing\n");
    return 0;
  }
  // The password user's own authorized_keys is where both install.
  testsupport::SshdOptions o;
  o.host_key_types = {"ed25519"};
  o.authorized_keys_files = {"%h/.ssh/authorized_keys"};
  testsupport::Sshd sshd(o);
  const auto& user = sshd.password_user();
  const fs::path file = user.home / ".ssh" / "authorized_keys";

  bench::TempVault temp{5, "korvane-bench-install", kVault};
  if (!bench::confirm_recovery(*temp.s)) stop("recovery words not confirmed");
  auto book = std::make_shared<core::hostbook::HostBook>(std::move(temp.s), core::hostbook::trust::known_hosts_matcher());
  kr::KeyActions actions(*book);
  auto saved = on_core(bench::saved_install_host(book, sshd, user.name));
  if (!saved) stop("saved host", saved.error().key);
  const vault::records::Host h = std::move(*saved);
  auto installed = on_core(actions.create_key(
      kr::NewKey{"installed", vault::records::ConfirmPolicy::device_unlock(), kr::NewKeyType::ed25519, 0, ""}, 1));
  if (!installed) stop("create key", installed.error().key);

  // ssh-copy-id's key: a key pair of its own in files, as a user has it.
  testsupport::TempDir dir{"korvane-bench-copyid"};
  const fs::path id = dir.path() / "id_ed25519";
  if (testsupport::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", id.string()}).status != 0) stop("ssh-keygen");
  // ssh-copy-id keeps its temporary files in the caller's ~/.ssh.
  fs::create_directories(dir.path() / "home" / ".ssh");
  const std::vector<std::string> copy_env = {"HOME=" + (dir.path() / "home").string()};
  const fs::path pw = dir.path() / "password";
  testsupport::write_file_atomic(pw, user.password, 0600);
  const std::vector<std::string> copy_id = {"sshpass", "-f", pw.string(), "ssh-copy-id", "-i", id.string() + ".pub",
                                            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                            "-o", "LogLevel=ERROR", "-p", std::to_string(sshd.port()),
                                            user.name + "@127.0.0.1"};

  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    std::error_code ec;
    fs::remove(file, ec);
    auto t0 = Clock::now();
    auto r = on_core([&]() -> asio::awaitable<Result<kr::Deployed>> {
      auto server = kr::dialled_key_server(book, h.id, Cancel{});
      auto deploying = kr::deploy_key(book, *server, kr::DeployRequest{installed->id, "bench", std::nullopt}, Cancel{});
      co_return co_await std::move(deploying);
    }());
    auto t1 = Clock::now();
    if (!r) stop("deploy", r.error().key + "\n" + sshd.log());
    if (r->installed != kr::InstallOutcome::installed || !r->signed_in) stop("deploy: not installed and signed in");
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

    fs::remove(file, ec);
    t0 = Clock::now();
    auto c = testsupport::run(copy_id, std::nullopt, copy_env);
    t1 = Clock::now();
    if (c.status != 0) stop("ssh-copy-id", c.output);
    if (testsupport::read_file(file).find(testsupport::read_file(id.string() + ".pub").substr(0, 60)) == std::string::npos)
      stop("ssh-copy-id: the key is not in authorized_keys");
    theirs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("agent_install_ms: %.1f\n", median(ours));
  std::printf("agent_install_copyid_ms: %.1f\n", median(theirs));
  std::printf("agent_install_copyid_ratio: %.2f\n", median(ours) / median(theirs));
  book.reset();
  return 0;
}
