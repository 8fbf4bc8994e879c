// links: korvane_update korvane_sync_storage PkgConfig::curl
// enters: HttpsTransport::fetch_now transport::resolve_location transport::parse_url WebDavBackend::send
// enters: WebDavBackend::open_now WebDavBackend::list_now WebDavBackend::read_now WebDavBackend::write_now
// enters: storage::reply_version storage::status_error storage::read_multistatus
// What an HTTP server answers, through the update transport (a feed fetch
// and its redirects) or the WebDAV back end (its start, a listing, a read, a
// conditional write, a removal). The transfer library is this file's own
// stand-in behind the same function table: each transfer takes the next
// response of the input (responses split at lines "%%"; a head up to its
// empty line, then the body) and hands its header lines and body to the
// callbacks as the library does. Its URL parser is the real one.
// Oracles: every address fetched keeps the transport's rules (https, or http
// to this machine) and no more than six are fetched; a body taken stays
// within its limit; WebDAV requests stay below the vault's folder, listed keys
// are keys the back end itself accepts, versions carry no control byte.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/curl_library.h"
#include "fuzz/oracles.h"
#include "sync/storage/webdav.h"
#include "update/transport.h"

using namespace korvane;
using fuzz::require;

namespace {

// ---- the transfer library's stand-in ----

std::deque<std::string> g_responses;
std::vector<std::string> g_urls;

struct Handle {
  curl_write_callback header = nullptr, body = nullptr;
  void *header_data = nullptr, *body_data = nullptr, *read_data = nullptr, *progress_data = nullptr;
  curl_read_callback read = nullptr;
  curl_xferinfo_callback progress = nullptr;
  std::string url;
  bool nobody = false;
  long status = 0;
};
Handle* of(CURL* c) { return reinterpret_cast<Handle*>(c); }

CURL* easy_init() { return reinterpret_cast<CURL*>(new Handle); }
void easy_cleanup(CURL* c) { delete of(c); }
void easy_reset(CURL* c) { *of(c) = Handle{}; }

CURLcode easy_setopt(CURL* c, CURLoption o, ...) {
  Handle& h = *of(c);
  va_list ap;
  va_start(ap, o);
  switch (o) {
    case CURLOPT_HEADERFUNCTION: h.header = va_arg(ap, curl_write_callback); break;
    case CURLOPT_HEADERDATA: h.header_data = va_arg(ap, void*); break;
    case CURLOPT_WRITEFUNCTION: h.body = va_arg(ap, curl_write_callback); break;
    case CURLOPT_WRITEDATA: h.body_data = va_arg(ap, void*); break;
    case CURLOPT_READFUNCTION: h.read = va_arg(ap, curl_read_callback); break;
    case CURLOPT_READDATA: h.read_data = va_arg(ap, void*); break;
    case CURLOPT_XFERINFOFUNCTION: h.progress = va_arg(ap, curl_xferinfo_callback); break;
    case CURLOPT_XFERINFODATA: h.progress_data = va_arg(ap, void*); break;
    case CURLOPT_URL: h.url = va_arg(ap, const char*); break;
    case CURLOPT_NOBODY: h.nobody = va_arg(ap, long) != 0; break;
    default: break;
  }
  va_end(ap);
  return CURLE_OK;
}

CURLcode easy_perform(CURL* c) {
  Handle& h = *of(c);
  if (g_responses.empty()) return CURLE_COULDNT_CONNECT;
  g_urls.push_back(h.url);
  if (h.progress && h.progress(h.progress_data, 0, 0, 0, 0) != 0) return CURLE_ABORTED_BY_CALLBACK;
  if (h.read) {
    char buf[16384];
    for (int i = 0; i < 8192 && h.read(buf, 1, sizeof buf, h.read_data) > 0; ++i) {
    }
  }
  const std::string r = std::move(g_responses.front());
  g_responses.pop_front();
  std::size_t at = 0;
  bool head_done = false, status_next = true;
  while (at < r.size() && !head_done) {
    const auto nl = r.find('\n', at);
    const std::size_t end = nl == std::string::npos ? r.size() : nl + 1;
    std::string line = r.substr(at, end - at);
    at = end;
    // A head starts with "HTTP/1.x NNN"; the library refuses anything else.
    if (status_next) {
      const bool ok = line.size() >= 12 && line.starts_with("HTTP/1.") && line[8] == ' ' &&
                      std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) &&
                      (line.size() == 12 || line[12] == ' ' || line[12] == '\r' || line[12] == '\n');
      if (!ok) return CURLE_WEIRD_SERVER_REPLY;
      h.status = std::stol(line.substr(9, 3));
      status_next = false;
    }
    head_done = line == "\r\n" || line == "\n";
    if (h.header && h.header(line.data(), 1, line.size(), h.header_data) != line.size()) return CURLE_WRITE_ERROR;
    // An interim answer's head is followed by the next one.
    if (head_done && h.status >= 100 && h.status < 200) head_done = false, status_next = true;
  }
  if (!head_done) return CURLE_RECV_ERROR;
  if (h.nobody) return CURLE_OK;
  for (std::size_t n = 0; at < r.size(); at += n) {
    n = std::min<std::size_t>(r.size() - at, 1 + (at * 13) % 4093);
    std::string chunk = r.substr(at, n);
    if (h.body && h.body(chunk.data(), 1, chunk.size(), h.body_data) != chunk.size()) return CURLE_WRITE_ERROR;
  }
  return CURLE_OK;
}

CURLcode easy_getinfo(CURL* c, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  CURLcode rc = CURLE_OK;
  if (info == CURLINFO_RESPONSE_CODE) *va_arg(ap, long*) = of(c)->status;
  else if (info == CURLINFO_NUM_CONNECTS) *va_arg(ap, long*) = 1;
  else if (info == CURLINFO_CAINFO || info == CURLINFO_CAPATH) *va_arg(ap, char**) = nullptr;
  else rc = CURLE_UNKNOWN_OPTION;
  va_end(ap);
  return rc;
}

const curl::Api kApi{easy_init,         easy_cleanup,          easy_reset, easy_setopt,      easy_perform,
                     easy_getinfo,      curl_slist_append,     curl_slist_free_all, curl_url, curl_url_cleanup,
                     curl_url_set};

// ---- the two clients ----

void fetch_feed() {
  update::TransportLimits limits;
  limits.ca_file = "/dev/null";  // trusted roots "exist": https is tried
  auto t = std::make_shared<update::HttpsTransport>("korvane-fuzz", limits);
  update::MemorySink sink;
  constexpr std::uint64_t kLimit = 4096;
  auto r = t->fetch_now("https://updates.example/feed.json", kLimit, sink, Cancel{});
  require(g_urls.size() <= std::size_t(limits.max_requests));
  for (const auto& u : g_urls) {
    auto parsed = update::transport::parse_url(u);
    require(parsed && (parsed->https || update::transport::is_loopback_host(parsed->host)));
  }
  if (r) require(sink.body.size() <= kLimit);
}

bool control_free(const std::optional<std::string>& v) {
  if (!v) return true;
  for (unsigned char c : *v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void dav_session() {
  sync::storage::WebDavTarget target;
  target.url = "https://dav.example/remote/";
  target.user = "u";
  auto opened = sync::storage::WebDavBackend::open_now(target, SecretString("pw"), std::chrono::seconds(60));
  if (opened) {
    auto& b = **opened;
    if (auto listed = b.list_now("")) {
      for (const auto& o : *listed) {
        require(sync::storage::validate_object_key(o.key).has_value());
        (void)o.version;
      }
    }
    if (auto read = b.read_now("meta.json")) {
      require(read->bytes.size() <= sync::storage::max_object_size && control_free(read->version));
    }
    const std::vector<std::uint8_t> bytes{'d', 'o', 'c'};
    if (auto v = b.write_now("devices/d1", bytes, sync::storage::IfVersion{"\"v1\""})) require(control_free(*v));
    if (auto v = b.write_now("log/1", bytes, sync::storage::CreateOnly{})) require(control_free(*v));
    (void)b.remove_now("log/1");
  }
  // Below the vault's folder, and no segment that climbs out of it.
  for (const auto& u : g_urls) {
    require(u.starts_with("https://dav.example/remote/korvane-vault/"));
    auto path = sync::storage::percent_decode(std::string_view(u).substr(std::string_view("https://dav.example").size()));
    require(path.has_value());
    require(path->find("/../") == std::string::npos && path->find("/./") == std::string::npos &&
            !path->ends_with("/..") && !path->ends_with("/.") && path->find_first_of("?#") == std::string::npos);
  }
}

}  // namespace

namespace korvane::curl {
Expected<const Api*, CodedError> api() { return &kApi; }
}  // namespace korvane::curl

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  g_responses.clear();
  g_urls.clear();
  for (std::size_t start = 0;;) {
    const auto cut = in.find("\n%%\n", start);
    g_responses.emplace_back(in.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start + 1));
    if (cut == std::string_view::npos) break;
    start = cut + 4;
  }
  if (data[0] & 1) dav_session();
  else fetch_feed();
  return 0;
}
