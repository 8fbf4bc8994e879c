#pragma once
// Effective connection parameters: each member from the nearest layer that
// sets it (host, its groups nearest first, the host defaults), else built-in.
#include <map>
#include <set>
#include <string>

#include "vault/records/host.h"

namespace korvane::vault {

struct ParamSource {
  enum class Kind : std::uint8_t { host, group, defaults, builtin };
  Kind kind = Kind::builtin;
  RecordId group_id{};  // for group
  bool operator==(const ParamSource&) const = default;
};

struct ParamLayer {
  enum class Kind : std::uint8_t { host = 0, group = 1, defaults = 2 };
  Kind kind = Kind::host;
  RecordId id{};
  bool operator==(const ParamLayer&) const = default;
};

struct EffectiveParams {
  RecordId host_id{};
  std::string address;
  ConnectionParams values;
  std::map<std::string, ParamSource, std::less<>> sources;  // member name -> where it came from
  std::optional<ParamLayer> password_source;
  std::set<RecordId> missing_refs;
};

namespace params {
EffectiveParams merge(const Host& host, const std::vector<Group>& chain, const ConnectionParams& defaults);
}  // namespace params

namespace hosts {
// "[addr]" when the address holds ":", "user@" before it, ":port" after.
std::string format_destination(std::string_view address, const std::optional<std::string>& user,
                               std::uint16_t port);
}  // namespace hosts

}  // namespace korvane::vault
