// A snapshot read straight from its JSON text, in one pass over the bytes:
// the entries are made as their objects end, members the rules do not read
// are checked and passed over, and nothing else is built. The text is held to
// the same JSON as the value reader holds it (UTF-8, escapes, numbers,
// nothing after the value), and the entries to the same rules.
#include <cstring>
#include <vector>

#include "common/text.h"
#include "mux/herdr/protocol.h"
#include "mux/herdr/snapshot_fields.h"

namespace korvane::mux::herdr::protocol {
namespace {

using fields::Field;
using fields::Fields;
using fields::Name;

// Each reading method starts at p_, moves it forward past what it read and returns false on bad
// JSON; the callers pass that false straight up, so the cursor need not be restored. Entries are
// read to a fixed depth, and whatever else the text holds goes through skip_value with its own
// stack, so the text cannot drive the call depth. One Reader reads one text.
class Reader {
public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The snapshot of a whole text, or nothing.
  std::optional<Snapshot> read() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (peek() != '{') return std::nullopt;
    // Members come in any order, so which level holds the snapshot is known only at the end: all
    // three candidates are filled and one is chosen after the last byte.
    Level outer, inner, result;
    bool snapshot_object = false, result_object = false, result_snapshot = false;
    if (!object([&](std::string_view key) {
          if (key == "snapshot") {
            snapshot_object = peek() == '{';
            if (!snapshot_object) return skip_value();
            // A second "snapshot" member starts afresh. Without the reset, a version given only in
            // the first would stay beside the lists of the second.
            inner = Level{};
            return level(inner, nullptr);
          }
          if (key == "result") {
            result_object = peek() == '{';
            result_snapshot = false;
            if (!result_object) return skip_value();
            result = Level{};
            return object([&](std::string_view k) {
              if (k != "snapshot") return skip_value();
              result_snapshot = peek() == '{';
              if (!result_snapshot) return skip_value();
              result = Level{};
              return level(result, nullptr);
            });
          }
          return member(outer, key);
        }))
      return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    // The snapshot is where the answer puts it: its own member, a result's, or the value itself.
    Level& chosen = snapshot_object ? inner : result_object && result_snapshot ? result : outer;
    // Chosen by where an object stood, not by whether it is complete: if the "snapshot" member is
    // an object without "tabs", the answer is nothing, even when the outer level has all its
    // lists.
    return chosen.snapshot();
  }

private:
  // One object level read as a snapshot: its lists as last given, each with
  // the entries it skipped.
  struct List {
    // Set by list() alone. agents() and layouts() leave it false, since Level::snapshot asks it
    // only of the three lists a snapshot must have.
    bool array = false;
    std::uint32_t skipped = 0;
  };
  struct Level {
    List workspaces, tabs, panes, agents, layouts;
    Snapshot snap;
    std::optional<std::string> version;
    std::optional<std::uint32_t> protocol;
    // Moves the entries out, so a level gives its full snapshot once. An empty array is enough for
    // the three required lists; a missing one, or one of another type, gives nothing.
    std::optional<Snapshot> snapshot() {
      if (!workspaces.array || !tabs.array || !panes.array) return std::nullopt;
      snap.version = version;
      snap.protocol = protocol;
      // Summed in 64 bits: five counts of up to 4294967295 each cannot wrap there, and the sum is
      // then held to what the 32-bit cast can carry.
      std::uint64_t skipped = std::uint64_t(workspaces.skipped) + tabs.skipped + panes.skipped + agents.skipped +
                              layouts.skipped;
      snap.skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(skipped, fields::kU32));
      return std::move(snap);
    }
  };

  static void bump(std::uint32_t& n) {
    if (n < fields::kU32) ++n;
  }

  bool level(Level& l, std::nullptr_t) {
    return object([&](std::string_view key) { return member(l, key); });
  }

  bool member(Level& l, std::string_view key) {
    if (key == "workspaces") return list(l.workspaces, l.snap.workspaces, fields::workspace_from);
    if (key == "tabs") return list(l.tabs, l.snap.tabs, fields::tab_from);
    if (key == "panes") return list(l.panes, l.snap.panes, fields::pane_from);
    if (key == "agents") return agents(l);
    if (key == "layouts") return layouts(l);
    if (key == "version" || key == "protocol") {
      Field f;
      if (!scalar(f)) return false;
      if (key == "version") {
        // Unset first, so the last value decides even when it is unusable: "version":"1" followed
        // by "version":5 leaves no version.
        l.version = std::nullopt;
        if (f.kind == Field::Kind::text)
          if (auto t = fields::cleaned(f.text, 64); !t.empty()) l.version = std::move(t);
      } else {
        l.protocol = std::nullopt;
        if (auto n = fields::count(f, fields::kU32)) l.protocol = static_cast<std::uint32_t>(*n);
      }
      return true;
    }
    return skip_value();
  }

  // An entry object's members the rules read; false on bad JSON.
  bool entry(Fields& f, bool* has_agent = nullptr) {
    return object([&](std::string_view key) {
      auto n = fields::name_of(key);
      // Noted by the key alone, so an "agent" of null counts as present; agents() needs that to
      // tell a broken agent from an entry that names none.
      if (has_agent && key == "agent") *has_agent = true;
      if (!n) return skip_value();
      return scalar(f[*n]);
    });
  }

  template <class T, class Rule>
  bool list(List& l, std::vector<T>& out, Rule rule) {
    l = List{};
    out.clear();
    if (peek() != '[') return skip_value();
    l.array = true;
    return array([&] {
      if (peek() != '{') {
        bump(l.skipped);
        return skip_value();
      }
      Fields f;
      if (!entry(f)) return false;
      if (auto e = rule(f)) out.push_back(std::move(*e));
      else bump(l.skipped);
      return true;
    });
  }

  // Not list(), because agents are counted differently: an item that is no object, or a rejected
  // entry without an "agent" member, is passed over without raising the skipped count.
  bool agents(Level& l) {
    l.agents = List{};
    l.snap.agents.clear();
    if (peek() != '[') return skip_value();
    return array([&] {
      if (peek() != '{') return skip_value();
      Fields f;
      bool has_agent = false;
      if (!entry(f, &has_agent)) return false;
      if (auto a = fields::agent_from(f)) l.snap.agents.push_back(std::move(*a));
      else if (has_agent) bump(l.agents.skipped);
      return true;
    });
  }

  // A layout's pane: its id and its rect's size, as last given.
  struct LayoutPane {
    Field pane_id;
    bool rect_object = false;
    Fields rect;
  };

  bool layouts(Level& l) {
    l.layouts = List{};
    l.snap.zoomed_tabs.clear();
    l.snap.pane_sizes.clear();
    if (peek() != '[') return skip_value();
    return array([&] {
      if (peek() != '{') {
        bump(l.layouts.skipped);
        return skip_value();
      }
      // Held until the object ends, since "zoomed" may come before or after the "tab_id" it
      // belongs to, and a repeated member replaces the earlier one.
      Field zoomed, tab;
      bool panes_array = false;
      std::vector<LayoutPane> panes;
      if (!object([&](std::string_view key) {
            if (key == "zoomed") return scalar(zoomed);
            if (key == "tab_id") return scalar(tab);
            if (key != "panes") return skip_value();
            panes.clear();
            panes_array = peek() == '[';
            if (!panes_array) return skip_value();
            return array([&] {
              LayoutPane lp;
              const bool obj = peek() == '{';
              if (!obj) {
                if (!skip_value()) return false;
                panes.push_back(std::move(lp));  // kept in place: never sized
                return true;
              }
              if (!object([&](std::string_view k) {
                    if (k == "pane_id") return scalar(lp.pane_id);
                    if (k != "rect") return skip_value();
                    // Emptied so that two rects do not mix: a width from the first must not pair
                    // with a height from the second.
                    lp.rect = Fields{};
                    lp.rect_object = peek() == '{';
                    if (!lp.rect_object) return skip_value();
                    return entry(lp.rect);
                  }))
                return false;
              panes.push_back(std::move(lp));
              return true;
            });
          }))
        return false;
      // Only the boolean true counts; the text "true" or the number 1 does not. This stands before
      // the panes test, so a layout without a panes array still marks its tab.
      if (zoomed.kind == Field::Kind::boolean && zoomed.flag)
        if (auto id = fields::identifier(tab)) l.snap.zoomed_tabs.push_back(std::move(*id));
      if (!panes_array) return true;
      for (auto& lp : panes) {
        auto id = fields::identifier(lp.pane_id);
        if (!lp.rect_object || !id) continue;
        // The limit makes the casts below lossless: a width of 65535 is kept, while 65536, which
        // would turn into 0, drops the pane instead.
        auto w = fields::count(lp.rect[Name::width], fields::kU16);
        auto h = fields::count(lp.rect[Name::height], fields::kU16);
        if (!w || !h) continue;
        l.snap.pane_sizes.push_back(
            PaneRect{std::move(*id), static_cast<std::uint16_t>(*w), static_cast<std::uint16_t>(*h)});
      }
      return true;
    });
  }

  // ---- JSON ----

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Skips white space and looks without taking. At the end it gives '\0', which matches none of
  // the characters the callers compare with.
  char peek() {
    skip_space();
    return p_ == end_ ? '\0' : *p_;
  }
  bool at(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // `on_member(key)` reads the member's value; the key is valid until it returns.
  template <class F>
  bool object(F&& on_member) {
    if (!at('{')) return false;
    if (at('}')) return true;
    std::string key;  // one buffer for the object's keys: most fit in place
    for (;;) {
      skip_space();
      if (!string(key)) return false;
      if (!at(':')) return false;
      // Skipped texts are decoded into scratch_ and nested objects have a buffer of their own, so
      // the key view holds while its value is read.
      if (!on_member(std::string_view(key))) return false;
      // After a comma the loop wants another key, so the trailing comma in {"a":1,} is an error.
      if (at(',')) continue;
      return at('}');
    }
  }

  template <class F>
  bool array(F&& on_item) {
    if (!at('[')) return false;
    if (at(']')) return true;
    for (;;) {
      skip_space();
      if (!on_item()) return false;
      if (at(',')) continue;
      return at(']');
    }
  }

  // A value as a member the rules read: texts, numbers and booleans kept,
  // any other value checked and passed over.
  bool scalar(Field& f) {
    f = Field{};
    const char c = peek();
    if (c == '"') {
      f.kind = Field::Kind::text;
      return string(f.text);
    }
    if (c == 't' || c == 'f') {
      f.kind = Field::Kind::boolean;
      f.flag = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(&f);
    // Null, objects and arrays end up here, so a member given as null stays different from one
    // that is absent.
    f.kind = Field::Kind::other;
    return skip_value();
  }

  // Looks at the word's own bytes only. In truex the x is left over and fails where a comma, a
  // closing bracket or the end must follow.
  bool literal(std::string_view word) {
    if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // RFC 8259 numbers; with `f`, kept as whole, negative or fraction.
  bool number(Field* f) {
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return false;
    std::uint64_t value = 0;
    bool overflow = false;
    // A leading zero stands alone: for 01 the number ends after the 0, and the 1 then fails as an
    // unexpected character after the value.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const std::uint64_t d = std::uint64_t(*p_ - '0');
        // Tested before multiplying. With value 1844674407370955161 the digit 5 still gives
        // 18446744073709551615, the maximum, while the digit 6 sets overflow. Later digits are
        // still consumed, and the flag stays set.
        if (value > (UINT64_MAX - d) / 10) overflow = true;
        else value = value * 10 + d;
        ++p_;
      }
    } else {
      return false;
    }
    bool fraction = false;
    if (p_ != end_ && *p_ == '.') {
      fraction = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!f) return true;
    // As the value reader keeps them: a whole number too large for 64 bits is a fraction.
    if (fraction) {
      f->kind = Field::Kind::fraction;
    } else if (negative) {
      const bool zero = value == 0 && !overflow;
      // The negative range reaches one further than the positive: -9223372036854775808 is
      // negative, -9223372036854775809 a fraction.
      f->kind = zero ? Field::Kind::whole : overflow || value > std::uint64_t(INT64_MAX) + 1 ? Field::Kind::fraction
                                                                                             : Field::Kind::negative;
    } else {
      f->kind = overflow ? Field::Kind::fraction : Field::Kind::whole;
      f->whole = value;
    }
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits, highest first: for 00e9, u goes 0, 0, 0xE, 0xE9. p_ moves only when all
  // four are good.
  bool code_unit(unsigned& u) {
    if (end_ - p_ < 4) return false;
    u = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      u = u << 4 | unsigned(h);
    }
    p_ += 4;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes at p_ (RFC 3629).
  bool utf8_sequence() {
    const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const unsigned char c = b(0);
    const auto left = end_ - p_;
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // fails without reading past it.
    auto tail = [&](std::ptrdiff_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    std::ptrdiff_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = tail(1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !tail(1) || !tail(2)) return false;
      // The limits on the second byte reject spellings longer than the character needs (0xE0 with
      // less than 0xA0) and the surrogates U+D800 to U+DFFF (0xED with more than 0x9F).
      if (c == 0xE0 && b(1) < 0xA0) return false;
      if (c == 0xED && b(1) > 0x9F) return false;
      n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return false;
      if (c == 0xF0 && b(1) < 0x90) return false;
      if (c == 0xF4 && b(1) > 0x8F) return false;
      n = 4;
    }
    if (n == 0) return false;
    p_ += n;
    return true;
  }

  // A string at p_ (its quote first), decoded into `out`.
  bool string(std::string& out) {
    out.clear();
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    for (;;) {
      // Plain ASCII runs are copied whole.
      const char* run = p_;
      while (p_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        // Stops at whatever needs a closer look: the quote, an escape, a raw control character (an
        // error in JSON) or a byte of a longer UTF-8 sequence.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* seq = p_;
        if (!utf8_sequence()) return false;
        out.append(seq, p_);
        continue;
      }
      // An escape.
      ++p_;
      if (p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u = 0;
          if (!code_unit(u)) return false;
          char32_t cp = u;
          if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00);
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
          }
          text::append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  // Any value, checked and passed over without recursion (however deep it nests).
  bool skip_value() {
    std::vector<char> open;  // the containers we are in: '{' or '['
    bool want_value = true;
    for (;;) {
      skip_space();
      if (p_ == end_) return false;
      if (want_value) {
        const char c = *p_;
        if (c == '{' || c == '[') {
          ++p_;
          open.push_back(c);
          skip_space();
          if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
            ++p_;
            open.pop_back();
            want_value = false;
          } else if (c == '{') {
            // The first key is taken together with the brace, so want_value stays true and the
            // next turn reads its value. An empty container was closed above and counts as a
            // finished value.
            if (!string(scratch_) || !at(':')) return false;
          }
          if (!want_value && open.empty()) return true;
          continue;
        }
        bool ok = false;
        if (c == '"') ok = string(scratch_);
        else if (c == 't') ok = literal("true");
        else if (c == 'f') ok = literal("false");
        else if (c == 'n') ok = literal("null");
        else if (c == '-' || (c >= '0' && c <= '9')) ok = number(nullptr);
        if (!ok) return false;
        want_value = false;
        if (open.empty()) return true;
        continue;
      }
      // After a value inside a container.
      const char c = *p_;
      // The stack is not empty here: each path that finishes the outermost value returns at once,
      // so back() is valid.
      if (c == ',') {
        ++p_;
        if (open.back() == '{') {
          skip_space();
          if (!string(scratch_) || !at(':')) return false;
        }
        want_value = true;
        continue;
      }
      if (c != (open.back() == '{' ? '}' : ']')) return false;
      ++p_;
      open.pop_back();
      if (open.empty()) return true;
    }
  }

  const char* p_;
  const char* end_;
  // Takes the texts skip_value has to decode in order to check them; as a member, its memory is
  // used again.
  std::string scratch_;
};

}  // namespace

std::optional<Snapshot> parse_snapshot_text(std::string_view text) { return Reader(text).read(); }

}  // namespace korvane::mux::herdr::protocol
