/*
 * Builds publickey authentication sign data with the authenticator and hands it to
 * parse_userauth_request, next to a description of the one request that is expected. The request
 * and its expectation come from the same constants, so a test makes a refusal by changing just one
 * side. The last test covers the text label for a user, host and port.
 */
#include <gtest/gtest.h>

#include "ssh/auth/sign_request.h"
#include "ssh/proto/auth.h"

namespace korvane::ssh::auth {
namespace {

const Bytes kSid{1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kBlob{9, 9, 9, 9};
const Bytes kHost{7, 7, 7};

// An empty host key stands for the plain form of the request, a non-empty one for the hostbound
// form.
Bytes request(ByteView host_key = {}) {
  return proto::Authenticator::publickey_sign_data(kSid, "alice", "ssh-connection", "ssh-ed25519", kBlob, host_key);
}

ExpectedRequest expected(ByteView host_key = {}) { return {kSid, "alice", "ssh-ed25519", kBlob, host_key}; }

TEST(SignRequest, ExactRequestPasses) {
  EXPECT_TRUE(parse_userauth_request(request(), expected()));
  EXPECT_TRUE(parse_userauth_request(request(kHost), expected(kHost)));
}

// Every single changed byte of the exact request is refused.
TEST(SignRequest, AnyChangedByteFails) {
  for (bool hostbound : {false, true}) {
    ByteView hk = hostbound ? ByteView(kHost) : ByteView();
    Bytes good = request(hk);
    for (std::size_t i = 0; i < good.size(); ++i) {
      Bytes bad = good;
      // Flipping the lowest bit gives a byte that differs from the good one whatever its value, so
      // no position passes by accident.
      bad[i] ^= 0x01;
      EXPECT_FALSE(parse_userauth_request(bad, expected(hk))) << "byte " << i << " hostbound " << hostbound;
    }
  }
}

TEST(SignRequest, Refusals) {
  struct Case {
    const char* name;
    Bytes data;
    ExpectedRequest want;
  };
  Bytes trailing = request();
  trailing.push_back(0);
  Bytes truncated = request();
  truncated.pop_back();
  std::vector<Case> cases{
      {"trailing byte", trailing, expected()},
      {"truncated", truncated, expected()},
      {"wrong service", proto::Authenticator::publickey_sign_data(kSid, "alice", "ssh-userauth", "ssh-ed25519", kBlob),
       expected()},
      {"empty expected session id", request(), ExpectedRequest{{}, "alice", "ssh-ed25519", kBlob, {}}},
      {"other user", request(), ExpectedRequest{kSid, "bob", "ssh-ed25519", kBlob, {}}},
      {"other algorithm", request(), ExpectedRequest{kSid, "alice", "rsa-sha2-512", kBlob, {}}},
      {"hostbound expected, plain given", request(), expected(kHost)},
      {"plain expected, hostbound given", request(kHost), expected()},
      {"empty data", Bytes{}, expected()},
  };
  for (const auto& c : cases) {
    auto r = parse_userauth_request(c.data, c.want);
    // Stops the test here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, SshErrorKind::UnexpectedSignRequest) << c.name;
  }
}

TEST(SignRequest, Labels) {
  // Port 22 is left out of the label; another port is written after the host in square brackets.
  EXPECT_EQ(security_key_label("alice", "h", 22), "alice@h");
  EXPECT_EQ(security_key_label("alice", "h", 2222), "alice@[h]:2222");
}

}  // namespace
}  // namespace korvane::ssh::auth
