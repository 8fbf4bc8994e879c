// Key files as a host names them: what the reader takes, what the decoder
// refuses, and how its errors come back out of a sign-in.
#include <cstddef>  // before asio

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/connect/key_file.h"
#include "core/hostbook/tests/run_on_core.h"
#include "keys/private_key.h"
#include "testsupport/testsupport.h"

namespace korvane::core::connect {
namespace {

using hostbook::testing::run;

TEST(KeyFile, TheReaderTakesRegularFilesUpToOneMebibyte) {
  testsupport::TempDir dir("korvane-key-file");
  const auto at_limit = dir.path() / "at-limit", over = dir.path() / "over", fifo = dir.path() / "fifo";
  testsupport::write_file(at_limit, std::string(kMaxKeyFileBytes, 'k'));
  testsupport::write_file(over, std::string(kMaxKeyFileBytes + 1, 'k'));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string key;  // "" when read
  };
  for (const auto& c : {Case{"at the limit", at_limit, ""}, Case{"one byte over", over, "core.invalid_input"},
                        Case{"a folder", dir.path(), "core.invalid_input"},
                        // Refused at once: no writer ever comes.
                        Case{"a FIFO", fifo, "core.invalid_input"},
                        Case{"missing", dir.path() / "none", "core.key_unavailable"}}) {
    auto r = read_key_file(c.path);
    EXPECT_EQ(r ? "" : r.error().key, c.key) << c.name;
    if (r) EXPECT_EQ(r->size(), kMaxKeyFileBytes) << c.name;
  }
}

TEST(KeyFile, ASecurityKeysFileIsRefusedAndNoPassphraseIsAskedForAPlainKey) {
  std::array<std::uint8_t, 32> raw{};
  raw[3] = 1;
  auto pub = keys::security_key_public(keys::KeyType::sk_ed25519, raw, "ssh:");
  ASSERT_TRUE(pub);
  auto sk = keys::security_key_private_key(keys::encode_public_key(*pub), 0x01, Bytes(64, 0xab));
  ASSERT_TRUE(sk);
  auto plain = keys::generate_private_key(0);
  ASSERT_TRUE(plain);
  int asked = 0;
  PassphraseAsk ask = [&](std::string) -> asio::awaitable<Result<SecretString>> {
    ++asked;
    co_return SecretString("unused");
  };
  struct Case {
    std::string name;
    const keys::PrivateKey* key;
    std::string result;
  };
  for (const auto& c : {Case{"security key", &*sk, "core.security_key_file_unsupported"}, Case{"plain", &*plain, ""}}) {
    auto text = keys::encode_openssh_private(*c.key);
    ASSERT_TRUE(text);
    auto r = run(decode_key_with_prompt(std::move(*text), "id", ask, Cancel{}));
    EXPECT_EQ(r ? "" : r.error().key, c.result) << c.name;
    if (r) EXPECT_EQ(r->public_key, plain->public_key);
  }
  EXPECT_EQ(asked, 0);
}

// The sign-in carries a key file's failure as an SSH error; the session turns
// it back into the same code.
TEST(KeyFile, AKeyFilesErrorKeepsItsCodeThroughTheSignIn) {
  for (auto e : {CodedError::core(ErrorCode::key_unavailable), CodedError::core(ErrorCode::invalid_input),
                 CodedError::core(ErrorCode::local_io), CodedError::core(ErrorCode::security_key_file_unsupported),
                 CodedError::core(ErrorCode::user_cancelled), CodedError::core(ErrorCode::cancelled),
                 CodedError::prompt_expired()})
    EXPECT_EQ(CodedError::from_ssh(sign_in_error(e)).key, e.key);
}

}  // namespace
}  // namespace korvane::core::connect
