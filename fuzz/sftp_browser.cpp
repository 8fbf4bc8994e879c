// links: korvane_sftp_browser
// enters: browser::Browser::open browser::from_realpath browser::RemotePath::from_server listing::list
// enters: browser::Entry::from_attrs listing::resolve_links ops::stat_entry write::available_space
// enters: read::chunk_len
// The file browser's layer over an SFTP server made of the input (see
// sftp_fake_server.h): the session's start with its limits and home folder,
// the home folder's listing with its links resolved, one entry's attributes
// and the free space.
// Oracles: a path from the server is absolute, bounded and without NUL; every
// name listed stays inside its folder when joined to it; an entry's kind is
// what its mode says; the shown entries are the listing's unhidden ones;
// limits the server sent as 0 are absent and a read chunk keeps to them.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdint>

#include "fuzz/oracles.h"
#include "fuzz/sftp_fake_server.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/ops.h"
#include "sftp/browser/read.h"
#include "sftp/browser/write.h"

using namespace korvane;
using namespace korvane::sftp::browser;
using fuzz::FakeServer;
using fuzz::require;

namespace {

void check_path(const RemotePath& p) {
  require(!p.text().empty() && p.text().front() == '/' && p.text().size() <= kMaxRemotePath &&
          p.text().find('\0') == std::string::npos);
}

void check_entry(const Entry& e) {
  if (e.permissions) require(e.kind == Entry::kind_of_mode(*e.permissions));
  else require(e.kind == EntryKind::Other);
  require(e.link.has_value() == (e.kind == EntryKind::Symlink));
  require(text::is_valid_utf8(e.sort_key));
}

void check_listing(const RemotePath& folder, const Listing& l) {
  std::size_t shown = 0;
  for (const auto& e : l.entries) {
    check_entry(e);
    require(!FileName::is_invalid(e.name));
    // Joined to its folder, a name is one segment below it.
    if (auto p = RemotePath::join(folder, e.name)) {
      const auto& dir = folder.text();
      require(p->text().starts_with(dir));
      std::string_view rest = std::string_view(p->text()).substr(dir.size());
      if (dir.back() != '/') {
        require(!rest.empty() && rest.front() == '/');
        rest.remove_prefix(1);
      }
      require(rest == e.name && rest.find('/') == std::string_view::npos);
      require(p->name() == e.name);
    }
    shown += e.name[0] != '.';
  }
  require(l.entries.size() <= kMaxListing);
  require(l.visible.size() == shown);
  auto v = l.visible;
  std::sort(v.begin(), v.end());
  require(std::adjacent_find(v.begin(), v.end()) == v.end() && (v.empty() || v.back() < l.entries.size()));
}

asio::awaitable<void> browse(std::unique_ptr<FakeServer> stream, FakeServer* server, bool small) {
  auto opened = co_await Browser::open(std::move(stream), std::chrono::seconds(0), small);
  if (!opened) {
    server->close();
    co_return;
  }
  const Browser& b = **opened;
  check_path(b.home);
  if (b.limits) {
    for (const auto* f : {&b.limits->max_packet_length, &b.limits->max_read_length, &b.limits->max_write_length,
                          &b.limits->max_open_handles})
      require(!*f || **f != 0);
    const auto chunk = read::chunk_len(b);
    if (b.limits->max_read_length) require(chunk <= *b.limits->max_read_length);
    if (b.limits->max_packet_length) require(chunk < *b.limits->max_packet_length);
  }
  auto l = co_await listing::list(b, b.home);
  if (l) check_listing(b.home, *l);
  if (auto p = RemotePath::join(b.home, "f")) {
    auto e = co_await ops::stat_entry(b, *p, true);
    if (e) check_entry(*e);
    auto le = co_await ops::stat_entry(b, *p, false);
    if (le) check_entry(*le);
  }
  auto space = co_await write::available_space(b, b.home);
  if (space && !b.statvfs) require(!space->has_value());
  server->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  asio::io_context io;
  auto stream = std::make_unique<FakeServer>(io.get_executor(), ByteView(data + 1, size - 1));
  FakeServer* server = stream.get();
  asio::co_spawn(io, browse(std::move(stream), server, data[0] & 1), asio::detached);
  io.run();
  return 0;
}
