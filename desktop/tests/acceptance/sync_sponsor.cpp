// The member's side of a device link, for the journeys: what the other
// device (a phone of the vault) does once it has read a computer's link.
//   korvane_sync_sponsor DATA_DIR SHARED_FOLDER < "LINK\nRECOVERY WORDS\n"
// Opens the vault under DATA_DIR (the program not running) with its recovery
// words, seals the current generation's key for the offer the link carries,
// writes the offering device's wrap file into the shared folder and prints
// the six-digit code both devices show.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/crypto/base64.h"
#include "sync/membership/enrollment.h"
#include "sync/membership/vault_keys.h"
#include "sync/membership/wrap_file.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;
namespace mb = sync::membership;

int fail(const std::string& why) {
  std::fprintf(stderr, "korvane_sync_sponsor: %s\n", why.c_str());
  return 1;
}

constexpr std::string_view kPrefix = "KORVANE-ENROLL:1:";

// The link's payload: version, vault and device ids, the secret, the signing
// key, the time, the key-agreement key, the identity signature, the platform
// and the name.
std::optional<mb::EnrollmentOffer> offer_of(std::string_view link) {
  if (!link.starts_with(kPrefix)) return std::nullopt;
  auto decoded = crypto::base64url_decode(link.substr(kPrefix.size()));
  if (!decoded || decoded->size() < 203 || (*decoded)[0] != 1) return std::nullopt;
  const auto& p = *decoded;
  if (p.size() != 203u + p[202]) return std::nullopt;
  auto id = [&](std::size_t at) {
    RecordId::Bytes b{};
    std::copy_n(p.begin() + long(at), 16, b.begin());
    return RecordId::from_bytes(b);
  };
  mb::EnrollmentOffer o;
  o.vault_id = id(1);
  o.device_id = id(17);
  o.secret = SecretBytes(std::vector<std::uint8_t>(p.begin() + 33, p.begin() + 65));
  std::copy_n(p.begin() + 65, 32, o.sign_public_key.begin());
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t = (t << 8) | p[std::size_t(97 + i)];
  o.created_at = static_cast<std::int64_t>(t);
  std::copy_n(p.begin() + 105, 32, o.kex_public_key.begin());
  std::copy_n(p.begin() + 137, 64, o.self_sig.begin());
  o.name.assign(p.begin() + 203, p.end());
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: korvane_sync_sponsor DATA_DIR SHARED_FOLDER < link and words");
  // The folder back end keeps the objects below "korvane-vault/v1".
  const fs::path data_dir = argv[1], share = argv[2], target = share / "korvane-vault" / "v1";
  std::string link, words;
  if (!std::getline(std::cin, link) || !std::getline(std::cin, words)) return fail("the link and the words on stdin");
  auto offer = offer_of(link);
  if (!offer) return fail("not a link");
  const fs::path dir = data_dir / "vault" / offer->vault_id.to_string();
  if (!fs::exists(dir)) return fail("no vault " + offer->vault_id.to_string() + " under " + data_dir.string());
  auto storage = vault::storage::open(dir, offer->vault_id, vault::unlock::RecoveryPhrase{SecretString(words)});
  std::fill(words.begin(), words.end(), '\0');
  if (!storage) return fail("the vault did not open with the words");
  auto& s = **storage;
  auto wrap = mb::wrap_for_offer(offer->vault_id, mb::current_material(s),
                                 {s.keys().device_id, s.device_keys().sign_private}, *offer);
  if (!wrap) return fail("no wrap for the offer");
  const vault::devices::DeviceIdentity identity{offer->self_sig, offer->sign_public_key, offer->kex_public_key,
                                                offer->created_at};
  const auto bytes = mb::encode_wrap_file({wrap->entry}, offer->vault_id, offer->device_id, identity);
  fs::create_directories(target / "devices");
  const fs::path file = target / "devices" / (offer->device_id.to_string() + ".json");
  // Written outside the objects and moved in whole: a reader never sees half a file.
  const fs::path part = share / (".answer-" + file.filename().string());
  {
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return fail("cannot write " + part.string());
  }
  fs::rename(part, file);
  std::printf("%06u\n", wrap->code % 1000000u);
  return 0;
}
