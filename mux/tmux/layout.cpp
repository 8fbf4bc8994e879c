#include "mux/tmux/layout.h"

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace korvane::mux::tmux::layout {
namespace {

constexpr int kMaxDepth = 64;

struct Classic {
  std::string_view s;
  std::size_t pos = 0;

  bool at(char c) const { return pos < s.size() && s[pos] == c; }

  MuxResult<std::uint16_t> value() {
    std::size_t n = 0;
    while (pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
    if (n == 0) return unexpected_output("malformed layout");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v = v * 10 + static_cast<std::uint32_t>(s[pos + i] - '0');
      if (v > 65535) return unexpected_output("layout value out of range");
    }
    pos += n;
    return static_cast<std::uint16_t>(v);
  }

  MuxResult<void> expect(char c) {
    if (!at(c)) return unexpected_output("malformed layout");
    ++pos;
    return {};
  }

  MuxResult<LayoutNode> node(int depth) {
    if (depth > kMaxDepth) return unexpected_output("layout nested too deeply");
    LayoutNode n;
    auto w = TRY(value());
    TRY(expect('x'));
    auto h = TRY(value());
    TRY(expect(','));
    auto x = TRY(value());
    TRY(expect(','));
    auto y = TRY(value());
    n.rect = {x, y, w, h};
    if (at(',')) {
      ++pos;
      std::size_t d = 0;
      while (pos + d < s.size() && s[pos + d] >= '0' && s[pos + d] <= '9') ++d;
      if (d == 0) return unexpected_output("malformed layout");
      n.kind = LayoutNode::Kind::pane;
      n.pane = "%" + std::string(s.substr(pos, d));
      pos += d;
      return n;
    }
    char close = 0;
    if (at('{')) { close = '}'; n.dir = SplitDir::left_right; }
    else if (at('[')) { close = ']'; n.dir = SplitDir::top_bottom; }
    else return unexpected_output("malformed layout");
    ++pos;
    n.kind = LayoutNode::Kind::split;
    for (;;) {
      n.children.push_back(TRY(node(depth + 1)));
      if (at(',')) { ++pos; continue; }
      TRY(expect(close));
      return n;
    }
  }
};

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

MuxResult<std::uint16_t> member16(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !(it->is_number_unsigned() || it->is_number_integer()) || it->is_number_float())
    return unexpected_output("malformed layout");
  const auto v = it->get<std::int64_t>();
  if (v < 0 || v > 65535) return unexpected_output("malformed layout");
  return static_cast<std::uint16_t>(v);
}

MuxResult<std::optional<LayoutNode>> json_node(const nlohmann::json& j, int depth, std::vector<FloatingPane>& fl) {
  if (depth > kMaxDepth) return unexpected_output("layout nested too deeply");
  if (!j.is_object()) return unexpected_output("malformed layout");
  Rect r;
  for (auto [field, name] : {std::pair{&r.x, "x"}, {&r.y, "y"}, {&r.w, "w"}, {&r.h, "h"}}) {
    *field = TRY(member16(j, name));
  }
  auto t = j.find("t");
  if (t == j.end() || !t->is_string()) return unexpected_output("malformed layout");
  const auto type = t->get<std::string>();
  if (type == "h" || type == "v") {
    auto c = j.find("c");
    if (c == j.end() || !c->is_array()) return unexpected_output("malformed layout");
    LayoutNode n;
    n.kind = LayoutNode::Kind::split;
    n.dir = type == "h" ? SplitDir::left_right : SplitDir::top_bottom;
    n.rect = r;
    for (const auto& e : *c) {
      auto child = TRY(json_node(e, depth + 1, fl));
      if (child) n.children.push_back(std::move(*child));
    }
    if (n.children.empty()) return std::optional<LayoutNode>{};
    if (n.children.size() == 1) return std::optional<LayoutNode>{std::move(n.children.front())};
    return std::optional<LayoutNode>{std::move(n)};
  }
  if (type != "p") return unexpected_output("malformed layout");
  auto id = j.find("I");
  if (id == j.end() || !id->is_string()) return unexpected_output("malformed layout");
  const auto pane = id->get<std::string>();
  if (pane.size() < 2 || pane[0] != '%' || pane.find_first_not_of("0123456789", 1) != std::string::npos)
    return unexpected_output("malformed layout");
  if (auto z = j.find("z"); z != j.end()) {
    if (!z->is_number_integer() && !z->is_number_unsigned()) return unexpected_output("malformed layout");
    if (z->is_number_unsigned() && z->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return unexpected_output("malformed layout");
    fl.push_back({pane, r, z->get<std::int64_t>()});
    return std::optional<LayoutNode>{};
  }
  LayoutNode n;
  n.pane = pane;
  n.rect = r;
  return std::optional<LayoutNode>{std::move(n)};
}

MuxResult<TmuxLayout> parse_json(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return unexpected_output("malformed layout");
  auto v = doc.find("V");
  if (v == doc.end() || !(v->is_number_integer() || v->is_number_unsigned()) || v->get<std::int64_t>() != 2)
    return unexpected_output("unknown layout version");
  auto l = doc.find("L");
  if (l == doc.end()) return unexpected_output("malformed layout");
  TmuxLayout out;
  auto root = TRY(json_node(*l, 1, out.floating));
  if (!root) return unexpected_output("malformed layout");
  out.root = std::move(*root);
  return out;
}

}  // namespace

std::uint16_t checksum(std::string_view body) {
  std::uint16_t csum = 0;
  for (const unsigned char c : body) {
    csum = static_cast<std::uint16_t>((csum >> 1) + ((csum & 1) << 15));
    csum = static_cast<std::uint16_t>(csum + c);
  }
  return csum;
}

MuxResult<TmuxLayout> parse(std::string_view text) {
  if (!text.empty() && text[0] == '{') return parse_json(text);
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return unexpected_output("layout without checksum");
  if (comma != 4) return unexpected_output("malformed layout checksum");
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[i];
    if (!hex(c)) return unexpected_output("malformed layout checksum");
    sum = static_cast<std::uint16_t>(sum * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
  }
  const std::string_view body = text.substr(5);
  if (checksum(body) != sum) return unexpected_output("layout checksum mismatch");
  Classic p{body};
  auto root = TRY(p.node(1));
  if (p.pos != body.size()) return unexpected_output("trailing layout text");
  TmuxLayout out;
  out.root = std::move(root);
  return out;
}

}  // namespace korvane::mux::tmux::layout
