// The WebDAV back end's connection: set-up from the target, one kept libcurl
// handle (its connection cache holds at most one connection), the request
// timing and body limit, and the certificate check.
#include "sync/storage/webdav.h"

#include <charconv>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "common/curl_library.h"
#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "common/text.h"

namespace korvane::sync::storage {

namespace {

using Clock = std::chrono::steady_clock;
using K = StorageError::Kind;

std::unexpected<StorageError> fail(K k) { return std::unexpected(StorageError::of(k)); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Space, colon and line breaks are not in the list, so a name cannot break up the "name: value"
// line that send builds.
bool header_name_ok(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  return true;
}

// CR and LF lie below 0x20, so a value cannot start another header line. Tab and bytes from 0x80
// up pass.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

// Time allowed until the response head is complete, upload included: 30 seconds plus 1 ms for
// every 100 bytes of body. 1,000,000 bytes give 40 seconds; from 60,000,000 on it stays at 630
// seconds, the value the formula reaches there.
std::chrono::milliseconds response_timeout(std::size_t n) {
  if (n >= 60'000'000) return std::chrono::milliseconds(630'000);
  return std::chrono::milliseconds(30'000 + n / 100);
}

StorageResult<WebDavSetup> client_setup(const WebDavTarget& target, SecretString password,
                                        std::chrono::seconds poll_interval) {
  WebDavSetup s;
  const std::string_view url = trim(target.url);
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail(K::invalid_path);
  s.scheme = lower(std::string(url.substr(0, sep)));
  if (s.scheme == "https") s.secure = true;
  else if (s.scheme == "http") { if (!target.allow_http) return fail(K::insecure_http); }
  else return fail(K::invalid_path);
  std::string_view rest = url.substr(sep + 3);
  const std::size_t auth_end = rest.find_first_of("/?#");
  // Without any of these characters auth_end is npos and the whole rest is the authority.
  s.authority = std::string(rest.substr(0, auth_end));
  // An '@' would mean a user name or password inside the URL; those come from the target and the
  // password argument.
  if (s.authority.empty() || s.authority.find('@') != std::string::npos) return fail(K::invalid_path);
  for (unsigned char c : s.authority)
    if (c <= 0x20 || c >= 0x7F) return fail(K::invalid_path);
  std::string_view port_text;
  // An IPv6 address stands in brackets. host gets it without them, as inet_pton needs it, while
  // authority keeps them for the request URL.
  if (s.authority.front() == '[') {
    const std::size_t close = s.authority.find(']');
    if (close == std::string::npos) return fail(K::invalid_path);
    s.host = s.authority.substr(1, close - 1);
    const std::string_view after = std::string_view(s.authority).substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(K::invalid_path);
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = s.authority.rfind(':');
    // Without a colon, substr up to npos takes the whole authority.
    s.host = s.authority.substr(0, colon);
    if (colon != std::string::npos) port_text = std::string_view(s.authority).substr(colon + 1);
  }
  if (s.host.empty()) return fail(K::invalid_path);
  s.port = s.secure ? 443 : 80;
  // "host:" with nothing after the colon keeps the default port of the scheme.
  if (!port_text.empty()) {
    unsigned p = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return fail(K::invalid_path);
      p = p * 10 + static_cast<unsigned>(c - '0');
      // Tested after every digit, so a long run of digits is refused before p can overflow.
      if (p > 65535) return fail(K::invalid_path);
    }
    if (p == 0) return fail(K::invalid_path);
    s.port = static_cast<std::uint16_t>(p);
  }
  std::string path = auth_end == std::string_view::npos ? std::string() : std::string(rest.substr(auth_end));
  // Query and fragment are dropped, and the base path always ends in a slash.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  if (path.back() != '/') path.push_back('/');
  // Spaces and non-ASCII characters must already be percent-encoded; nothing is encoded here.
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7F) return fail(K::invalid_path);
  s.base_path = std::move(path);
  // Lower case, because verify compares it with the output of hex_lower character by character.
  if (target.pinned_certificate) s.pinned = lower(std::string(trim(*target.pinned_certificate)));

  // Basic authentication is the base64 of "user:password". The plain and the encoded copies are
  // wiped as soon as the next form exists, leaving s.authorization as the copy that is kept.
  SecretString joined(target.user);
  joined.push_back(':');
  joined.append(password.view());
  password.clear();
  std::string encoded = crypto::base64_encode(joined.bytes());
  joined.clear();
  s.authorization = SecretString("Basic ");
  s.authorization.append(encoded);
  secure_zero(encoded.data(), encoded.size());
  // Shorter or longer wishes are moved to the nearest bound: 15 seconds become 30.
  s.poll_interval = std::clamp(poll_interval, std::chrono::seconds(30), std::chrono::seconds(3600));
  return s;
}

// The kept libcurl handle and everything one transfer needs.
struct WebDavBackend::Connection {
  const curl::Api* api = nullptr;  // set with the first handle
  CURL* easy = nullptr;
  // Connections curl has opened over all send calls; a request on the kept connection adds
  // nothing.
  long opened = 0;
  std::mutex outcome_mu;
  VerifierOutcome outcome;
  std::optional<std::string> pinned;
  std::string host;
  // interrupt sets this without taking request_mu_, which a running send holds, so it has to be
  // atomic. It stays set, and send keeps answering cancelled, until interrupt(false).
  std::atomic<bool> interrupted{false};
  bool timed_out = false;  // the transfer ran past one of the limits below

  // One transfer's state.
  const DavRequest* req = nullptr;
  DavResponse* resp = nullptr;
  // Body bytes handed to curl so far. As long as it is 0 the request may be sent again; see
  // on_seek and the end of send.
  std::size_t sent = 0;
  bool too_large = false;
  bool head_done = false;
  // Before the head is complete only head_deadline counts; afterwards head_at limits the whole
  // body and last_frame the silence between two pieces of it.
  Clock::time_point head_deadline{};
  Clock::time_point head_at{};
  Clock::time_point last_frame{};

  // easy is only created after api has been set, so a non-null handle implies a usable api.
  ~Connection() { if (easy) api->easy_cleanup(easy); }

  // SHA-256 over the DER form, in lower-case hex. With a null der, i2d_X509 allocates the buffer
  // itself, hence the OPENSSL_free. Empty on failure, which verify does not accept as a match.
  static std::string fingerprint(X509* cert) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    auto digest = crypto::sha256(ByteView(der, static_cast<std::size_t>(len)));
    OPENSSL_free(der);
    return text::hex_lower(digest.data(), digest.size());
  }

  // The whole decision on the server's certificate.
  static int verify(X509_STORE_CTX* ctx, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    const std::string presented = leaf ? fingerprint(leaf) : std::string();
    std::lock_guard lock(self->outcome_mu);
    // With a pin, the chain, the dates and the host name play no part, so a self-signed
    // certificate can match. On a mismatch both fingerprints are kept for the error send returns.
    if (self->pinned) {
      if (!presented.empty() && presented == *self->pinned) { self->outcome = {}; return 1; }
      self->outcome = {VerifierOutcome::Kind::changed, *self->pinned, presented};
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    unsigned char ip[16];
    // The expected name goes into the context before X509_verify_cert, which then checks it
    // together with the chain. An address has to be set as an IP, since it is matched against a
    // different kind of certificate entry than a DNS name.
    if (inet_pton(AF_INET, self->host.c_str(), ip) == 1 || inet_pton(AF_INET6, self->host.c_str(), ip) == 1)
      X509_VERIFY_PARAM_set1_ip_asc(param, self->host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, self->host.c_str(), self->host.size());
    if (X509_verify_cert(ctx) == 1) { self->outcome = {}; return 1; }
    // The presented fingerprint travels with the error, so the caller learns which certificate was
    // turned down.
    self->outcome = {VerifierOutcome::Kind::untrusted, {}, presented};
    return 0;
  }

  static CURLcode ssl_ctx(CURL*, void* ssl_ctx, void* arg) {
    auto* c = static_cast<SSL_CTX*>(ssl_ctx);
    // With a pin, send switches curl's peer check off, which leaves OpenSSL in a mode where a
    // client ignores a failed verification. Setting SSL_VERIFY_PEER again makes the 0 returned by
    // verify end the handshake.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(c, &Connection::verify, arg);
    return CURLE_OK;
  }

  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    std::string_view line(p, size * n);
    if (line.starts_with("HTTP/")) {
      // Each status line starts a new head, so headers of an interim 1xx answer do not mix with
      // those of the final one.
      self->resp->headers.clear();
      self->head_done = false;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends the head and starts both body timers.
      self->head_done = true;
      self->head_at = self->last_frame = Clock::now();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      self->resp->headers.emplace_back(lower(std::string(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
      // A large body grows once, not by doubling; never past the limit.
      const auto& [name, value] = self->resp->headers.back();
      std::size_t length = 0;
      if (name == "content-length" &&
          std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc{})
        self->resp->body.reserve(std::min(length, self->req->limit));
    }
    return size * n;
  }

  static std::size_t on_body(char* p, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    const std::size_t len = size * n;
    // Returning fewer bytes than offered makes curl abort with a general write error; too_large
    // tells send the real cause. A body of exactly limit bytes still passes.
    if (self->resp->body.size() + len > self->req->limit) { self->too_large = true; return 0; }
    self->resp->body.append(p, len);
    self->last_frame = Clock::now();
    return len;
  }

  // Hands out the next part of the body; the 0 returned once all of it is sent tells curl that the
  // upload is over.
  static std::size_t on_read(char* p, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    const auto& body = self->req->body;
    const std::size_t len = std::min(size * n, body.size() - self->sent);
    std::memcpy(p, body.data() + self->sent, len);
    self->sent += len;
    return len;
  }

  // curl resends on a kept connection that died; only a request none of whose
  // body went out may go again, or our own conditional write would come back
  // as a conflict.
  static int on_seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<Connection*>(arg);
    if (origin == SEEK_SET && offset == 0 && self->sent == 0) return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
  }

  // A non-zero return aborts the transfer. curl also calls this about once a second while nothing
  // moves, so a silent server is noticed. After the head, 30 seconds without data or 600 seconds
  // in total is too late. The interrupt is tested first and leaves timed_out alone, so the two
  // causes stay apart.
  static int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Connection*>(arg);
    if (self->interrupted.load()) return 1;
    const auto now = Clock::now();
    const bool late = !self->head_done ? now > self->head_deadline
                                       : now - self->last_frame > std::chrono::seconds(30) ||
                                             now - self->head_at > std::chrono::seconds(600);
    self->timed_out = self->timed_out || late;
    return late ? 1 : 0;
  }
};

WebDavBackend::WebDavBackend(WebDavSetup setup) : setup_(std::move(setup)), conn_(std::make_unique<Connection>()) {
  conn_->pinned = setup_.pinned;
  conn_->host = setup_.host;
}

WebDavBackend::~WebDavBackend() = default;

long WebDavBackend::connections_opened() const { return conn_->opened; }

void WebDavBackend::interrupt(bool on) { conn_->interrupted.store(on); }

// Sends one request and returns whatever status the server gives; a 404 is a normal result here,
// and only a failed transfer is an error. Requests run one at a time, because the curl handle and
// the per-transfer fields of Connection are shared.
StorageResult<DavResponse> WebDavBackend::send(const DavRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (!header_name_ok(name) || !header_value_ok(value)) return fail(K::invalid_path);
  std::lock_guard lock(request_mu_);
  auto loaded = curl::api();
  if (!loaded) return std::unexpected(StorageError::other_failure("no HTTP client"));
  const curl::Api* a = *loaded;
  Connection& c = *conn_;
  c.api = a;
  if (!c.easy) c.easy = a->easy_init();
  if (!c.easy) return std::unexpected(StorageError::other_failure("no HTTP client"));

  const std::string url = setup_.scheme + "://" + setup_.authority + request.target;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (c.interrupted.load()) return fail(K::cancelled);
    CURL* e = c.easy;
    // Clears the options of the last request but keeps the live connection, which is what lets the
    // next request reuse it.
    a->easy_reset(e);
    DavResponse resp;
    // request and resp belong to this call. Both pointers are set back to null after the transfer,
    // so Connection does not keep them beyond it.
    c.req = &request;
    c.resp = &resp;
    c.sent = 0;
    c.too_large = false;
    c.head_done = false;
    c.timed_out = false;
    c.head_deadline = Clock::now() + response_timeout(request.body.size());

    curl_slist* headers = nullptr;
    std::string auth = "authorization: ";
    auth.append(setup_.authorization.view());
    headers = a->slist_append(headers, "user-agent: korvane-sync");
    headers = a->slist_append(headers, auth.c_str());
    // slist_append has made its own copy, so this one can go at once; the copy in the list is
    // wiped after the transfer.
    secure_zero(auth.data(), auth.size());
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
      has_type = has_type || lower(name) == "content-type";
      const std::string line = name + ": " + value;
      headers = a->slist_append(headers, line.c_str());
    }
    // A name with nothing after the colon removes the header curl would add itself. Without
    // Expect, an upload does not wait for a "100 Continue" first.
    headers = a->slist_append(headers, "Expect:");
    headers = a->slist_append(headers, "Accept:");
    if (!has_type) headers = a->slist_append(headers, "Content-Type:");

    a->easy_setopt(e, CURLOPT_URL, url.c_str());
    a->easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    a->easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // A redirect comes back as its 3xx status and is not followed, so the authorization header
    // goes to the configured server only.
    a->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which does not go together with several
    // threads.
    a->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    a->easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    a->easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
    a->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    a->easy_setopt(e, CURLOPT_PROTOCOLS_STR, setup_.secure ? "https" : "http");
    a->easy_setopt(e, CURLOPT_HEADERFUNCTION, &Connection::on_header);
    a->easy_setopt(e, CURLOPT_HEADERDATA, &c);
    a->easy_setopt(e, CURLOPT_WRITEFUNCTION, &Connection::on_body);
    a->easy_setopt(e, CURLOPT_WRITEDATA, &c);
    a->easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    a->easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Connection::on_progress);
    a->easy_setopt(e, CURLOPT_XFERINFODATA, &c);
    // Sets the method word for all requests, including WebDAV methods curl has no option for. The
    // options below only decide how bodies are sent and received.
    a->easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET") a->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (!request.body.empty()) {
      a->easy_setopt(e, CURLOPT_UPLOAD, 1L);
      a->easy_setopt(e, CURLOPT_READFUNCTION, &Connection::on_read);
      a->easy_setopt(e, CURLOPT_READDATA, &c);
      a->easy_setopt(e, CURLOPT_SEEKFUNCTION, &Connection::on_seek);
      a->easy_setopt(e, CURLOPT_SEEKDATA, &c);
      a->easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "PUT") {
      // An empty PUT still has to be an upload of known size 0, so that it carries a content
      // length of 0.
      a->easy_setopt(e, CURLOPT_UPLOAD, 1L);
      a->easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
      a->easy_setopt(e, CURLOPT_READFUNCTION, &Connection::on_read);
      a->easy_setopt(e, CURLOPT_READDATA, &c);
    }
    // A HEAD answer may name a content length but has no body; without this curl would wait for
    // one.
    if (request.method == "HEAD") a->easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (setup_.secure) {
      // The pin alone decides when there is one; otherwise the chain and the name.
      const long check = setup_.pinned ? 0L : 1L;
      // With a pin, curl's own checks must be off, or it would still compare the host name after
      // verify has accepted the certificate.
      a->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, check);
      a->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, check ? 2L : 0L);
      a->easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Connection::ssl_ctx);
      a->easy_setopt(e, CURLOPT_SSL_CTX_DATA, &c);
      // A resumed TLS session brings no certificate, so verify would not be called; without the
      // cache every new connection is checked.
      a->easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      {
        std::lock_guard ol(c.outcome_mu);
        // Reset for each attempt, so an error below cannot report the certificate of an earlier
        // handshake.
        c.outcome = {};
      }
    }

    const CURLcode rc = a->easy_perform(e);
    // The authorization line goes the way of the secret.
    for (curl_slist* h = headers; h; h = h->next) secure_zero(h->data, std::strlen(h->data));
    a->slist_free_all(headers);
    long connects = 0;
    // Counts the connections this transfer had to open; 0 means it ran on the kept one.
    a->easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
    c.opened += connects;
    c.req = nullptr;
    c.resp = nullptr;
    if (rc == CURLE_OK) {
      long status = 0;
      a->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      resp.status = static_cast<int>(status);
      return resp;
    }
    // A failed connection is never kept.
    a->easy_cleanup(c.easy);
    // The new handle is made right away because the second attempt and the next send both start
    // from c.easy.
    c.easy = a->easy_init();
    if (!c.easy) return std::unexpected(StorageError::other_failure("no HTTP client"));
    // The flags are read before rc, because curl reports an aborted callback only in general
    // terms. The size limit comes first, then the interrupt, then time.
    if (c.too_large) return std::unexpected(StorageError::answer_too_large());
    if (c.interrupted.load()) return fail(K::cancelled);
    // Out of time: said as such, never as a cancel.
    if (c.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(StorageError::timed_out());
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM) {
      std::lock_guard ol(c.outcome_mu);
      // verify left its reason in outcome. A TLS failure with no such reason, for instance a
      // handshake the server broke off, counts as unavailable.
      if (c.outcome.kind == VerifierOutcome::Kind::untrusted) return std::unexpected(StorageError::untrusted(c.outcome.presented));
      if (c.outcome.kind == VerifierOutcome::Kind::changed)
        return std::unexpected(StorageError::changed(c.outcome.pinned, c.outcome.presented));
      return fail(K::unavailable);
    }
    // Once more on a fresh connection only when the kept one failed before the
    // head and none of the body went out.
    const bool kept = connects == 0;
    // A server may close an idle connection just as it is reused; that is the case repeated here.
    // A new connection that fails, or one that took even one byte of the body, is not tried again,
    // because the server may have acted on the request.
    if (attempt == 0 && kept && !c.head_done && c.sent == 0 && rc != CURLE_ABORTED_BY_CALLBACK) continue;
    return fail(K::unavailable);
  }
  return fail(K::unavailable);
}

// The backend is handed out only after the set-up, ensure_collections and probe have all
// succeeded; the first error is returned and the half-opened backend is released.
StorageResult<std::shared_ptr<WebDavBackend>> WebDavBackend::open_now(const WebDavTarget& target, SecretString password,
                                                                      std::chrono::seconds poll_interval) {
  auto setup = TRY(client_setup(target, std::move(password), poll_interval));
  std::shared_ptr<WebDavBackend> b(new WebDavBackend(std::move(setup)));
  TRY(b->ensure_collections(""));
  TRY(b->probe());
  return b;
}

// Runs open_now through run_blocking, off the awaiting coroutine. The job owns its target and
// password, and is mutable so that the password can be moved on and not copied. Exceptions are
// turned into a storage error here.
asio::awaitable<StorageResult<std::shared_ptr<WebDavBackend>>> WebDavBackend::open(WebDavTarget target,
                                                                                   SecretString password,
                                                                                   std::chrono::seconds poll_interval) {
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(StorageError::other_failure("worker failed"));
  try {
    auto job = [target = std::move(target), password = std::move(password), poll_interval]() mutable {
      return open_now(target, std::move(password), poll_interval);
    };
    auto r = co_await async::run_blocking(**rt, std::move(job));
    co_return r;
  } catch (...) {
    co_return std::unexpected(StorageError::other_failure("worker failed"));
  }
}

}  // namespace korvane::sync::storage
