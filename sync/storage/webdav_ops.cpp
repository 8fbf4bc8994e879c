// What the WebDAV back end asks of the server: the layout below
// "korvane-vault/v1/", collections, listings, versions from ETags and the
// conditional PUT with its fall-backs.
#include <sys/random.h>

#include <cstdio>

#include "sync/storage/webdav.h"

namespace korvane::sync::storage {

namespace {

using K = StorageError::Kind;

// Turns object keys into HTTP requests and the server's replies into versions, listings or errors.
// Reads, writes and removals go through object_request, which puts the path below the remote root
// and hands it to send. probe records in conditional_writes_ whether the server refuses a PUT
// whose condition fails; write_now uses that flag to choose between a condition on the PUT and a
// version check before it. write_now creates folders only when a PUT answers 404 or 409, then
// sends it again. known_ holds the collections already confirmed, and known_mu_ guards it.
constexpr std::size_t kSmallLimit = 65'536;
// 16 MiB, for PROPFIND replies that describe a whole folder; the 64 KiB limit serves requests
// whose reply body is not read.
constexpr std::size_t kListingLimit = 16'777'216;
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
    "<d:getcontentlength/><d:getetag/></d:prop></d:propfind>";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
bool ok2xx(int s) { return s >= 200 && s <= 299; }
std::unexpected<StorageError> fail(K k) { return std::unexpected(StorageError::of(k)); }

// "a/b/c" gives "a/b"; a key without a slash gives "", which ensure_collections takes as the root
// alone.
std::string dir_of(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// An href's path: scheme and authority dropped, percent-decoded.
std::optional<std::string> href_path(std::string_view href) {
  if (const std::size_t scheme = href.find("://"); scheme != std::string_view::npos) {
    const std::size_t slash = href.find('/', scheme + 3);
    href = slash == std::string_view::npos ? std::string_view("/") : href.substr(slash);
  }
  return percent_decode(href);
}

}  // namespace

StorageResult<DavResponse> WebDavBackend::object_request(const std::string& method, const std::string& path,
                                                         DavHeaders headers, std::vector<std::uint8_t> body,
                                                         std::size_t limit) {
  DavRequest r{method, root_path() + path, std::move(headers), std::move(body), limit};
  return send(r);
}

// Builds the list of collections from the outside in, because MKCOL fails while a parent is
// missing. For "a/b" that is korvane-vault/, the v1 root, a/ and a/b/; an empty dir leaves just
// the first two.
StorageResult<void> WebDavBackend::ensure_collections(const std::string& dir) {
  std::vector<std::string> urls{setup_.base_path + "korvane-vault/", root_path()};
  std::string sofar = root_path();
  std::size_t start = 0;
  while (start <= dir.size() && !dir.empty()) {
    const std::size_t slash = dir.find('/', start);
    const std::string seg = dir.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!seg.empty()) {
      sofar += seg + "/";
      urls.push_back(sofar);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const auto& url : urls) {
    {
      // The lock covers the lookup and not the request, so a slow server does not block other
      // users of known_. Two callers may then both send MKCOL for one URL, and the later one gets
      // an accepted status.
      std::lock_guard lock(known_mu_);
      if (known_.contains(url)) continue;
    }
    DavRequest r{"MKCOL", url, {}, {}, kSmallLimit};
    auto reply = TRY(send(r));
    const int s = reply.status;
    // 405 is the usual answer for a collection that already exists, so it counts as success and is
    // remembered like a fresh 201.
    if (s != 200 && s != 201 && s != 204 && s != 301 && s != 405) return std::unexpected(status_error(s, reply.headers));
    std::lock_guard lock(known_mu_);
    known_.insert(url);
  }
  return {};
}

// Sends the same create-only PUT twice under a random name. The first must succeed; the second
// finds the object there, so a server that honours the condition has to refuse it.
StorageResult<void> WebDavBackend::probe() {
  unsigned char b[4];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
    return std::unexpected(StorageError::other_failure("no randomness"));
  char name[32];
  std::snprintf(name, sizeof name, ".korvane-probe-%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  const DavHeaders cond{{"if-none-match", "*"}};
  auto first = TRY(object_request("PUT", name, cond, bytes_of("probe"), kSmallLimit));
  if (!ok2xx(first.status)) return std::unexpected(status_error(first.status, first.headers));
  auto second = object_request("PUT", name, cond, bytes_of("probe"), kSmallLimit);
  // The delete comes before the check of the second reply, so the probe object is cleaned up even
  // when that request failed. Its own result does not affect the outcome.
  auto removed = object_request("DELETE", name, {}, {}, kSmallLimit);
  (void)removed;
  if (!second) return std::unexpected(second.error());
  // Just 412 proves that the condition was evaluated. A 201 or 204 here means the server overwrote
  // the object, and write_now must compare versions itself.
  conditional_writes_ = second->status == 412;
  return {};
}

StorageResult<std::vector<DavEntry>> WebDavBackend::propfind(const std::string& path, const char* depth) {
  auto reply = TRY(object_request("PROPFIND", path,
                                  {{"depth", depth}, {"content-type", "application/xml; charset=utf-8"}},
                                  bytes_of(kPropfindBody), kListingLimit));
  if (reply.status != 207) return std::unexpected(status_error(reply.status, reply.headers));
  return read_multistatus(reply.body);
}

StorageResult<std::optional<std::string>> WebDavBackend::current_version(const std::string& key) {
  auto entries = propfind(key, "0");
  if (!entries) {
    // A missing object is an answer, not a failure. Other errors are passed on, so that a failed
    // query is not mistaken for a free key.
    if (entries.error().kind == K::not_found) return std::optional<std::string>{};
    return std::unexpected(entries.error());
  }
  for (const auto& e : *entries)
    if (!e.collection) return e.etag ? std::optional<std::string>(normalize_etag(*e.etag)) : std::nullopt;
  return std::optional<std::string>{};
}

StorageResult<ObjectData> WebDavBackend::read_now(const std::string& key) {
  TRY(validate_object_key(key));
  auto reply = TRY(object_request("GET", key, {}, {}, max_object_size));
  if (!ok2xx(reply.status)) return std::unexpected(status_error(reply.status, reply.headers));
  return ObjectData{std::vector<std::uint8_t>(reply.body.begin(), reply.body.end()), reply_version(reply.headers)};
}

// Takes the ETag from the PUT's reply when there is one, else asks with a PROPFIND. Having no
// version at all is an error, since the caller needs one for its next IfVersion write.
StorageResult<std::string> WebDavBackend::version_after_write(const DavResponse& reply, const std::string& key) {
  if (auto v = reply_version(reply.headers)) return *v;
  auto v = TRY(current_version(key));
  if (!v) return std::unexpected(StorageError::other_failure("no version after write"));
  return *v;
}

StorageResult<std::string> WebDavBackend::write_now(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                                    const WritePrecondition& precondition) {
  TRY(validate_object_key(key));
  if (bytes.size() > max_object_size) return fail(K::too_large);
  const auto* if_version = std::get_if<IfVersion>(&precondition);
  const bool create_only = std::holds_alternative<CreateOnly>(precondition);
  // The server would ignore a condition, so the current version is compared here and the PUT below
  // goes out with no condition header.
  if (!conditional_writes_) {
    auto cur = TRY(current_version(key));
    if (create_only && cur) return fail(K::already_exists);
    if (if_version && (!cur || *cur != if_version->version)) return fail(K::conflict);
  }
  DavHeaders cond;
  if (conditional_writes_ && create_only) cond.emplace_back("if-none-match", "*");
  if (conditional_writes_ && if_version) {
    // A weak tag never matches with If-Match: the object counts as changed.
    if (if_version->version.starts_with("W/")) return fail(K::conflict);
    cond.emplace_back("if-match", if_version->version);
  }
  auto reply = TRY(object_request("PUT", key, cond, bytes, kSmallLimit));
  // A PUT into a missing collection answers 409, or 404 on some servers. What known_ says can no
  // longer be relied on, as a folder may have been deleted remotely, so it is emptied before the
  // folders are made again.
  if (reply.status == 409 || reply.status == 404) {
    {
      std::lock_guard lock(known_mu_);
      known_.clear();
    }
    TRY(ensure_collections(dir_of(key)));
    reply = TRY(object_request("PUT", key, cond, bytes, kSmallLimit));
  }
  const int s = reply.status;
  if (s == 200 || s == 201 || s == 204) return version_after_write(reply, key);
  if (s == 412) {
    if (create_only) return fail(K::already_exists);
    if (!if_version) return fail(K::conflict);
    // Some servers compare differently (a weak tag just after a write): ask
    // for the version and write unconditionally when it is still ours.
    auto cur = TRY(current_version(key));
    if (!cur || *cur != if_version->version) return fail(K::conflict);
    auto again = TRY(object_request("PUT", key, {}, bytes, kSmallLimit));
    if (!ok2xx(again.status)) return std::unexpected(status_error(again.status, again.headers));
    return version_after_write(again, key);
  }
  return std::unexpected(status_error(s, reply.headers));
}

StorageResult<void> WebDavBackend::remove_now(const std::string& key) {
  TRY(validate_object_key(key));
  auto reply = TRY(object_request("DELETE", key, {}, {}, kSmallLimit));
  const int s = reply.status;
  // 404 counts as removed: the object is gone either way, and a repeated removal succeeds.
  if (s == 200 || s == 202 || s == 204 || s == 404) return {};
  return std::unexpected(status_error(s, reply.headers));
}

// Walks the folders with an explicit stack, one Depth 1 PROPFIND each. The prefix filters objects
// but does not narrow the walk, and the result is in no sorted order.
StorageResult<std::vector<ObjectInfo>> WebDavBackend::list_now(const std::string& prefix) {
  TRY(validate_prefix(prefix));
  // Decoded once here because href_path decodes too; comparing an encoded root with decoded paths
  // would drop entries when the base path holds escapes.
  const auto root = percent_decode(root_path());
  if (!root) return fail(K::invalid_path);
  std::vector<ObjectInfo> out;
  std::vector<std::string> stack{""};
  std::set<std::string> visited;
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    // A server that names the same folder twice costs no second request and cannot keep the loop
    // going.
    if (!visited.insert(root_path() + dir).second) continue;
    auto entries = propfind(dir, "1");
    if (!entries) {
      // A folder may vanish between being listed and being visited, and a root not yet created
      // simply lists as empty.
      if (entries.error().kind == K::not_found) continue;
      return std::unexpected(entries.error());
    }
    std::string self = dir;
    while (!self.empty() && self.back() == '/') self.pop_back();
    for (const auto& e : *entries) {
      auto path = href_path(e.href);
      if (!path || !path->starts_with(*root)) continue;
      std::string rel = path->substr(root->size());
      while (!rel.empty() && rel.back() == '/') rel.pop_back();
      // A Depth 1 reply also contains the folder asked about; without this check it would be
      // handled as its own child.
      if (rel.empty() || rel == self) continue;
      // A name that is no key of ours (a ".." segment, a byte no key holds)
      // is neither listed nor followed: it could lead out of the vault's folder.
      if (!validate_object_key(rel)) continue;
      if (e.collection) {
        // Limits the depth: "a" and "a/b" are followed, "a/b/c" with two slashes is not, so
        // objects have at most three segments.
        if (std::count(rel.begin(), rel.end(), '/') <= 1) stack.push_back(rel + "/");
        continue;
      }
      if (!rel.starts_with(prefix)) continue;
      out.push_back(ObjectInfo{rel, e.etag ? std::optional<std::string>(normalize_etag(*e.etag)) : std::nullopt,
                               e.content_length.value_or(0)});
    }
  }
  return out;
}

}  // namespace korvane::sync::storage
