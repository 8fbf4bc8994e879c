#pragma once
// A vault created in a temporary directory, with the platform credential
// (no password cost).
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/testsupport.h"
#include "vault/crdt/json.h"
#include "vault/storage/storage.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/unlock.h"

namespace korvane::vault::test_access {

inline const RecordId kVaultId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");

inline unlock::UnlockCredential platform_cred(std::uint8_t b = 1) {
  std::array<std::uint8_t, 32> k{};
  k.fill(b);
  return unlock::PlatformSecret{key_tree::Key32(k)};
}

// A storage's state as a test sets it, for states no operation reaches.
struct StorageInside {
  doc::VaultDoc& vdoc;
  records::DeviceKeys& device_keys;
  std::uint64_t& current_seq;
  std::uint64_t& saved_seq;
  std::uint64_t& bytes_since_save;
  sealed_files::DirLock& lock;
};
struct StorageAccess {
  static StorageInside of(storage::Storage& s) {
    return {s.vdoc_, s.device_keys_, s.current_seq_, s.saved_seq_, s.bytes_since_save_, s.lock_};
  }
};
inline StorageInside inside(storage::Storage& s) { return StorageAccess::of(s); }

// Makes `s` a copy of an older program that locks only LOCK, so that another
// copy gets in once LOCK is deleted.
inline void hold_lock_file_only(storage::Storage& s) { inside(s).lock.dir.reset(); }

inline std::string deep(const storage::Storage& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (auto name : doc::kRootOrder) j[std::string(name)] = crdt::deep_json(s.vdoc().doc.root(name));
  return j.dump();
}

// The 24 words of the vault's recovery phrase.
inline std::vector<std::string> recovery_words(const storage::Storage& s) {
  auto phrase = std::string(unlock::recovery_phrase(s.device_keys())->view());
  std::vector<std::string> words;
  for (std::size_t p = 0, q; p < phrase.size(); p = q + 1) {
    q = phrase.find(' ', p);
    if (q == std::string::npos) q = phrase.size();
    words.push_back(phrase.substr(p, q - p));
  }
  return words;
}

// Answers the recovery challenge, as the user does once after creating.
inline VaultResult<void> confirm_recovery(storage::Storage& s) {
  auto words = recovery_words(s);
  auto c = TRY(credentials::recovery_challenge(s));
  return credentials::confirm_recovery_key(s, {words[c[0]], words[c[1]], words[c[2]]});
}

// A change step that writes one host-like record.
inline storage::journal::ChangeStep put_value(std::string key, std::string value) {
  return [key, value](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("hosts").child_map(key);
    if (!m || !m->set("name", value)) return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
    return {};
  };
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct VaultFixture : ::testing::Test {
  testsupport::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "data" / "vault" / kVaultId.to_string();
  std::unique_ptr<storage::Storage> s;

  void SetUp() override {
    auto r = storage::create(dir, kVaultId, platform_cred(), 1700000000000, {"", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    s = std::move(*r);
  }
  VaultResult<std::unique_ptr<storage::Storage>> reopen() {
    s.reset();
    return storage::open(dir, kVaultId, platform_cred());
  }
  void commit_n(int n, const std::string& prefix = "h") {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(storage::journal::commit(*s, put_value(prefix + std::to_string(i), "v" + std::to_string(i))));
  }
};

}  // namespace korvane::vault::test_access
