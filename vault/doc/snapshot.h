#pragma once
// One read-only pass over the whole document for the exports: typed hosts
// and groups, salvaged settings and defaults, and every field an export
// cannot carry recorded as an omission.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vault/doc/write_value.h"
#include "vault/records/connection_params.h"
#include "vault/records/host.h"

namespace korvane::vault::doc {
struct VaultDoc;

// The per-kind export normalisation of stored records, supplied by the
// export code: the record to keep (none to leave it out) and the labels of
// the fields it dropped.
struct ExportNormaliser {
  struct Result {
    std::optional<doc::Json> record;
    std::vector<std::string> dropped;
  };
  std::function<VaultResult<Result>(std::string_view container, const doc::Json& record)> read_record;
  // Scrubs the secret variable defaults of a snippet in place.
  std::function<void(doc::Json& snippet)> scrub_snippet;
};

struct DocSnapshot {
  using Omission = std::tuple<std::string, std::string, std::string>;  // container, id text, label

  records::ConnectionParams defaults;
  std::vector<records::Host> hosts;
  doc::Json settings = doc::Json::object();
  std::set<Omission> fields;
  std::set<RecordId> commented_hosts;
  std::map<RecordId, records::Group> groups;

  // What the records read so far pass on to the hosts they comment.
  std::set<RecordId> groups_with, keys_with;
  bool host_keys = false;

  void omit(std::string_view container, std::string_view id, std::string_view label);
  // Removes the omitted members of one record (swap-remove, as the export writes them).
  void strip_omitted(std::string_view container, const RecordId& id, doc::Json& record) const;
};

// Keeps every member of `stored` that reads back as T, in canonical form;
// records every other member as an omission.
template <class T>
VaultResult<Json> salvage_record(DocSnapshot& snap, std::string_view container, std::string_view id,
                                 std::string_view prefix, const Json& stored, const T& templ);
// The same against the template's written form, for a caller that salvages
// many records of one kind.
template <class T>
VaultResult<Json> salvage_against(DocSnapshot& snap, std::string_view container, std::string_view id,
                                  std::string_view prefix, const Json& stored, const Json& tmpl);

VaultResult<DocSnapshot> snapshot(const VaultDoc& vd, const ExportNormaliser& normaliser);

// The same in steps, for a writer that reads the other records in its own
// pass: hosts, groups and settings first; then each other record with the
// labels its normalisation dropped; then the rest, before the hosts' comments
// are read.
VaultResult<DocSnapshot> begin_snapshot(const VaultDoc& vd);
void note_record(DocSnapshot& snap, std::string_view container, const RecordId& id, const Json& rec,
                 const std::vector<std::string>& dropped);
VaultResult<void> finish_snapshot(const VaultDoc& vd, DocSnapshot& snap);

}  // namespace korvane::vault::doc
