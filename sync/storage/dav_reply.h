#pragma once
// Reading what a WebDAV server answers: entity tags as versions, status codes
// as storage errors, percent-encoded hrefs and the multistatus body of a
// PROPFIND (our own reader: namespaces, CDATA, character references; no DTD).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/storage/backend.h"

namespace korvane::sync::storage {

using DavHeaders = std::vector<std::pair<std::string, std::string>>;  // names in lower case

struct DavEntry {
  std::string href;
  bool collection = false;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> etag;
  bool operator==(const DavEntry&) const = default;
};

// Trimmed, "W/" dropped, put between double quotes unless it starts with one.
std::string normalize_etag(std::string_view etag);
// A server's entity tag as a version, normalized; none when it is empty or
// holds a control byte other than a tab or a byte past ASCII (it goes back in
// an If-Match line).
std::optional<std::string> version_of(std::string_view etag);
// "etag", else "oc-etag", as a version.
std::optional<std::string> reply_version(const DavHeaders& headers);
// "%XX" of either case decoded; none for a stray "%" or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);
// A status a request does not accept, as the storage's error; a redirect
// names the scheme and host its "location" sends to.
StorageError status_error(int status, const DavHeaders& headers);
// "https://host:port" of an absolute address (user info left out), empty for
// a relative one or one that is not plain ASCII.
std::string redirect_origin(std::string_view location);
// The "response" elements of a 207 body, in document order; `Other` "listing"
// when the body is not well-formed.
StorageResult<std::vector<DavEntry>> read_multistatus(std::string_view body);

// The first value of a header (name in lower case).
const std::string* find_header(const DavHeaders& headers, std::string_view name);

}  // namespace korvane::sync::storage
