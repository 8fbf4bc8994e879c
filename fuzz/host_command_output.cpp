// links: korvane_mux korvane_keys korvane_ssh
// enters: discovery::parse_answer discovery::parse_version control::parse_version listing::parse_pane_listing
// enters: listing::parse_row listing::tmux_records authorized_file::parse_output authorized_file::parse_write_output
// enters: ssh::parse_file_url_path
// What commands run on a host print, read as each reader of it reads it: the
// discovery answer, tmux's and herdr's version lines, the pane and session
// listings of the manager, the authorized_keys read and write scripts, and
// each line as a shell's working-directory report.
// Oracles: paths learned from the host are safe for command lines, texts shown
// are clean and bounded, versions are what the line says, a file read is the
// one its frame announced (and any content framed reads back), a directory
// report is an absolute path that reads back from its own URL.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/oracles.h"
#include "keys/authorized_file.h"
#include "mux/discovery.h"
#include "mux/text.h"
#include "mux/tmux/host_records.h"
#include "mux/tmux/listing.h"
#include "mux/tmux/parser.h"
#include "ssh/connection/directory_report.h"

namespace {

using namespace korvane;
using fuzz::clean;
using fuzz::require;

// Valid UTF-8 without C0 or C1 controls (bidirectional marks may stay).
bool control_free(std::string_view s) {
  if (!text::is_valid_utf8(s)) return false;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto c = text::decode_utf8(s, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
  }
  return true;
}

bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_answer(std::string_view in) {
  auto a = mux::discovery::parse_answer(in);
  if (!a) return;
  for (const auto* p : {&a->home, &a->tmux_bin, &a->herdr_bin, &a->hc_bin})
    require(!*p || mux::is_safe_path(**p));
  for (const auto* v : {&a->tmux_version, &a->herdr_version, &a->hc_version})
    require(!*v || (!(*v)->empty() && (*v)->size() <= mux::discovery::kMaxLine && control_free(**v)));
  for (const auto& s : a->herdr_sockets) {
    require(mux::is_safe_path(s));
    if (auto ok = mux::discovery::herdr_socket_ok(s)) require(ok->first == s);
  }
  auto record = mux::discovery::discovery_record("h", 1, *a, {}, {});
  require(record.partial == a->partial);
}

void check_versions(std::string_view line) {
  if (auto v = mux::discovery::parse_version(line)) {
    require(line.find(*v) != std::string_view::npos);
    const auto a = v->find('.'), b = v->find('.', a + 1);
    require(a != std::string::npos && b != std::string::npos && v->find('.', b + 1) == std::string::npos);
    require(digits(std::string_view(*v).substr(0, a)) && digits(std::string_view(*v).substr(a + 1, b - a - 1)) &&
            digits(std::string_view(*v).substr(b + 1)));
  }
  if (auto v = mux::tmux::control::parse_version(line)) {
    auto again = mux::tmux::control::parse_version(fmt::format("{}.{}", v->major, v->minor));
    require(again && *again == *v);
  }
}

void check_listings(std::string_view in) {
  auto panes = mux::listing::parse_pane_listing(true, 0, in, "");
  if (panes) {
    for (const auto& r : panes->rows) {
      require(clean(r.window_name, 256) && clean(r.title, 256));
      require(!r.program_state || clean(*r.program_state, 32));
      require(!r.program_name || clean(*r.program_name, 64));
      require(!r.current_command || clean(*r.current_command, 256));
      require(!r.current_path || clean(*r.current_path, 4096));
    }
  }
  auto sessions = mux::listing::parse_lines(true, 0, in, "");
  if (sessions && panes) {
    auto records = mux::listing::tmux_records(*sessions, panes->rows, "h", 1, "d");
    for (const auto& r : records) {
      require(clean(r.name, 256));
      for (const auto& w : r.windows) require(!w.panes.empty());
    }
  }
}

void check_authorized_file(std::string_view in) {
  namespace af = keys::authorized_file;
  auto read = af::parse_output(in);
  if (auto* content = std::get_if<std::string>(&read)) {
    require(content->size() <= af::kMaxContent && content->find('\0') == std::string::npos);
    require(in.find(*content) != std::string_view::npos);
  }
  // Any content, framed as the script frames it, reads back whole.
  if (in.size() <= af::kMaxContent && in.find('\0') == std::string_view::npos) {
    const auto framed = fmt::format("banner\nKORVANE:DATA {} {}\n{}", af::cksum(in), in.size(), in);
    auto back = af::parse_output(framed);
    require(std::holds_alternative<std::string>(back) && std::get<std::string>(back) == in);
  }
  const auto outcome = af::parse_write_output(in);
  const bool written = in == "KORVANE:WRITTEN" || in.starts_with("KORVANE:WRITTEN\n") ||
                       in.find("\nKORVANE:WRITTEN\n") != std::string_view::npos || in.ends_with("\nKORVANE:WRITTEN");
  require((outcome == af::WriteOutcome::written) == written);
}

std::string url_of(std::string_view path) {
  std::string out = "file://host";
  for (unsigned char c : path) {
    if (c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

void check_directory_report(std::string_view line) {
  auto p = ssh::parse_file_url_path(line);
  if (!p) return;
  require(!p->empty() && p->front() == '/' && p->size() <= 4096);
  for (unsigned char c : *p) require(c >= 0x20 && c != 0x7F);
  auto back = ssh::parse_file_url_path(url_of(*p));
  require(back && *back == *p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_answer(in);
  check_listings(in);
  check_authorized_file(in);
  for (std::size_t start = 0; start <= in.size();) {
    const auto nl = in.find('\n', start);
    const auto line = in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    check_versions(line);
    check_directory_report(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return 0;
}
