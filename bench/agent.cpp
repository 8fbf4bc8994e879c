// links: korvane_core_keyring korvane_platform_desktop korvane_testsupport
// The client's own agent socket and TPM signatures, each beside the peer that
// does the same job:
//   agent_list_ratio      'ssh-add -l' against our socket with 10 keys / against
//                         ssh-agent holding the same 10 keys           (goal <= 1.2)
//   agent_sign_ratio      200 runs of 'ssh-keygen -Y sign' through our socket
//                         (approval remembered) / through ssh-agent    (goal <= 1.2)
//   agent_tpm_sign_ratio  one TPM signature on swtpm (context, primary, session,
//                         load, sign, flush) / 'tpm2_sign' with the key already
//                         loaded in a context file                     (goal <= 1.0)
#include <cstddef>  // before asio

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/bench_common.h"
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <future>
#include <thread>

#include "core/keyring/agent_endpoint.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "platform-desktop/tpm/signer.h"
#include "testsupport/swtpm.h"
#include "testsupport/testsupport.h"

namespace ts = korvane::testsupport;
namespace fs = std::filesystem;
using namespace korvane;
using korvane::bench::median;
using korvane::bench::program_ms;

namespace {

// Keys held in memory, as ssh-agent holds them; every use allowed.
class MemoryKeys : public ssh::AgentKeySource {
public:
  // Filled by agent_figures before the runner thread starts and not changed after that, so the
  // endpoint's coroutines read it without a lock.
  std::vector<keys::PrivateKey> keys;
  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_keys() override {
    std::vector<ssh::AgentIdentity> out;
    for (const auto& k : keys) out.push_back({keys::encode_public_key(k.public_key), k.comment});
    co_return out;
  }
  asio::awaitable<ssh::SshResult<std::vector<std::string>>> trusted_host_names(Bytes) override {
    co_return std::vector<std::string>{};
  }
  asio::awaitable<ssh::SshResult<bool>> approve_use(ssh::AgentUseRequest) override { co_return true; }
  // Finds the key by comparing encoded public key blobs. When no blob matches, or the matching key
  // fails to sign, the loop runs out and the caller gets an empty optional, not an error.
  asio::awaitable<ssh::SshResult<std::optional<Bytes>>> credential(ssh::AgentSignRequest r) override {
    for (const auto& k : keys)
      if (keys::encode_public_key(k.public_key) == r.key_blob) {
        auto s = k.sign(r.data);
        if (s) co_return std::optional<Bytes>(std::move(*s));
      }
    co_return std::optional<Bytes>{};
  }
  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_extra() override {
    co_return std::vector<ssh::AgentIdentity>{};
  }
  std::shared_ptr<ssh::SecurityKeyBackend> security_key_backend() override { return nullptr; }
};

// Total time of n runs, not the time of one; -1 as soon as a run fails. The socket is chosen
// through this process's own environment, because program_ms hands environ to the child.
double runs_ms(const std::string& sock, const std::vector<std::string>& argv, int n) {
  ::setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i)
    if (program_ms(argv) < 0) return -1;
  return bench::ms_since(t0);
}

void agent_figures(const std::string& prefix) {
  const bool list = bench::wants(prefix, "agent_list_ratio");
  const bool sign = bench::wants(prefix, "agent_sign_ratio");
  if (!list && !sign) return;
  ts::TempDir dir("korvane-bench-agent");
  auto source = std::make_shared<MemoryKeys>();
  // Each key pair exists once as files k0 to k9. They are parsed into our source here and given to
  // ssh-agent by ssh-add further down, so both agents hold the same ten keys.
  for (int i = 0; i < 10; ++i) {
    auto r = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "k" + std::to_string(i), "-f",
                      (dir / ("k" + std::to_string(i))).string()});
    if (r.status != 0) return;
    auto text = ts::read_file(dir / ("k" + std::to_string(i)));
    auto key = keys::parse_openssh_private(text);
    if (!key) return;
    source->keys.push_back(std::move(*key));
  }
  ssh::agent::ServeOptions serve;
  serve.approvals = std::make_shared<ssh::agent::ApprovalMemory>();
  const auto ours = dir / "ours/agent.sock";
  asio::io_context io;
  // Keeps io.run() from returning while the endpoint has nothing pending; ended() lets go of it.
  auto work = asio::make_work_guard(io);
  Cancel stop;
  // Carries the endpoint's report from the runner thread to this one, which blocks on the future
  // until the socket is bound or the attempt has failed.
  std::promise<core::keyring::EndpointReport> reported;
  asio::co_spawn(io,
                 core::keyring::run_agent_endpoint(
                     source, [&](core::keyring::EndpointReport r) { reported.set_value(std::move(r)); }, stop,
                     {ours, serve}),
                 asio::detached);
  // The endpoint needs a thread of its own, since this one blocks in waitpid while the client
  // programs wait for the agent's answers. Declared after io, stop and reported, so it is joined
  // before they are destroyed.
  std::jthread runner([&] { io.run(); });
  // Every return after the runner has started must go through here. The jthread's destructor
  // joins, and io.run() comes back only once the endpoint has been cancelled and the work guard
  // released; without both the join would wait forever.
  const auto ended = [&] {
    stop.cancel();
    work.reset();
  };
  if (reported.get_future().get().kind != core::keyring::EndpointReport::Kind::bound) return ended();
  const auto theirs = (dir / "ssh-agent.sock").string();
  ts::Process agent({"ssh-agent", "-D", "-a", theirs});
  // ssh-agent starts on its own time, so ssh-add must not run before its socket file exists.
  if (!ts::wait_until([&] { return fs::exists(theirs); }, std::chrono::seconds(10))) return ended();
  for (int i = 0; i < 10; ++i)
    (void)ts::run({"ssh-add", "-q", (dir / ("k" + std::to_string(i))).string()}, std::nullopt,
                  {"SSH_AUTH_SOCK=" + theirs});

  if (list) {
    const std::vector<std::string> argv{"ssh-add", "-l"};
    std::vector<double> ratios;
    // The two agents take turns, and each round gives its own ratio, so a slow spell of the
    // machine tends to hit both sides of a round. 24 ms against 20 ms gives 1.2; the median is the
    // third of the five sorted ratios.
    for (int round = 0; round < 5; ++round) {
      const double a = runs_ms(ours.string(), argv, 20), b = runs_ms(theirs, argv, 20);
      // A zero for b is refused along with the failures because b is the divisor.
      if (a < 0 || b <= 0) return ended();
      ratios.push_back(a / b);
    }
    std::printf("agent_list_ratio: %.3f\n", median(ratios));
  }
  if (sign) {
    ts::write_file(dir / "data", "what is signed\n");
    const auto clean = [&] { fs::remove(dir / "data.sig"); };
    // ssh-keygen refuses to overwrite its output: each run writes a fresh one.
    std::vector<std::string> looped{"/bin/sh", "-c",
                                    "for i in $(seq 200); do rm -f '" + (dir / "data.sig").string() + "'; " +
                                        "ssh-keygen -q -Y sign -f '" + (dir / "k0.pub").string() +
                                        "' -n file '" + (dir / "data").string() + "' || exit 1; done"};
    clean();
    // One run only: the repetition is in the shell loop.
    const double a = runs_ms(ours.string(), looped, 1);
    clean();
    const double b = runs_ms(theirs, looped, 1);
    if (a > 0 && b > 0) std::printf("agent_sign_ratio: %.3f\n", a / b);
  }
  ended();
}

void tpm_figure(const std::string& prefix) {
  if (!bench::wants(prefix, "agent_tpm_sign_ratio") || !ts::Swtpm::available()) return;
  ts::Swtpm swtpm;
  ts::TempDir dir("korvane-bench-tpm");
  auto id = tpm::create_key(swtpm.tcti(), dir.path(), std::nullopt, {2, 0});
  if (!id) return;
  auto key = tpm::read_key(dir.path(), *id);
  if (!key) return;
  // The same key for tpm2_sign, loaded once under the same primary.
  {
    std::ofstream(dir / "key.pub", std::ios::binary)
        .write(reinterpret_cast<const char*>(key->public_area.data()), std::streamsize(key->public_area.size()));
    // Written in two pieces, so the stream has a name; the enclosing block closes and flushes it
    // before tpm2_load reads the file.
    std::ofstream priv(dir / "key.priv", std::ios::binary);
    // tpm2_load expects the private part with its length in front, as two bytes with the high one
    // first: a blob of 300 bytes gets 1 and 44. The public area is written just as it was stored.
    const char size[2] = {char(key->private_blob.size() >> 8), char(key->private_blob.size())};
    priv.write(size, 2);
    priv.write(reinterpret_cast<const char*>(key->private_blob.data()), std::streamsize(key->private_blob.size()));
  }
  const auto p = [&](const char* n) { return (dir / n).string(); };
  const auto env = swtpm.env();
  // A TPM loads a key only under the parent it was created under, so this template has to yield
  // the same primary as tpm::create_key used. If it does not, tpm2_load fails and no figure is
  // printed.
  if (ts::run({"tpm2_createprimary", "-Q", "-C", "o", "-g", "sha256", "-G", "ecc256:null:aes128cfb", "-a",
               "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt", "-c",
               p("primary.ctx")},
              std::nullopt, env)
              .status != 0 ||
      ts::run({"tpm2_load", "-Q", "-C", p("primary.ctx"), "-u", p("key.pub"), "-r", p("key.priv"), "-c",
               p("key.ctx")},
              std::nullopt, env)
              .status != 0)
    return;
  (void)ts::run({"tpm2_flushcontext", "-t"}, std::nullopt, env);
  ts::write_file(dir / "data", "what is signed\n");
  ::setenv("TPM2TOOLS_TCTI", swtpm.tcti().c_str(), 1);
  std::vector<double> ours, theirs;
  // The same bytes as the file given to tpm2_sign, so both sides hash and sign equal input.
  const std::string data = "what is signed\n";
  for (int i = 0; i < 30; ++i) {
    const auto t0 = bench::Clock::now();
    auto sig = tpm::sign(swtpm.tcti(), *key, as_bytes(data), std::nullopt);
    if (!sig) return;
    ours.push_back(bench::ms_since(t0));
    // Removed outside the timed part, so that tpm2_sign finds no earlier output in its way.
    fs::remove(dir / "sig");
    // program_ms takes no environment of its own; tpm2_sign finds the simulator through
    // TPM2TOOLS_TCTI, set in this process before the loop.
    const double t = program_ms({"tpm2_sign", "-Q", "-c", p("key.ctx"), "-g", "sha256", "-o", p("sig"), p("data")});
    if (t < 0) return;
    theirs.push_back(t);
    // Without a resource manager tpm2_sign leaves the loaded key behind; not timed.
    (void)ts::run({"tpm2_flushcontext", "-t"}, std::nullopt, env);
  }
  // Goes to stderr, which keeps stdout to the figure lines.
  std::fprintf(stderr, "agent_tpm_sign: ours %.2f ms, tpm2_sign %.2f ms (medians of %zu)\n", median(ours), median(theirs),
               ours.size());
  // Here each side's median is taken first and then divided, unlike the list figure, which takes
  // the median of ratios. With 30 values the median is the 16th in order.
  std::printf("agent_tpm_sign_ratio: %.3f\n", median(ours) / median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  agent_figures(prefix);
  tpm_figure(prefix);
  return 0;
}
