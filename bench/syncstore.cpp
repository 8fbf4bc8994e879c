// links: korvane_sync korvane_testsupport
// The storage back ends beside the programs that do the same work, in the
// same run: 1000 small objects written, read and listed on loopback Apache
// against one curl on one connection; a 64 MiB object read and written
// against curl; a multistatus of 10000 responses against xmllint; listing
// 10000 objects of the shared folder against find.
//   syncstore_dav_small_curl_ratio  ours ÷ curl for the small objects      (goal <= 1.3)
//   syncstore_dav_small_curl_same_requests_ratio  ours ÷ curl making the requests
//       ours makes for them: Apache's reply to a PUT names no ETag, so each write
//       learns its version with a PROPFIND of the object, and every request pays
//       the server's password check; the client's own part             (goal <= 1.3)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "common/secret.h"
#include "sync/storage/dav_reply.h"
#include "sync/storage/folder.h"
#include "sync/storage/webdav.h"
#include "testsupport/testsupport.h"
#include "testsupport/webdav_server.h"

namespace {
using namespace korvane;
using namespace korvane::sync::storage;
using bench::Clock;

void print(const char* name, double value) { std::printf("%s: %.3f\n", name, value); }

std::string key_of(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "log/bench/%05d.bin", i);
  return b;
}

void folder_list(const std::string& prefix) {
  if (!bench::wants(prefix, "syncstore_folder_list_find_ratio")) return;
  testsupport::TempDir dir("korvane-bench-folder");
  auto folder = FolderBackend::open_now(dir.path());
  if (!folder) return;
  const std::vector<std::uint8_t> body(64, 7);
  for (int i = 0; i < 10000; ++i) (void)(*folder)->write_now(key_of(i), body, Overwrite{});
  std::vector<double> ours, find;
  for (int r = 0; r < 7; ++r) {
    const auto t0 = Clock::now();
    auto listed = (*folder)->list_now("");
    ours.push_back(bench::ms_since(t0));
    if (!listed || listed->size() != 10000) return;
    find.push_back(bench::program_ms({"find", (*folder)->root().string(), "-type", "f", "-printf", "%s %T@\n"}));
  }
  print("syncstore_folder_list_find_ratio", bench::median(ours) / bench::median(find));
}

void multistatus(const std::string& prefix) {
  if (!bench::wants(prefix, "syncstore_multistatus_xmllint_ratio")) return;
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)";
  for (int i = 0; i < 10000; ++i)
    xml += "<D:response><D:href>/dav/korvane-vault/v1/" + key_of(i) +
           "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>1024</D:getcontentlength>"
           "<D:getetag>\"" + std::to_string(100000 + i) + "-400\"</D:getetag></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  xml += "</D:multistatus>";
  testsupport::TempDir dir("korvane-bench-xml");
  const auto file = dir.path() / "multistatus.xml";
  std::ofstream(file, std::ios::binary) << xml;
  std::vector<double> ours, lint;
  for (int r = 0; r < 7; ++r) {
    const auto t0 = Clock::now();
    auto read = read_multistatus(xml);
    ours.push_back(bench::ms_since(t0));
    if (!read || read->size() != 10000) return;
    lint.push_back(bench::program_ms({"xmllint", "--noout", file.string()}));
  }
  print("syncstore_multistatus_xmllint_ratio", bench::median(ours) / bench::median(lint));
}

// Apache closes a kept connection after 100 requests by default; here one
// connection serves each side's whole run, for both alike.
testsupport::WebDavOptions one_connection() {
  testsupport::WebDavOptions o;
  o.extra_config = {"KeepAlive On", "MaxKeepAliveRequests 0", "KeepAliveTimeout 30"};
  return o;
}

std::shared_ptr<WebDavBackend> open_dav(const testsupport::WebDavServer& s) {
  auto b = WebDavBackend::open_now(WebDavTarget{s.url(), s.user(), true, {}, {}}, SecretString(s.password()),
                                   std::chrono::seconds(60));
  return b ? *b : nullptr;
}

// One curl run of a config file: the transfers share its one connection.
double curl_config(const testsupport::WebDavServer& s, const std::filesystem::path& config) {
  auto args = s.curl_args();
  args.insert(args.end(), {"--config", config.string()});
  return bench::program_ms(args);
}

void dav_small(const std::string& prefix) {
  if (!bench::wants(prefix, "syncstore_dav_small_curl_ratio")) return;
  testsupport::WebDavServer server(one_connection());
  auto dav = open_dav(server);
  if (!dav) return;
  testsupport::TempDir dir("korvane-bench-dav");
  const std::vector<std::uint8_t> body(1024, 7);
  const auto payload = dir.path() / "payload";
  std::ofstream(payload, std::ios::binary) << std::string(1024, '\7');
  // curl: the same 1000 writes, 1000 reads and one listing, after its own MKCOLs.
  const auto config = dir.path() / "curl.cfg";
  {
    std::ofstream c(config);
    const std::string base = server.url() + "curl/";
    // "next" starts each transfer afresh: the credentials go into every block.
    const std::string user = "user = \"" + server.user() + ":" + server.password() + "\"\n";
    c << user << "url = \"" << base << "\"\nrequest = MKCOL\noutput = /dev/null\nnext\n";
    c << user << "url = \"" << base << "bench/\"\nrequest = MKCOL\noutput = /dev/null\nnext\n";
    for (int i = 0; i < 1000; ++i)
      c << user << "url = \"" << server.url() << "curl/bench/" << i << ".bin\"\nupload-file = \"" << payload.string()
        << "\"\noutput = /dev/null\nnext\n";
    for (int i = 0; i < 1000; ++i)
      c << user << "url = \"" << server.url() << "curl/bench/" << i << ".bin\"\noutput = /dev/null\nnext\n";
    c << user << "url = \"" << base << "bench/\"\nrequest = PROPFIND\nheader = \"Depth: 1\"\noutput = /dev/null\n";
  }
  // curl again, with the requests ours sends: each write followed by the
  // PROPFIND that asks for its new version (with ours' body), the reads, and
  // the listing.
  const auto same = dir.path() / "curl-same.cfg";
  {
    std::ofstream c(same);
    const std::string base = server.url() + "same/";
    const std::string user = "user = \"" + server.user() + ":" + server.password() + "\"\n";
    const auto propfind = [](const char* depth) {
      return std::string("request = PROPFIND\nheader = \"Depth: ") + depth +
             "\"\nheader = \"Content-Type: application/xml; charset=utf-8\"\n"
             "data = \"<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\"?><d:propfind xmlns:d=\\\"DAV:\\\"><d:prop>"
             "<d:resourcetype/><d:getcontentlength/><d:getetag/></d:prop></d:propfind>\"\n";
    };
    c << user << "url = \"" << base << "\"\nrequest = MKCOL\noutput = /dev/null\nnext\n";
    c << user << "url = \"" << base << "bench/\"\nrequest = MKCOL\noutput = /dev/null\nnext\n";
    for (int i = 0; i < 1000; ++i) {
      const std::string url = "url = \"" + base + "bench/" + std::to_string(i) + ".bin\"\n";
      c << user << url << "upload-file = \"" << payload.string() << "\"\noutput = /dev/null\nnext\n";
      c << user << url << propfind("0") << "output = /dev/null\nnext\n";
    }
    for (int i = 0; i < 1000; ++i) c << user << "url = \"" << base << "bench/" << i << ".bin\"\noutput = /dev/null\nnext\n";
    c << user << "url = \"" << base << "bench/\"\n" << propfind("1") << "output = /dev/null\n";
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < 1000; ++i)
    if (!dav->write_now(key_of(i), body, Overwrite{})) return;
  const double writes = bench::ms_since(t0);
  for (int i = 0; i < 1000; ++i)
    if (!dav->read_now(key_of(i))) return;
  const double reads = bench::ms_since(t0) - writes;
  auto listed = dav->list_now("");
  print("syncstore_dav_small_write_ms", writes);
  print("syncstore_dav_small_read_ms", reads);
  const double ours = bench::ms_since(t0);
  if (!listed || listed->size() != 1000) return;
  const double curl = curl_config(server, config);
  if (curl <= 0) return;
  print("syncstore_dav_small_curl_ratio", ours / curl);
  const double curl_same = curl_config(server, same);
  if (curl_same > 0) {
    print("syncstore_dav_small_curl_same_requests_ratio", ours / curl_same);
    print("syncstore_dav_small_curl_same_requests_ms", curl_same);
  }
  print("syncstore_dav_small_ms", ours);
  print("syncstore_dav_small_curl_ms", curl);
  print("syncstore_dav_small_connections", static_cast<double>(dav->connections_opened()));
}

void dav_large(const std::string& prefix) {
  if (!bench::wants(prefix, "syncstore_dav_large_curl_ratio")) return;
  testsupport::WebDavServer server(one_connection());
  auto dav = open_dav(server);
  if (!dav) return;
  testsupport::TempDir dir("korvane-bench-dav-large");
  const std::size_t size = std::size_t{64} << 20;
  const std::vector<std::uint8_t> body(size, 9);
  const auto payload = dir.path() / "payload";
  { std::ofstream(payload, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(size)); }
  std::vector<double> ours, curl;
  for (int r = 0; r < 3; ++r) {
    auto t0 = Clock::now();
    if (!dav->write_now("snapshots/big.bin", body, Overwrite{})) return;
    auto got = dav->read_now("snapshots/big.bin");
    ours.push_back(bench::ms_since(t0));
    if (!got || got->bytes.size() != size) return;
    auto up = server.curl_args();
    up.insert(up.end(), {"-T", payload.string(), server.url() + "big-curl.bin", "-o", "/dev/null"});
    auto down = server.curl_args();
    down.insert(down.end(), {"-o", (dir.path() / "down").string(), server.url() + "big-curl.bin"});
    const double u = bench::program_ms(up);
    const double d = bench::program_ms(down);
    if (u <= 0 || d <= 0) return;
    curl.push_back(u + d);
  }
  print("syncstore_dav_large_curl_ratio", bench::median(ours) / bench::median(curl));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  folder_list(prefix);
  multistatus(prefix);
  if (testsupport::WebDavServer::available()) {
    dav_small(prefix);
    dav_large(prefix);
  }
  return 0;
}
