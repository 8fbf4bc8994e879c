#pragma once
// The hosts' names and their groups' names as the vault held them after its
// last change. Read without the vault's lock: a caller on a core thread (a
// notice's title) may not wait for vault work, yet a rename shows at once.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/record_id.h"
#include "vault/crdt/version.h"

namespace korvane::vault::storage {
class Storage;
}

namespace korvane::core::hostbook {

struct BookRead;

struct HostLabel {
  std::string name;
  std::optional<std::string> group;  // the name of the host's group, when it has one
  bool operator==(const HostLabel&) const = default;
};

class HostLabels {
public:
  // Under the vault's lock, on the blocking pool: the names `s` holds now.
  // After a commit only the hosts written since the last refresh are read
  // again, unless groups changed or that is not known. An unreadable listing
  // keeps the names read last.
  void refresh(const vault::storage::Storage& s);
  // The names of a read made under the lock.
  void take(const BookRead& read);
  // The vault was locked: nothing of it stays here.
  void clear();
  std::optional<HostLabel> find(const RecordId& host) const;

private:
  // What the last refresh read: the document (its peer), its version and the
  // groups' names then.
  struct Seen {
    std::uint64_t peer = 0;
    vault::crdt::VersionVector version;
    std::map<RecordId, std::string> groups;
  };
  void read_all(const vault::storage::Storage& s);
  bool read_written(const vault::storage::Storage& s);
  void set(std::map<RecordId, HostLabel> labels);

  std::mutex seen_mutex_;  // taken before mutex_
  std::optional<Seen> seen_;
  mutable std::mutex mutex_;
  std::map<RecordId, HostLabel> labels_;
};

}  // namespace korvane::core::hostbook
