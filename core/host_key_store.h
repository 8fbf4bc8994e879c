#pragma once
// The synchronous host-key operations of a connection over the trust store:
// the keys trusted for a host, the policy, and recording an accepted key.
// The questions (operations 2 to 4) are the host-book delegate's.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/hostbook/host_book.h"
#include "core/prompt.h"
#include "ssh/hooks.h"

namespace korvane::core {

class TrustStoreHostKeys : public ssh::HostKeyStore {
public:
  using Clock = std::function<std::int64_t()>;  // wall-clock milliseconds since the epoch
  TrustStoreHostKeys(std::weak_ptr<hostbook::HostBook::Cell> cell, hostbook::trust::Matcher matcher,
                     RecordId device_id, Clock now = {});

  ssh::SshResult<std::vector<ssh::KnownHostEntry>> known_keys(const std::string& host) override;
  ssh::SshResult<ssh::HostKeyPolicy> host_key_policy() override;
  ssh::SshResult<void> record_key(const std::string& host, const keys::PublicKey& key,
                                  const std::vector<ssh::KnownHostEntry>& seen) override;

private:
  std::weak_ptr<hostbook::HostBook::Cell> cell_;
  hostbook::trust::Matcher matcher_;
  RecordId device_id_;
  Clock now_;
};

// The time a new host key's question stays open.
inline constexpr std::chrono::seconds kHostKeyQuestionLimit{300};

// The trust store with its questions through the prompt broker: a new key is
// asked about (trust and record, this time only, or refuse); a changed key is
// refused without a question, so a swapped server never gets a click-through.
class PromptedHostKeys final : public TrustStoreHostKeys {
public:
  PromptedHostKeys(std::weak_ptr<hostbook::HostBook::Cell> cell, hostbook::trust::Matcher matcher, RecordId device_id,
                   std::shared_ptr<prompt::Prompt> prompt, std::optional<prompt::Route> route,
                   std::chrono::steady_clock::duration limit = kHostKeyQuestionLimit, Clock now = {});

  asio::awaitable<ssh::SshResult<ssh::UnknownHostAnswer>> confirm_unknown(std::string host,
                                                                          ssh::HostKeyInfo presented) override;
  asio::awaitable<ssh::SshResult<ssh::ChangedKeyAnswer>> confirm_changed(std::string host,
                                                                         std::vector<ssh::HostKeyInfo> previous,
                                                                         ssh::HostKeyInfo presented) override;
  asio::awaitable<ssh::SshResult<bool>> ask_host(std::string host) override;

private:
  std::shared_ptr<prompt::Prompt> prompt_;
  std::optional<prompt::Route> route_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace korvane::core
