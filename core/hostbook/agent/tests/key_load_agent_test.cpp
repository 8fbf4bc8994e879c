// Keys loaded out of the vault, offered and used through the agent protocol
// by OpenSSH's own ssh-add and ssh-keygen.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include "core/hostbook/agent/key_load.h"
#include "core/hostbook/agent/tests/socket_server.h"
#include "ssh/proto/agent.h"
#include "ssh/proto/byte_stream.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/software_keys/software_keys.h"
#include "vault/software_keys/tests/key_vault.h"

namespace korvane::core::hostbook {
namespace {

using namespace vault::test_access;
namespace kl = ::korvane::keys;
namespace pa = ::korvane::ssh::proto::agent;

// Refuses both kinds of device signing. The keys tested here are software keys, which sign without
// a device, so a request that ended up here would show as a failed signature.
struct NoSigner : Signer {
  Result<kl::Bytes> sign_hardware(const kl::HardwareRef&, const kl::PublicKey&, kl::ByteView, const HardwareUse&) override {
    return fail(CodedError::internal());
  }
  Result<kl::Bytes> sign_security_key(const kl::PrivateKey&, kl::ByteView) override {
    return fail(CodedError::internal());
  }
};

// The reference points into `l`, which must outlive it. Hardware and security key identities have
// no private key to hand out here, so asking for one ends the test program.
const kl::PrivateKey& private_key_of(const LoadedIdentity& l) {
  return std::visit(
      [](const auto& v) -> const kl::PrivateKey& {
        using T = std::decay_t<decltype(v)>;
        // Decided at compile time for each alternative, so `v.key` need not exist in these two
        // types.
        if constexpr (std::is_same_v<T, HardwareLoaded> || std::is_same_v<T, SecurityKeyLoaded>) std::abort();
        else return v.key;
      },
      l.identity);
}

// Serves one loaded software identity, with its certificates, on a Unix socket.
class ServedAgent {
public:
  // `loaded` is kept by reference and both lambdas capture `this`, so the identity must outlive
  // the agent. server_ is declared last: it is built once handler_ is ready and destroyed before
  // it.
  ServedAgent(const std::string& path, const LoadedIdentity& loaded)
      : loaded_(loaded),
        handler_([this](const pa::Request& r) -> asio::awaitable<pa::Response> { co_return answer(r); }),
        server_(path, [this](ssh::proto::ByteStream& stream) -> asio::awaitable<void> {
          auto serving = pa::serve(stream, handler_);
          static_cast<void>(co_await std::move(serving));  // the client hanging up ends it either way
        }) {}
  // Filled once the key is found to be ours and before signing, so it also holds the flags of a
  // request whose signing then fails.
  std::vector<std::uint32_t> sign_flags;

private:
  // Answers listing and signing; other requests get a Failure. A listing puts the bare key first
  // and its certificates after it.
  pa::Response answer(const pa::Request& r) {
    const auto& key = private_key_of(loaded_);
    auto blob = kl::encode_public_key(key.public_key);
    if (std::holds_alternative<pa::RequestIdentities>(r)) {
      pa::IdentitiesAnswer a;
      a.identities.push_back({blob, "vault key"});
      for (const auto& c : loaded_.certificates) a.identities.push_back({kl::encode_certificate(c), "vault cert"});
      return a;
    }
    if (auto* sr = std::get_if<pa::SignRequest>(&r)) {
      // The client may name the key by its own blob or by that of a certificate, since both were
      // listed. Either way the same private key signs.
      bool ours = sr->key_blob == blob;
      for (const auto& c : loaded_.certificates) ours = ours || sr->key_blob == kl::encode_certificate(c);
      if (!ours) return pa::Failure{};
      sign_flags.push_back(sr->flags);
      // SHA-512 wins if both flags are set. With neither, as for ed25519, no hash is chosen.
      auto hash = (sr->flags & pa::kFlagRsaSha512)   ? kl::RsaHash::sha512
                  : (sr->flags & pa::kFlagRsaSha256) ? kl::RsaHash::sha256
                                                     : kl::RsaHash::none;
      auto sig = key.sign(sr->data, hash);
      if (!sig) return pa::Failure{};
      return pa::SignResponse{std::move(*sig)};
    }
    return pa::Failure{};
  }

  const LoadedIdentity& loaded_;
  pa::AgentHandler handler_;
  testing::SocketServer server_;
};

struct AgentPeerTest : KeyVault {
  kts::TempDir keydir;
  std::shared_ptr<AgentKeyStore> store = std::make_shared<AgentKeyStore>(std::make_shared<NoSigner>());
  void SetUp() override {
    KeyVault::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value() && kts::find_program("ssh-add").has_value(), "ssh-keygen, ssh-add");
  }
};

// A passphrase-protected RSA key and an ed25519 key, each with a certificate
// from ssh-keygen -s: ssh-add lists key and certificate, and signatures made
// through the agent check out with ssh-keygen -Y.
TEST_F(AgentPeerTest, OpenSshUsesLoadedKeysAndCertificates) {
  struct Case {
    std::string type, passphrase;
    vault::records::ConfirmPolicy policy;
    std::uint32_t flags;
  };
  // The cases differ in policy too, so the identity is loaded in two forms: a timed key is cached,
  // an every-use key is not. The last field is what the client should ask for: SHA-512 for RSA, no
  // flags for ed25519.
  const Case cases[] = {{"rsa", "s3cret phrase", vault::records::ConfirmPolicy::timed(60), pa::kFlagRsaSha512},
                        {"ed25519", "", vault::records::ConfirmPolicy::every_use(), 0}};
  auto ca = make_key(keydir, "ca");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // ssh-keygen is run directly so that -N can set the passphrase. Algorithm and blob stay empty
    // until the public key file has been written.
    KeyFiles files{keydir / c.type, keydir / (c.type + ".pub"), {}, {}};
    auto made = kts::run({keygen()->string(), "-q", "-t", c.type, "-N", c.passphrase, "-C", c.type, "-f",
                          files.priv.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    auto line = kts::read_file(files.pub.string());
    // The line reads "type base64 comment", so the text before the first space is the algorithm.
    files.algorithm = line.substr(0, line.find(' '));
    files.blob = blob_of_line(line);
    auto opened = kl::parse_openssh_private(kts::read_file(files.priv.string()), c.passphrase);
    ASSERT_TRUE(opened);

    auto rec = software_record(files, c.type);
    rec.confirm_policy = c.policy;
    // Encoded again without the passphrase, because the vault refuses a private key that is still
    // under one.
    ASSERT_TRUE(vault::software_keys::store_software_key(*s, rec, kl::encode_private_key(*opened).value()));
    const auto cert_text = sign_cert(ca, files, "-5m:+1h");
    put_record(*s, cert_record(rec.id, "cert", cert_text));

    auto loaded = load_agent_key(*s, *store, rec.id);
    ASSERT_TRUE(loaded) << loaded.error().key;
    ASSERT_TRUE(loaded->has_value());
    ASSERT_EQ((*loaded)->certificates.size(), 1u);

    const std::string sock = (keydir / (c.type + ".sock")).string();
    const std::vector<std::string> env = {"SSH_AUTH_SOCK=" + sock};
    auto data = keydir / (c.type + ".data");
    kts::write_file(data.string(), "signed through the agent\n");
    kts::CommandResult listed, signed_, checked;
    {
      ServedAgent agent(sock, **loaded);
      listed = kts::run({"ssh-add", "-L"}, std::nullopt, env);
      // Given the public key file, ssh-keygen turns to the agent for the private half.
      signed_ = kts::run({keygen()->string(), "-Y", "sign", "-n", "file", "-f", files.pub.string(), data.string()},
                         std::nullopt, env);
      // One entry shows that exactly one signature was asked of the agent, and not made from the
      // private key file lying beside the public one.
      EXPECT_EQ(agent.sign_flags, std::vector<std::uint32_t>{c.flags});
    }
    ASSERT_EQ(listed.status, 0) << listed.output;
    // The trailing comment is cut off before comparing, because the agent sends its own ("vault
    // key") in place of the one in the file.
    EXPECT_NE(listed.output.find(line.substr(0, line.rfind(' '))), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(cert_text.substr(0, cert_text.rfind(' '))), std::string::npos) << listed.output;
    ASSERT_EQ(signed_.status, 0) << signed_.output;
    // Checks the signature over the data on stdin without asking who signed it. The .sig file
    // comes from the sign step, so that step must have succeeded first.
    checked = kts::run({keygen()->string(), "-Y", "check-novalidate", "-n", "file", "-s", data.string() + ".sig"},
                       kts::read_file(data.string()));
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

}  // namespace
}  // namespace korvane::core::hostbook
