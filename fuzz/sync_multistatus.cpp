// links: korvane_sync_storage
// The multistatus reader and percent-decoding on outside input: no crash, no
// read past the input; a listing that reads is written out again in a plain
// form that reads to the same entries; decoding yields UTF-8 only and undoes
// an encoding of every byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "sync/storage/dav_reply.h"

using namespace korvane;
using namespace korvane::sync::storage;

namespace {

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string written(const std::vector<DavEntry>& entries) {
  std::string out = "<D:multistatus xmlns:D=\"DAV:\">";
  for (const auto& e : entries) {
    out += "<D:response><D:href>" + escaped(e.href) + "</D:href><D:propstat><D:prop>";
    if (e.collection) out += "<D:resourcetype><D:collection/></D:resourcetype>";
    if (e.content_length) out += "<D:getcontentlength>" + std::to_string(*e.content_length) + "</D:getcontentlength>";
    if (e.etag) out += "<D:getetag>" + escaped(*e.etag) + "</D:getetag>";
    out += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  }
  return out + "</D:multistatus>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto entries = read_multistatus(in)) {
    auto again = read_multistatus(written(*entries));
    if (!again || *again != *entries) std::abort();
  }
  if (auto decoded = percent_decode(in)) {
    if (!text::is_valid_utf8(*decoded)) std::abort();
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : *decoded) {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
    auto back = percent_decode(encoded);
    if (!back || *back != *decoded) std::abort();
  }
  return 0;
}
