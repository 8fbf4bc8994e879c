// links: korvane_core_keyring korvane_core_connect korvane_core korvane_vault korvane_keys korvane_common
// Figures of the key operations against ssh-keygen, each a median:
//   keyops_gen_ed25519_ratio         an ed25519 key made and stored in the vault ÷
//                                    `ssh-keygen -t ed25519 -N '' -f k` (goal <= 1.0)
//   keyops_gen_rsa4096_ratio         the same for RSA 4096 ÷ `ssh-keygen -t rsa -b 4096` (goal <= 1.2); both
//                                    sides search primes at random, so a median of 20 swings by a fifth:
//                                    60 pairs, taken in turn
//   keyops_import_enc_ratio          importing an `-a 64` encrypted key file (passphrase answered at once) ÷
//                                    `ssh-keygen -y -P pw -f k` (goal <= 1.5)
//   keyops_fingerprint_keygen_ratio  the SHA-256 fingerprints of a file of 1000 public keys of mixed types ÷
//                                    `ssh-keygen -l -f` on that file (goal <= 1.0)
//   keyops_known_hosts_add_keygen_ratio  a known_hosts file of 90000 lines added as the known hosts page adds
//                                    a chosen file (read, compared with the stored keys, stored in the vault)
//                                    ÷ `ssh-keygen -F` of one of its hosts over the same file (goal <= 1.0)
// The *_ms figures are the two sides.
#include <cstddef>  // before asio

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/hostbook/known_hosts_tasks.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/keyring/key_actions.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/unlock.h"
#include "bench/bench_common.h"
#include "bench/recovery_words.h"
#include "bench/temp_vault.h"


namespace {

using namespace korvane;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::wants;
namespace fs = std::filesystem;
using core::keyring::KeyActions;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5d");

std::string trimmed_line(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Wall time of one ssh-keygen run, output discarded; -1 when it fails.
double keygen_ms(std::vector<std::string> args) {
  args.insert(args.begin(), "ssh-keygen");
  return bench::program_ms(std::move(args));
}

template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) std::exit(1);
  return asio::co_spawn(async::make_strand((*rt)->executor()), std::move(a), asio::use_future).get();
}

// Answers every passphrase question with "pw" at once.
class Answer : public prompt::Prompt {
public:
  asio::awaitable<Result<prompt::PromptAnswer>> ask_routed(std::optional<prompt::Route>, prompt::PromptRequest r) override {
    co_return co_await ask(std::move(r));
  }
  asio::awaitable<Result<prompt::PromptAnswer>> ask(prompt::PromptRequest) override {
    co_return prompt::PromptAnswer(prompt::SecretAnswer{SecretString("pw"), false});
  }
};

// A host book over a fresh vault whose recovery words are confirmed.
struct Book {
  bench::TempVault temp{7, "korvane-bench-keyops", kVault};
  std::unique_ptr<core::hostbook::HostBook> book;
  std::unique_ptr<KeyActions> keys;
  Book() {
    if (!bench::confirm_recovery(*temp.s)) std::exit(1);
    book = std::make_unique<core::hostbook::HostBook>(std::move(temp.s), core::hostbook::trust::known_hosts_matcher());
    keys = std::make_unique<KeyActions>(*book);
  }
  ~Book() {
    keys.reset();
    book.reset();
  }
};

void gen_ratio(const std::string& name, core::keyring::NewKeyType type, unsigned bits,
               std::vector<std::string> keygen_type, int runs) {
  Book b;
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto row = on_core(b.keys->create_key({"bench " + std::to_string(i), vault::records::ConfirmPolicy::device_unlock(),
                                           type, bits, ""},
                                          1700000000000 + i));
    if (!row) {
      std::fprintf(stderr, "keyops bench: create: %s\n", row.error().key.c_str());
      return;
    }
    ours.push_back(ms_since(t0));
    auto path = b.temp.tmp / ("k" + std::to_string(i));
    auto args = keygen_type;
    args.insert(args.end(), {"-q", "-N", "", "-f", path.string()});
    double t = keygen_ms(args);
    if (t < 0) return;
    theirs.push_back(t);
  }
  std::printf("%s_ratio: %.3f\n", name.c_str(), median(ours) / median(theirs));
  std::printf("%s_ours_ms: %.3f\n", name.c_str(), median(ours));
  std::printf("%s_ssh_keygen_ms: %.3f\n", name.c_str(), median(theirs));
}

void import_ratio() {
  Book b;
  std::vector<double> ours, theirs;
  for (int i = 0; i < 9; ++i) {
    auto path = b.temp.tmp / ("enc" + std::to_string(i));
    if (keygen_ms({"-q", "-t", "ed25519", "-a", "64", "-N", "pw", "-f", path.string()}) < 0) return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto t0 = Clock::now();
    auto row = on_core(b.keys->import_key(
        {"enc " + std::to_string(i), vault::records::ConfirmPolicy::device_unlock(), SecretString(text.str())},
        std::make_shared<Answer>(), 1700000000000));
    if (!row) {
      std::fprintf(stderr, "keyops bench: import: %s\n", row.error().key.c_str());
      return;
    }
    ours.push_back(ms_since(t0));
    double t = keygen_ms({"-y", "-P", "pw", "-f", path.string()});
    if (t < 0) return;
    theirs.push_back(t);
  }
  std::printf("keyops_import_enc_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("keyops_import_enc_ours_ms: %.3f\n", median(ours));
  std::printf("keyops_import_enc_ssh_keygen_ms: %.3f\n", median(theirs));
}

void fingerprint_ratio() {
  char t[] = "/tmp/korvane-bench-keyops-XXXXXX";
  fs::path tmp = mkdtemp(t);
  const auto file = tmp / "keys.pub";
  {
    std::ofstream out(file);
    for (int i = 0; i < 1000; ++i) {
      // Mostly ed25519 and ECDSA, as users hold them, with some RSA.
      auto type = i % 10 == 0 ? keys::KeyType::rsa : i % 3 == 0 ? keys::KeyType::ecdsa_p256 : keys::KeyType::ed25519;
      auto k = keys::generate_private_key(type, 2048);
      if (!k) std::exit(1);
      out << keys::format_public_key_line(k->public_key, "key" + std::to_string(i)) << "\n";
    }
  }
  std::vector<double> ours, theirs;
  std::size_t count = 0;
  for (int r = 0; r < 11; ++r) {
    auto t0 = Clock::now();
    std::ifstream in(file);
    std::string line;
    std::string printed;
    count = 0;
    while (std::getline(in, line)) {
      auto parsed = keys::parse_public_key_line(line);
      if (!parsed) continue;
      printed += keys::fingerprint(parsed->key);
      printed += '\n';
      ++count;
    }
    ours.push_back(ms_since(t0));
    double k = keygen_ms({"-l", "-E", "sha256", "-f", file.string()});
    if (k < 0) break;
    theirs.push_back(k);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (count != 1000 || theirs.empty()) {
    std::fprintf(stderr, "keyops bench: %zu fingerprints\n", count);
    return;
  }
  std::printf("keyops_fingerprint_keygen_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("keyops_fingerprint_ours_ms: %.3f\n", median(ours));
  std::printf("keyops_fingerprint_ssh_keygen_ms: %.3f\n", median(theirs));
}

// A known_hosts grown by `ssh-keyscan >> known_hosts` runs: 18000 servers,
// each under its name and address, the whole list appended five times, as
// the store keeps at most 20000 keys.
void known_hosts_add_ratio() {
  char t[] = "/tmp/korvane-bench-keyops-kh-XXXXXX";
  fs::path tmp = mkdtemp(t);
  const auto file = tmp / "known_hosts";
  constexpr int kServers = 18000, kRounds = 5;
  {
    std::string round;
    for (int i = 0; i < kServers; ++i) {
      auto k = keys::generate_private_key(keys::KeyType::ed25519, 0);
      if (!k) std::exit(1);
      const auto line = keys::format_public_key_line(k->public_key, "");
      round += "server" + std::to_string(i) + ".example.org,10." + std::to_string(i >> 16) + "." +
               std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + " " + trimmed_line(line) + "\n";
    }
    std::ofstream out(file, std::ios::binary);
    for (int r = 0; r < kRounds; ++r) out << round;
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < 7; ++r) {
    Book b;
    auto t0 = Clock::now();
    auto preview = on_core(core::hostbook::known_hosts::preview_task(
        *b.book, core::hostbook::known_hosts::PreviewRequest{true, file.string(), false}));
    const auto* add = preview ? std::get_if<core::hostbook::known_hosts::AddPreview>(&preview->preview) : nullptr;
    if (!add || add->fresh_total != std::size_t(kServers)) {
      std::fprintf(stderr, "keyops bench: known_hosts preview: %s\n", preview ? "not all new" : preview.error().key.c_str());
      break;
    }
    const double previewed = ms_since(t0);
    auto added = on_core(core::hostbook::known_hosts::add_task(*b.book, add->entries));
    // The two halves, for a profile of where the wait goes.
    if (std::getenv("KORVANE_BENCH_PHASES"))
      std::fprintf(stderr, "preview %.1f ms, add %.1f ms\n", previewed, ms_since(t0) - previewed);
    if (!added || *added != std::uint64_t(kServers)) {
      std::fprintf(stderr, "keyops bench: known_hosts add: %s\n", added ? "not all added" : added.error().key.c_str());
      break;
    }
    ours.push_back(ms_since(t0));
    double k = keygen_ms({"-F", "server17999.example.org", "-f", file.string()});
    if (k < 0) break;
    theirs.push_back(k);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (ours.empty() || ours.size() != theirs.size()) return;
  std::printf("keyops_known_hosts_add_keygen_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("keyops_known_hosts_add_ours_ms: %.3f\n", median(ours));
  std::printf("keyops_known_hosts_add_ssh_keygen_ms: %.3f\n", median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = argc > 1 ? argv[1] : "";
  if (wants(prefix, "keyops_gen_ed25519_ratio"))
    gen_ratio("keyops_gen_ed25519", core::keyring::NewKeyType::ed25519, 0, {"-t", "ed25519"}, 21);
  if (wants(prefix, "keyops_gen_rsa4096_ratio"))
    gen_ratio("keyops_gen_rsa4096", core::keyring::NewKeyType::rsa, 4096, {"-t", "rsa", "-b", "4096"}, 60);
  if (wants(prefix, "keyops_import_enc_ratio")) import_ratio();
  if (wants(prefix, "keyops_fingerprint_keygen_ratio")) fingerprint_ratio();
  if (wants(prefix, "keyops_known_hosts_add_keygen_ratio")) known_hosts_add_ratio();
  return 0;
}
