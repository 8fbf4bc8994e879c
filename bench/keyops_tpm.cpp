// links: korvane_core_keyring korvane_core korvane_vault korvane_keys korvane_common korvane_testsupport
// Installing a key of this computer's TPM (swtpm) on a loopback host with its
// sign-in check, beside OpenSSH doing the same for a key in files:
//   keyops_tpm_install_ms            the dial of the saved host's route (signed in with another vault key),
//                                    authorized_keys written, the sign-in with the TPM key alone (its
//                                    signature made in swtpm), the deployment recorded; median of 10
//   keyops_tpm_install_copyid_ms     'sshpass -f pw ssh-copy-id -i key.pub' to the same account of the same
//                                    sshd, then 'ssh -o BatchMode=yes true' through an ssh-agent holding the key
//   keyops_tpm_install_copyid_ratio  ours ÷ theirs (goal <= 1.5)
// Both start from an account without authorized_keys each run, in turns;
// the agent is started and given the key once, outside the timing.
#include <cstddef>  // before asio

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/keyring/deployment.h"
#include "core/keyring/tpm_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/swtpm.h"
#include "testsupport/testsupport.h"
#include "bench/bench_common.h"
#include "bench/install_host.h"
#include "bench/recovery_words.h"
#include "bench/temp_vault.h"

namespace {

using namespace korvane;
using bench::Clock;
using bench::median;
using bench::ms_since;
namespace fs = std::filesystem;
namespace kr = core::keyring;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5d");
constexpr int kRuns = 10;

template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) std::exit(1);
  return asio::co_spawn(async::make_strand((*rt)->executor()), std::move(a), asio::use_future).get();
}

[[noreturn]] void stop(const char* what, const std::string& why = {}) {
  std::fprintf(stderr, "keyops_tpm bench: %s %s\n", what, why.c_str());
  std::exit(1);
}

// A key made without a PIN: it signs with no question, as OpenSSH's agent does.
struct NoQuestions final : kr::TpmPrompter {
  Result<std::optional<SecretString>> new_pin() override { return std::optional<SecretString>(); }
  Result<std::optional<SecretString>> confirm_use(const kr::TpmSignRequest&, bool) override {
    return fail_core(ErrorCode::user_cancelled);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!bench::wants(prefix, "keyops_tpm_install_copyid_ratio") && !bench::wants(prefix, "keyops_tpm_install_ms") &&
      !bench::wants(prefix, "keyops_tpm_install_copyid_ms"))
    return 0;
  for (const char* program : {"ssh-copy-id", "sshpass", "ssh-agent", "ssh-add", "ssh"})
    if (!testsupport::find_program(program)) {
      std::fprintf(stderr, "keyops_tpm bench: %s missing\n", program);
      return 0;
    }
  if (!testsupport::Swtpm::available()) {
    std::fprintf(stderr, "keyops_tpm bench: swtpm missing\n");
    return 0;
  }
  testsupport::Swtpm tpm;
  testsupport::SshdOptions o;
  o.host_key_types = {"ed25519"};
  o.authorized_keys_files = {"%h/.ssh/authorized_keys"};
  testsupport::Sshd sshd(o);
  const auto& user = sshd.password_user();
  const fs::path file = user.home / ".ssh" / "authorized_keys";

  bench::TempVault temp{5, "korvane-bench-tpm-install", kVault};
  if (!bench::confirm_recovery(*temp.s)) stop("recovery words not confirmed");
  auto book = std::make_shared<core::hostbook::HostBook>(std::move(temp.s), core::hostbook::trust::known_hosts_matcher());
  testsupport::TempDir dir{"korvane-bench-tpm-copyid"};
  const kr::TpmPlace place{tpm.tcti(), dir.path() / "data"};
  fs::create_directories(place.data_dir);
  auto prompter = std::make_shared<NoQuestions>();
  auto made = on_core(kr::create_tpm_key(*book, place, "tpm", vault::records::ConfirmPolicy::device_unlock(), prompter, 1));
  if (!made) stop("TPM key", made.error().key);
  const RecordId installed = *made;
  const kr::KeyDevices devices{std::make_shared<kr::TpmKeySigner>(place, prompter), nullptr, nullptr};

  auto saved = on_core(bench::saved_install_host(book, sshd, user.name));
  if (!saved) stop("saved host", saved.error().key);
  const vault::records::Host h = std::move(*saved);

  // OpenSSH's side: a key pair in files, held by an agent of its own.
  const fs::path id = dir.path() / "id_ed25519";
  if (testsupport::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", id.string()}).status != 0) stop("ssh-keygen");
  fs::create_directories(dir.path() / "home" / ".ssh");  // ssh-copy-id's temporary files
  const fs::path sock = dir.path() / "agent.sock";
  testsupport::Process agent({"ssh-agent", "-D", "-a", sock.string()});
  for (int i = 0; i < 100 && !fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::string> env = {"HOME=" + (dir.path() / "home").string(), "SSH_AUTH_SOCK=" + sock.string()};
  if (testsupport::run({"ssh-add", "-q", id.string()}, std::nullopt, env).status != 0) stop("ssh-add");
  const fs::path pw = dir.path() / "password";
  testsupport::write_file_atomic(pw, user.password, 0600);
  const std::vector<std::string> quiet = {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                          "-o", "LogLevel=ERROR", "-p", std::to_string(sshd.port())};
  std::vector<std::string> copy_id = {"sshpass", "-f", pw.string(), "ssh-copy-id", "-i", id.string() + ".pub"};
  copy_id.insert(copy_id.end(), quiet.begin(), quiet.end());
  copy_id.push_back(user.name + "@127.0.0.1");
  std::vector<std::string> check = {"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "IdentityAgent=" + sock.string()};
  check.insert(check.end(), quiet.begin(), quiet.end());
  check.insert(check.end(), {user.name + "@127.0.0.1", "true"});

  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    std::error_code ec;
    fs::remove(file, ec);
    auto t0 = Clock::now();
    auto r = on_core([&]() -> asio::awaitable<Result<kr::Deployed>> {
      auto server = kr::dialled_key_server(book, h.id, Cancel{});
      auto deploying = kr::deploy_key(book, *server, kr::DeployRequest{installed, "bench", std::nullopt}, Cancel{},
                                      kr::kRemoteStepLimit, devices);
      co_return co_await std::move(deploying);
    }());
    const double ours_ms = ms_since(t0);
    if (!r) stop("deploy", r.error().key + "\n" + sshd.log());
    if (r->installed != kr::InstallOutcome::installed || !r->signed_in)
      stop("deploy: not installed and signed in", r->signed_in ? "" : r->signed_in.error().key);
    ours.push_back(ours_ms);

    fs::remove(file, ec);
    t0 = Clock::now();
    auto c = testsupport::run(copy_id, std::nullopt, env);
    auto s = testsupport::run(check, std::nullopt, env);
    const double theirs_ms = ms_since(t0);
    if (c.status != 0) stop("ssh-copy-id", c.output);
    if (s.status != 0) stop("ssh through the agent", s.output);
    theirs.push_back(theirs_ms);
  }
  std::printf("keyops_tpm_install_ms: %.1f\n", median(ours));
  std::printf("keyops_tpm_install_copyid_ms: %.1f\n", median(theirs));
  std::printf("keyops_tpm_install_copyid_ratio: %.2f\n", median(ours) / median(theirs));
  book.reset();
  return 0;
}
