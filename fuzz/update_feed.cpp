// links: korvane_update
// The update feed and the checker's state file, both read from outside. The
// first byte picks: a raw token text; a payload signed here with a key of our
// own, so the payload and entry readers are reached past the signature; or
// the state file, whose reading must round-trip through its writer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "update/feed.h"
#include "update/state.h"

namespace {
using namespace korvane;
using namespace korvane::update;

const std::array<std::uint8_t, 32> kSeed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<FeedKey> fuzz_keys() {
  FeedKey k;
  k.key_id = "uk-fuzz";
  k.public_key = *crypto::ed25519_public_key(ByteView(kSeed.data(), kSeed.size()));
  return {k};
}

std::string sign(std::string_view message) {
  std::string_view footer = R"({"kid":"uk-fuzz"})";
  std::string signed_bytes = pae({"v4.public.", message, footer, kImplicitAssertion});
  auto sig = crypto::ed25519_sign(ByteView(kSeed.data(), kSeed.size()), as_bytes(signed_bytes));
  std::string payload(message);
  payload.append(reinterpret_cast<const char*>(sig->data()), sig->size());
  return "v4.public." + crypto::base64url_encode(as_bytes(payload)) + "." + crypto::base64url_encode(as_bytes(footer));
}

void check_entry(const VerifiedFeed& f) {
  if (f.seq == 0) std::abort();
  if (!f.entry) return;
  const FeedEntry& e = *f.entry;
  if (e.size < 1 || e.size > (std::uint64_t{1} << 31)) std::abort();
  if (e.url.size() > 2048 || !e.notes_url.contains("en")) std::abort();
  if (!Version::parse(e.version.text)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = fuzz_keys();
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto f = verify_feed(text, table, 0, "linux-x86_64");
      if (f) check_entry(*f);
      break;
    }
    case 1: {
      auto f = verify_feed(sign(text), table, 0, "linux-x86_64");
      if (f) check_entry(*f);
      else if (f.error().kind == FeedError::Kind::bad_signature || f.error().kind == FeedError::Kind::malformed)
        std::abort();  // our own signature over any message holds
      break;
    }
    default: {
      auto s = decode_state(text);
      if (!s) break;
      auto again = decode_state(encode_state(*s));
      if (!again || !(*again == *s)) std::abort();
    }
  }
  return 0;
}
