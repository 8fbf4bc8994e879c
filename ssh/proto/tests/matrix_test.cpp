// Every kex × cipher × MAC × host-key algorithm a server offers (and we
// implement), each one exec 'echo' through tools/sshprobe.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ssh/proto/cipher.h"
#include "ssh/proto/kex.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/dropbear.h"
#include "testsupport/tinysshd.h"

namespace korvane::ssh::proto {
namespace {

// Checks that a server really works with the algorithms it lists. A first connection reads the
// server's offer, which is crossed with our own preferences into a list of combinations. Four
// threads then share that list, each running the probe program once per entry and checking its
// output. Threads meet only at an atomic index and a locked failure list, and failures are
// reported after the join. The tests differ in the server they start and the smallest list they
// accept.
struct Combo {
  std::string kex, host_key, cipher, mac;
};

// Stops after the key exchange handshake, so no user or key is needed. The result stays empty when
// the connection or the handshake fails.
std::optional<KexInit> server_offer(int port) {
  std::optional<KexInit> out;
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto s = co_await connect_tcp(io.get_executor(), "127.0.0.1", std::uint16_t(port), ec);
    if (!s) co_return;
    TransportConfig cfg;
    Transport t(std::move(s), cfg);
    if (co_await t.handshake()) out = t.server_offer();
    co_await t.disconnect(kDisconnectByApplication, "");
  });
  return out;
}

// Keeps our preference order. Sharing 2 kex methods, 1 host key, 1 AEAD cipher, 1 other cipher and
// 2 MACs gives 2 × 1 × (1 + 2) = 6 entries.
std::vector<Combo> combos(const KexInit& offer) {
  auto ours = Preferences::defaults();
  auto has = [](const std::vector<std::string>& l, const std::string& n) {
    return std::find(l.begin(), l.end(), n) != l.end();
  };
  std::vector<Combo> out;
  for (const auto& k : ours.kex) {
    if (!has(offer.kex, k) || !kex_supported(k)) continue;
    for (const auto& h : ours.host_key) {
      if (!has(offer.host_key, h)) continue;
      for (const auto& c : ours.cipher) {
        if (!has(offer.cipher_s2c, c)) continue;
        // An AEAD cipher authenticates its own packets, so it gets one entry with an empty MAC
        // instead of one per MAC.
        if (find_cipher(c)->aead) {
          out.push_back({k, h, c, ""});
          continue;
        }
        for (const auto& m : ours.mac)
          if (has(offer.mac_s2c, m)) out.push_back({k, h, c, m});
      }
    }
  }
  return out;
}

// `host_keys`: the algorithms the server has keys for (empty: trust its list).
void run_matrix(int port, const std::string& user, const std::filesystem::path& key, std::size_t expect_at_least,
                std::vector<std::string> host_keys = {}) {
  auto offer = server_offer(port);
  ASSERT_TRUE(offer);
  if (!host_keys.empty()) offer->host_key = host_keys;
  auto list = combos(*offer);
  // Without this floor an empty list would pass with nothing run. A short list fails the test but
  // is still worked through.
  EXPECT_GE(list.size(), expect_at_least);
  std::string probe = std::string(KORVANE_BINARY_DIR) + "/tools/sshprobe/sshprobe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto worker = [&] {
    while (true) {
      // The atomic increment hands each index to one worker; the first index past the end stops
      // that worker.
      std::size_t i = next++;
      if (i >= list.size()) return;
      const auto& c = list[i];
      std::vector<std::string> argv{probe, "-v", "-n", "-i", key.string(), "--accept-any-host-key", "--kex", c.kex,
                                    "--hostkey", c.host_key, "--cipher", c.cipher};
      if (!c.mac.empty()) argv.insert(argv.end(), {"--mac", c.mac});
      argv.insert(argv.end(), {"127.0.0.1", std::to_string(port), user, "echo matrix-" + std::to_string(i)});
      auto r = testsupport::run(argv);
      std::string want = "matrix-" + std::to_string(i) + "\n";
      // Exit status 0 is not enough: the output must also name the requested algorithms, so a run
      // that settled on others counts as a failure.
      bool ok = r.status == 0 && r.output.find(want) != std::string::npos &&
                r.output.find("kex: " + c.kex + "\n") != std::string::npos &&
                r.output.find("hostkey: " + c.host_key + "\n") != std::string::npos &&
                r.output.find("cipher: " + c.cipher + " " + c.cipher + "\n") != std::string::npos;
      if (!ok) {
        std::lock_guard lock(mu);
        failures.push_back(c.kex + " " + c.host_key + " " + c.cipher + " " + c.mac + ": status " +
                           std::to_string(r.status) + "\n" + r.output);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  // All workers have been joined, so the list is read without the lock.
  for (const auto& f : failures) ADD_FAILURE() << f;
}

TEST(Matrix, OpenSshEveryOfferedCombination) {
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  // 9 methods × 4 host-key algorithms × (3 AEAD + 3 CTR × 4 MACs).
  run_matrix(sshd.port(), "root", sshd.client_key(), 9 * 4 * 15);
}

TEST(Matrix, DropbearEveryOfferedCombination) {
  KORVANE_REQUIRE_PEER(testsupport::Dropbear::available(), "dropbear");
  testsupport::Dropbear server;
  auto key = server.make_client_key();
  // dropbear lists RSA signature algorithms without holding an RSA key; the
  // launcher gives it an Ed25519 key only.
  run_matrix(server.port(), server.user().name, key.private_key, 4, {"ssh-ed25519"});
}

TEST(Matrix, TinysshdEveryOfferedCombination) {
  KORVANE_REQUIRE_PEER(testsupport::Tinysshd::available(), "tinysshd");
  testsupport::Tinysshd server;
  auto key = server.make_client_key();
  // A floor of 1 only demands that some combination is shared.
  run_matrix(server.port(), server.user().name, key.private_key, 1);
}

}  // namespace
}  // namespace korvane::ssh::proto
