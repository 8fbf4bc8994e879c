#pragma once
// What the keys page draws of its data: the labels that tell keys of the same
// name apart, the class and policy texts, and the hosts that name a key.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "core/keyring/page_data.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/hosts/host_filter.h"

namespace korvane::desktop::workspace::keys {

// Key id to the label shown instead of the raw name. Names pass through
// display_safe; rows of the same shown name get " · " and their fingerprint,
// and the id as well when the fingerprint repeats among them. A unique name
// that needs no escape has no entry.
std::map<RecordId, std::string> key_labels(const std::vector<core::keyring::KeyRow>& rows);

// "In the vault", "Bound to hardware", "Security keys", with "Public key only".
std::string class_text(i18n::Language lang, const core::keyring::KeyRow& row);
// "Confirm once": no confirmation again for this long, as the new-key form offers it.
inline constexpr std::uint32_t kConfirmOnceSeconds = 15 * 60;
std::string confirm_policy_text(i18n::Language lang, const vault::records::ConfirmPolicy& policy);

// One option of a key's confirmation, shown read-only in its details: the
// three the new-key form offers, and a timed policy of other seconds as its own.
struct PolicyOption {
  std::string id;  // element id
  std::string label;
  bool selected = false;
};
std::vector<vault::records::ConfirmPolicy> policy_choices(const vault::records::ConfirmPolicy& current);
PolicyOption confirm_policy_option(i18n::Language lang, const vault::records::ConfirmPolicy& option,
                                   const vault::records::ConfirmPolicy& current);

struct HostRef {
  RecordId id;
  std::string label;  // display_safe of the host's name
};
// The saved hosts whose own key list names the key, in the list's order.
std::vector<HostRef> assigned_hosts(const std::vector<HostEntry>& hosts, const RecordId& key);
// The hosts of `ids` as the list names them; ids the list lacks are left out.
std::vector<HostRef> named_hosts(const std::vector<HostEntry>& hosts, const std::vector<RecordId>& ids);
// Where a key is installed, from its deployment records: the hosts that still
// lack it, else the hosts it was installed on, else that it is on none yet.
std::string install_line(i18n::Language lang, std::uint32_t missing, const std::vector<HostRef>& deployed);

}  // namespace korvane::desktop::workspace::keys
