// links: korvane_platform_desktop korvane_testsupport korvane_common korvane_common_crypto
// Figures of opening the vault at start:
//   unlock_keyring_lookup_ratio  our keyring read of the vault key / `secret-tool lookup` of the
//                                same entry on the same gnome-keyring (medians of 31)
//   unlock_keyring_lookup_ms     our read, median
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform-desktop/keyring/keyring.h"
#include "testsupport/dbus_session.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's samples keep their order. With 31 samples the index is 31 /
// 2 = 15, the true middle; an even count would give the upper of the two middle values. The vector
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // A missing tool ends with status 0 and no figures; failures after this point return 1.
  if (!testsupport::DbusSession::available() || !testsupport::find_program("secret-tool")) {
    std::fprintf(stderr, "unlock bench: gnome-keyring or secret-tool missing\n");
    return 0;
  }
  testsupport::DbusSession session;
  // Declared after the session, so it is destroyed before it.
  testsupport::ScopedEnv env(session.env());
  const std::string name = keyring::vault_key_entry("01890a5d-ac96-774b-bcce-b302099a8057");
  SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  if (!keyring::Keyring::store_now(name, std::move(key), false)) {
    std::fprintf(stderr, "unlock bench: store failed\n");
    return 1;
  }
  std::vector<double> ours, theirs;
  // Both reads alternate within one pass, so a slow spell on the machine tends to touch both
  // medians.
  for (int i = 0; i < 31; ++i) {
    auto t0 = Clock::now();
    auto got = keyring::Keyring::get_now(name);
    auto t1 = Clock::now();
    // Checked after t1, so the checks stay out of the measured time.
    if (!got || !*got || (*got)->size() != 32) {
      std::fprintf(stderr, "unlock bench: read failed\n");
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    auto t2 = Clock::now();
    // This time includes starting a process, while ours is a call within this one.
    auto r = testsupport::run({"secret-tool", "lookup", "application", "korvane", "key", name}, std::nullopt,
                              session.env());
    auto t3 = Clock::now();
    if (r.status != 0) {
      std::fprintf(stderr, "unlock bench: secret-tool failed: %s\n", r.output.c_str());
      return 1;
    }
    theirs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  // Below 1 means our read is quicker: 2 ms against 8 ms prints 0.250.
  std::printf("unlock_keyring_lookup_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("unlock_keyring_lookup_ms: %.3f\n", median(ours));
  return 0;
}
