#pragma once
// Test helpers: a handshaken transport to a test server and a recording user.
#include <cstddef>  // before asio

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/auth/sign_in.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::auth::testing {

asio::awaitable<std::unique_ptr<proto::Transport>> dial(int port);

// Answers questions from scripted lists and records what was asked.
struct ScriptedUser {
  std::vector<std::string> passwords;  // answered in order
  std::vector<std::uint8_t> password_attempts;
  std::vector<std::vector<std::string>> kbi_answers;  // one list per question
  std::vector<KeyboardRequest> kbi_questions;
  std::vector<std::string> banners;
  int approvals = 0;
  bool approve = true;
  std::shared_ptr<DelegatedSigner> delegated;
  SignInUser user();
};

HostCredential file_credential(const std::string& private_key_file, const std::string& cert_file = {});

}  // namespace korvane::ssh::auth::testing
