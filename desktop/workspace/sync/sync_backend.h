#pragma once
// The sync page's calls into the core, each answered on the UI thread. Every
// call hands back a handle: dropping it drops the answer (a page load that a
// newer one replaced, a page that was left).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/secret.h"
#include "core/core_services.h"
#include "core/sync/views.h"
#include "desktop/workspace/sync/sync_rules.h"

namespace korvane::desktop::workspace::sync {

struct PageData {
  cs::SyncStatusView status;
  cs::SyncTargetView target;
  std::vector<cs::DeviceSummary> devices;
  std::optional<Protection> protection;
  // The departed devices whose keys are not all replaced yet, by id.
  std::vector<std::string> unfinished;
  // The vault's keys a removed device could have read (0: none, or not known).
  std::uint32_t vault_key_count = 0;
  // The devices' keys that hosts lack (empty when the vault could not tell).
  std::vector<DeviceKey> device_keys;
};

struct Removed {
  cs::SyncStatusView status;
  std::optional<Result<std::vector<HostKeyResult>>> keys;   // only when asked
  std::optional<Result<std::vector<ReplacementKey>>> plan;  // only when asked
};

// What a connect found at the target (the facade's connect result).
struct Connected {
  enum class Kind : std::uint8_t { empty_target, this_vault, other_vault };
  Kind kind = Kind::empty_target;
  bool password_join = false;  // other_vault: it also takes the vault password
};

// This device's link as the page shows it: its text and its QR code.
struct LinkOffer {
  std::string text;
  QrImage qr;
};

class SyncBackend {
public:
  using Held = std::shared_ptr<void>;
  virtual ~SyncBackend() = default;
  virtual Held load(std::function<void(Result<PageData>)> done) = 0;
  virtual Held connect(ConnectRequest request, std::optional<SecretString> password,
                       std::function<void(Result<Connected>)> done) = 0;
  virtual Held sync_now(std::function<void(Result<cs::SyncStatusView>)> done) = 0;
  // The status as it stands, without a run.
  virtual Held status(std::function<void(Result<cs::SyncStatusView>)> done) = 0;
  virtual Held disconnect(std::function<void(Result<void>)> done) = 0;
  virtual Held rename(std::string device_id, std::string name, std::function<void(Result<void>)> done) = 0;
  // Another device leaves the vault (its key rotation follows in the same
  // call), then what the choice asks; a later step fails in its own part.
  virtual Held remove(RemoveChoice choice, std::function<void(Result<Removed>)> done) = 0;
  // The departed device's keys to replace (filed once), and the run that
  // replaces them; `label` marks the new keys' lines on the hosts.
  virtual Held replacement_plan(std::string device_id, std::function<void(Result<std::vector<ReplacementKey>>)> done) = 0;
  virtual Held replace_keys(std::string device_id, std::string label,
                            std::function<void(Result<std::vector<ReplacedKey>>)> done) = 0;
  // A device's key put on the hosts (id, label) from this device: one
  // result per host, by label, a host's failure in its own row.
  virtual Held install_device_key(std::string key_id, std::vector<std::pair<std::string, std::string>> hosts,
                                  std::function<void(Result<std::vector<HostKeyResult>>)> done) = 0;
  // Joins the vault the target holds: its password, or the recovery phrase
  // (`recovery`); `merge` brings this device's own records along; the local
  // password, when given, is what this device's copy opens with.
  virtual Held join(SecretString secret, bool recovery, bool merge, std::optional<SecretString> local_password,
                    std::function<void(Result<cs::SyncStatusView>)> done) = 0;
  // The vault password changed on another device: the one this device knew, then the new one.
  virtual Held adopt_password(SecretString current, SecretString next, std::function<void(Result<void>)> done) = 0;
  // A new recovery key in place of the old one, still to be confirmed.
  virtual Held regenerate_recovery(std::function<void(Result<void>)> done) = 0;
  // The device link: a new offer (replacing the last), the wait for a
  // member's answer (dropping the handle ends it), and the join after the
  // codes were seen to match.
  virtual Held offer_link(std::function<void(Result<LinkOffer>)> done) = 0;
  virtual Held wait_link(std::function<void(Result<std::uint32_t>)> done) = 0;
  virtual Held confirm_link(bool merge, std::optional<SecretString> local_password,
                            std::function<void(Result<cs::SyncStatusView>)> done) = 0;
  // What the target being joined holds, read anew: after a join cut short,
  // the vault it still offers to join.
  virtual Held join_offer(std::function<void(Result<Connected>)> done) = 0;
  // Leaves no join pending; its outcome is not looked at.
  virtual void cancel_join() = 0;
};

// Over the installed core bridge and the core's sync facade.
std::unique_ptr<SyncBackend> core_sync_backend();

}  // namespace korvane::desktop::workspace::sync
