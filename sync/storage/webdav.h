#pragma once
// A WebDAV server as a storage target: objects below <base>/korvane-vault/v1/,
// one kept HTTP/1.1 connection (libcurl) with Basic auth, versions from ETags,
// conditional PUTs with fall-backs for servers that ignore the conditions.
// A pinned server certificate is the SHA-256 of its whole DER encoding,
// checked in our own verify callback; without a pin the chain and the host
// name are verified against the system's trust store.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/secret.h"
#include "sync/storage/backend.h"
#include "sync/storage/dav_reply.h"

namespace korvane::sync::storage {

struct WebDavTarget {
  std::string url;
  std::string user;
  bool allow_http = false;
  std::optional<std::uint32_t> poll_seconds;
  std::optional<std::string> pinned_certificate;  // SHA-256 as hex digits
  bool operator==(const WebDavTarget&) const = default;
};

// What the certificate check saw on the last handshake.
struct VerifierOutcome {
  enum class Kind { none, untrusted, changed } kind = Kind::none;
  std::string pinned;
  std::string presented;
};

// The fixed state a WebDAV back end works from; no network I/O.
struct WebDavSetup {
  bool secure = false;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string authority;
  std::string base_path;  // ends in "/"
  std::optional<std::string> pinned;  // lower case
  SecretString authorization;  // "Basic ..."
  std::chrono::seconds poll_interval{60};
};
StorageResult<WebDavSetup> client_setup(const WebDavTarget& target, SecretString password,
                                        std::chrono::seconds poll_interval);

struct DavRequest {
  std::string method;
  std::string target;  // origin form, starting with the base path
  DavHeaders headers;
  std::vector<std::uint8_t> body;
  std::size_t limit = 65'536;
};

struct DavResponse {
  int status = 0;
  DavHeaders headers;
  std::string body;
};

// How long a request may take until its response head: 30 s plus 1 ms per 100
// bytes sent, 630 s from 60,000,000 bytes on.
std::chrono::milliseconds response_timeout(std::size_t body_size);

class WebDavBackend final : public StorageBackend {
public:
  static StorageResult<std::shared_ptr<WebDavBackend>> open_now(const WebDavTarget& target, SecretString password,
                                                                std::chrono::seconds poll_interval);
  static asio::awaitable<StorageResult<std::shared_ptr<WebDavBackend>>> open(WebDavTarget target, SecretString password,
                                                                             std::chrono::seconds poll_interval);
  ~WebDavBackend() override;

  BackendCapabilities capabilities() const override { return {conditional_writes_, false, true}; }
  std::chrono::seconds poll_interval() const override { return setup_.poll_interval; }

  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& prefix) override;
  StorageResult<ObjectData> read_now(const std::string& key) override;
  StorageResult<std::string> write_now(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                       const WritePrecondition& precondition) override;
  StorageResult<void> remove_now(const std::string& key) override;

  void interrupt(bool on) override;

  // One HTTP exchange on the kept connection; any status is a success here.
  StorageResult<DavResponse> send(const DavRequest& request);
  // The collections below the remote root that the path names, created when missing.
  StorageResult<void> ensure_collections(const std::string& dir);
  StorageResult<std::vector<DavEntry>> propfind(const std::string& path, const char* depth);
  StorageResult<std::optional<std::string>> current_version(const std::string& key);

  // Tests: connections opened so far.
  long connections_opened() const;
  std::string root_path() const { return setup_.base_path + "korvane-vault/v1/"; }

private:
  struct Connection;
  explicit WebDavBackend(WebDavSetup setup);

  StorageResult<DavResponse> object_request(const std::string& method, const std::string& path, DavHeaders headers,
                                            std::vector<std::uint8_t> body, std::size_t limit);
  StorageResult<void> probe();
  StorageResult<std::string> version_after_write(const DavResponse& reply, const std::string& key);

  WebDavSetup setup_;
  bool conditional_writes_ = false;
  std::mutex request_mu_;
  std::unique_ptr<Connection> conn_;
  std::mutex known_mu_;
  std::set<std::string> known_;
};

}  // namespace korvane::sync::storage
