// links: korvane_mux
// The tmux text layer: the control-line parser, the field, layout, listing and
// state readers never crash; every command line built from the input is one
// line of at most 4096 bytes, holds no ";" and keeps its text inside one
// double-quoted word (no bare quote, dollar or control byte inside it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mux/text.h"
#include "mux/tmux/control_line.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/layout.h"
#include "mux/tmux/listing.h"
#include "mux/tmux/parser.h"
#include "mux/tmux/restore.h"

namespace {

using namespace korvane::mux;

void check_quoted(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    const auto c = static_cast<unsigned char>(q[i]);
    if (c == '\\') {
      if (i + 2 >= q.size()) std::abort();
      ++i;
      continue;
    }
    if (c == '"' || c == '$' || c == ';' || c < 0x20 || c == 0x7f) std::abort();
  }
}

void check_line(std::string_view l) {
  if (l.size() > 4096 || l.find_first_of("\r\n;") != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  tmux::parser::ControlParser st;
  std::size_t start = 0;
  while (start <= in.size()) {
    const auto nl = in.find('\n', start);
    const auto line = in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto r = tmux::parser::control_line(st, line);
    if (!r) st = {};
    if (st.total > tmux::parser::kMaxBlockBytes) std::abort();
    (void)tmux::parser::window_row(line);
    (void)tmux::restore::parse_state(line);
    (void)listing::parse_row(line);
    if (auto l = tmux::layout::parse(line); l && l->root) (void)l->root->panes();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  (void)listing::parse_lines(true, 0, in, "");

  check_quoted(tmux::encode::quote(in));
  if (auto lines = tmux::encode::send_keys("%1", in))
    for (const auto& l : *lines) check_line(l);
  if (auto lines = tmux::encode::paste("%1", "korvane-1-1", in))
    for (const auto& l : *lines) check_line(l);
  if (auto name = tmux::encode::checked_name(in)) check_quoted(*name);
  (void)clean_text(in, 64);
  if (paste_text(in, false).size() > 0x4000) std::abort();
  return 0;
}
