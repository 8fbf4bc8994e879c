#pragma once
// The synchronous host-key operations of a connection over the trust store:
// the keys trusted for a host, the policy, and recording an accepted key.
// The questions (operations 2 to 4) are the host-book delegate's.
#include <functional>
#include <memory>

#include "core/hostbook/host_book.h"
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
                                  const std::vector<ssh::KnownHostEntry>& replaced) override;

private:
  std::weak_ptr<hostbook::HostBook::Cell> cell_;
  hostbook::trust::Matcher matcher_;
  RecordId device_id_;
  Clock now_;
};

}  // namespace korvane::core
