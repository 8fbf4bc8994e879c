/*
 * Downloads one address through libcurl into a BodySink and follows redirects itself. fetch hands
 * the blocking fetch_now to a worker, and fetch_now builds a new curl handle and a new Exchange
 * for every request. The callbacks judge status, redirect target and size as bytes arrive and
 * leave their verdict in the Exchange, because curl itself can only report that a callback stopped
 * it. After the transfer fetch_now looks at redirect_to first, then stop, and curl's own result
 * last.
 */
#include "update/transport.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "common/async/hop.h"
#include "common/curl_library.h"
#include "update/version.h"

namespace korvane::update {

namespace {

using K = CheckError::Kind;

// Both deleters call through the loaded curl function table, so that table has to outlive the
// handles and lists they free.
struct CurlFree {
  const curl::Api* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct ListFree {
  const curl::Api* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  return true;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return v;
}

// The name must be given in lower case, since only the line's letters are folded. The colon has to
// follow directly: "location" matches "Location: /a" but not "Location : /a".
bool name_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

// One request and what became of it.
struct Exchange {
  const transport::ParsedUrl* url = nullptr;
  std::uint64_t limit = 0;
  BodySink* sink = nullptr;
  const Cancel* cancel = nullptr;
  // 0 stands for a status line without a readable code, which is refused like other statuses that
  // are neither 200 nor a followed redirect.
  long status = 0;
  bool head_done = false;
  std::optional<std::string> location;
  std::optional<std::string> content_length;
  std::uint64_t total = 0;
  // Set when a callback ended the transfer on purpose.
  std::optional<CheckError> stop;
  std::optional<transport::ParsedUrl> redirect_to;
};

// curl passes one header line per call. Returning anything but the line's size aborts the
// transfer, so the branches that return 0 first record why in stop or redirect_to.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx response starts over).
    x->status = 0;
    // Headers of an interim response must not be taken for those of the final one.
    x->location.reset();
    x->content_length.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the three characters after the first space give 200. Fewer than three
      // digits leave the status at 0.
      auto code = parse_digits(line.substr(sp + 1, 3));
      if (code) x->status = static_cast<long>(*code);
    }
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line after a 1xx response ends only that response; the real head is still to come.
    if (x->status >= 100 && x->status < 200) return size * n;
    x->head_done = true;
    long s = x->status;
    if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
      if (!x->location || !visible_ascii(*x->location)) {
        x->stop = CheckError::http(static_cast<std::uint16_t>(s));
      } else if (auto next = transport::resolve_location(*x->url, trim_ows(*x->location))) {
        x->redirect_to = std::move(next);
      } else {
        x->stop = CheckError::of(K::internal);
      }
      return 0;  // the body of a redirect is not read
    }
    if (s != 200) {
      x->stop = CheckError::http(static_cast<std::uint16_t>(std::clamp<long>(s, 0, 65535)));
      return 0;
    }
    // Refuses an oversized body before its first byte: with a limit of 1000, a length of 1001
    // stops here and 1000 goes on. A missing or unreadable length is no error, because on_body
    // counts what really arrives.
    if (x->content_length && visible_ascii(*x->content_length)) {
      std::string_view v = trim_ows(*x->content_length);
      if (v.starts_with('+')) v.remove_prefix(1);
      auto len = parse_digits(v);
      if (len && *len > x->limit) {
        x->stop = CheckError::of(K::too_large);
        return 0;
      }
    }
    return size * n;
  }
  if (name_is(line, "location")) {
    // The first Location wins, while a repeated Content-Length replaces the earlier one. The
    // offsets 9 and 15 skip the name and its colon, which name_is has already matched.
    if (!x->location) x->location = std::string(trim_ows(line.substr(9)));
  } else if (name_is(line, "content-length")) {
    x->content_length = std::string(trim_ows(line.substr(15)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  // A sum that wraps around is raised to the maximum, so it can't pass for a small total. With a
  // limit of 100 and 90 bytes taken, a chunk of 20 is refused whole and the sink sees none of it.
  std::uint64_t total = x->total + len < x->total ? UINT64_MAX : x->total + len;
  if (total > x->limit) {
    x->stop = CheckError::of(K::too_large);
    return 0;
  }
  x->total = total;
  auto r = x->sink->write(ByteView(reinterpret_cast<const std::uint8_t*>(data), len));
  if (!r) {
    // The sink's own error is kept, since curl would report just a failed write.
    x->stop = r.error();
    return 0;
  }
  return len;
}

// A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which from_curl turns into
// cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return x->cancel->is_cancelled() ? 1 : 0;
}

// Reached only when no callback left a reason. TLS and certificate failures become remote, bad
// addresses or options internal, and the rest, timeouts included, network.
CheckError from_curl(CURLcode c) {
  switch (c) {
    case CURLE_ABORTED_BY_CALLBACK: return CheckError::of(K::cancelled);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return CheckError::of(K::internal);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return CheckError::of(K::remote);
    default: return CheckError::of(K::network);
  }
}

}  // namespace

// ca_file_ is initialised from limits_, which works because limits_ is declared before it in the
// class.
HttpsTransport::HttpsTransport(std::string user_agent, TransportLimits limits)
    : user_agent_(std::move(user_agent)), limits_(limits), ca_file_(limits_.ca_file) {
#ifdef KORVANE_UPDATE_TEST_FEED
  // Test builds trust a loopback server's own certificate.
  if (const char* ca = std::getenv("KORVANE_UPDATE_CA"); ca && *ca && ca_file_.empty()) ca_file_ = ca;
#endif
}

// The first caller decides and concurrent callers wait in call_once; the answer then holds for
// this object's life. It tests whether the configured file, or else curl's default file or
// directory, is readable, not what it contains.
bool HttpsTransport::tls_available() {
  std::call_once(tls_once_, [this] {
    auto a = curl::api();
    if (!a) return;
    std::string file = ca_file_;
    if (file.empty()) {
      std::unique_ptr<CURL, CurlFree> probe((*a)->easy_init(), CurlFree{*a});
      char* path = nullptr;
      if (probe && (*a)->easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) file = path;
      char* dir = nullptr;
      if (file.empty() && probe && (*a)->easy_getinfo(probe.get(), CURLINFO_CAPATH, &dir) == CURLE_OK && dir)
        file = dir;
    }
    tls_ok_ = !file.empty() && ::access(file.c_str(), R_OK) == 0;
  });
  return tls_ok_;
}

CheckResult<void> HttpsTransport::fetch_now(const std::string& url_text, std::uint64_t limit, BodySink& sink,
                                            const Cancel& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(CheckError::of(K::cancelled));
  auto loaded = curl::api();
  if (!loaded) return std::unexpected(CheckError::of(K::internal));
  const curl::Api* a = *loaded;
  auto current = transport::parse_url(url_text);
  if (!current) return std::unexpected(CheckError::of(K::internal));
  // One round per request. The handle, headers and Exchange are rebuilt each time, and only
  // current carries over.
  for (int request = 0;; ++request) {
    // Checked in every round, since a redirect can lead from plain http to https.
    if (current->https && !tls_available()) return std::unexpected(CheckError::of(K::remote));
    std::unique_ptr<CURL, CurlFree> c(a->easy_init(), CurlFree{a});
    if (!c) return std::unexpected(CheckError::of(K::internal));
    std::string full = std::string(current->https ? "https://" : "http://") + current->authority + current->target;
    std::unique_ptr<curl_slist, ListFree> headers(nullptr, ListFree{a});
    auto add = [&](const std::string& h) {
      curl_slist* l = a->slist_append(headers.get(), h.c_str());
      // On failure curl leaves the old list intact and headers still frees it. On success the
      // returned list includes the old one, so ownership is released before reset, which would
      // otherwise free nodes still in use.
      if (!l) return false;
      (void)headers.release();
      headers.reset(l);
      return true;
    };
    // Exactly Host (as written) and User-Agent; the library's Accept goes.
    if (!add("Host: " + current->authority) || !add("User-Agent: " + user_agent_) || !add("Accept:"))
      return std::unexpected(CheckError::of(K::internal));
    Exchange x;
    x.url = &*current;
    x.limit = limit;
    x.sink = &sink;
    x.cancel = &cancel;
    CURL* h = c.get();
    a->easy_setopt(h, CURLOPT_URL, full.c_str());
    a->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    a->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    a->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    a->easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    a->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    a->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) a->easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    // curl must not follow redirects on its own: each target has to pass through on_header and the
    // rules of parse_url.
    a->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    a->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    a->easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    a->easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    a->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits_.connect_s);
    // Fewer than 1 byte per second over frame_s seconds ends the transfer. There is no limit on
    // the total time, so a slow but steady download can finish.
    a->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    a->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits_.frame_s);
    a->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    a->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    a->easy_setopt(h, CURLOPT_HEADERDATA, &x);
    a->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    a->easy_setopt(h, CURLOPT_WRITEDATA, &x);
    // Without this curl never calls on_progress, and a cancel would go unnoticed during the
    // transfer.
    a->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    a->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    a->easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    CURLcode rc = a->easy_perform(h);
    // A redirect also ends with a curl error, because on_header returned 0, so it is looked at
    // before rc.
    if (x.redirect_to) {
      // With max_requests 6, the redirect answering request 5, the sixth, is refused, so five are
      // followed.
      if (request + 1 >= limits_.max_requests) return std::unexpected(CheckError::of(K::too_many_redirects));
      current = std::move(x.redirect_to);
      continue;
    }
    if (x.stop) return std::unexpected(*x.stop);
    if (rc != CURLE_OK) return std::unexpected(from_curl(rc));
    // Success without a finished head means that no status was ever judged.
    if (!x.head_done) return std::unexpected(CheckError::of(K::network));
    return {};
  }
}

// The object must be owned by a shared_ptr, or shared_from_this throws. The sink stays the
// caller's and has to live until the fetch completes.
asio::awaitable<CheckResult<void>> HttpsTransport::fetch(std::string url, std::uint64_t limit, BodySink& sink,
                                                         Cancel cancel) {
  if (cancel.is_cancelled()) co_return std::unexpected(CheckError::of(K::cancelled));
  auto self = shared_from_this();
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(CheckError::of(K::internal));
  // self keeps the transport alive during the work. url and cancel are parameters held in the
  // coroutine frame, so the references to them depend on that frame still existing.
  auto work = [self, &url, limit, &sink, &cancel] { return self->fetch_now(url, limit, sink, cancel); };
  try {
    co_return co_await async::run_blocking(**rt, std::move(work));
  } catch (...) {
    co_return std::unexpected(CheckError::of(K::internal));
  }
}

}  // namespace korvane::update
