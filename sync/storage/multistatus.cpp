// The multistatus reader: a small XML reader that knows elements, attributes
// (for namespace declarations), text, CDATA, comments, processing
// instructions and character references. A document type declaration is
// refused: a listing never needs one, and entities are how XML readers blow up.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/storage/dav_reply.h"

namespace korvane::sync::storage {

namespace {

// start_tag tests the stack before it pushes, so 256 open elements pass and the 257th fails the
// listing. This bounds stack_ however deep a server nests its answer.
constexpr std::size_t kMaxDepth = 256;

// One xmlns declaration. Later entries shadow earlier ones with the same prefix, and depth counts
// from 1 for the root, so close_top can tell which declarations end with an element.
struct Scope {
  std::string prefix;
  std::string uri;
  std::size_t depth;  // the element that declared it
};

// An open element. dav is settled once, when the start tag is read, and later checks compare only
// dav and local. qname keeps the name as written, because the end tag must repeat it letter for
// letter.
struct Element {
  bool dav = false;
  std::string local;
  std::string qname;
};

// Every byte from 0x80 up passes, so UTF-8 names are accepted without being decoded. The colon
// passes too; element_of splits the name there.
bool name_start(unsigned char c) { return c == '_' || c == ':' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Each longer form writes its leading bytes and shares the last push_back for the low six bits.
// U+20AC takes the three-byte branch and gives E2 82 AC. decode has already refused surrogates and
// values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) { out.push_back(static_cast<char>(cp)); return; }
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Makes one forward pass over in_, with pos_ at the next unread byte. start_tag pushes an element
// and calls open, which resets the entry being built; close_top pops it and stores its text in
// prop_ or entry_. in_ is only a view, so the body must outlive the reader, and run does not reset
// the stack or position, so a reader serves one body.
class Reader {
public:
  explicit Reader(std::string_view in) : in_(in) {}

  // On false, out may already hold the responses that were complete before the error; the caller
  // has to discard them.
  bool run(std::vector<DavEntry>& out) {
    out_ = &out;
    skip_bom();
    bool root_seen = false;
    while (pos_ < in_.size()) {
      if (in_[pos_] == '<') {
        if (starts("<?")) { if (!skip_until("?>")) return false; continue; }
        if (starts("<!--")) { if (!comment()) return false; continue; }
        if (starts("<![CDATA[")) {
          if (stack_.empty()) return false;
          const std::size_t end = in_.find("]]>", pos_ + 9);
          if (end == std::string_view::npos) return false;
          // CDATA goes in raw, without resolving references, and joins the text before and after
          // it. The 9 is the length of the opening mark.
          text_.append(in_.substr(pos_ + 9, end - pos_ - 9));
          pos_ = end + 3;
          continue;
        }
        // Comments and CDATA begin with the same two characters, so this test has to come after
        // theirs.
        if (starts("<!")) return false;  // DOCTYPE and the like
        if (starts("</")) { if (!end_tag()) return false; continue; }
        // A second root element is an error; comments and processing instructions may still follow
        // the first.
        if (stack_.empty() && root_seen) return false;
        root_seen = true;
        if (!start_tag()) return false;
        continue;
      }
      if (stack_.empty()) {
        if (!space(in_[pos_])) return false;
        ++pos_;
        continue;
      }
      if (!char_data()) return false;
    }
    // A body cut off in the middle leaves elements open and fails here, so it is not taken for a
    // shorter listing.
    return root_seen && stack_.empty();
  }

private:
  bool starts(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
  void skip_bom() { if (starts("\xEF\xBB\xBF")) pos_ += 3; }
  bool skip_until(std::string_view end) {
    // Starts after the opening two characters, so that "<?>" does not count as already closed.
    const std::size_t e = in_.find(end, pos_ + 2);
    if (e == std::string_view::npos) return false;
    pos_ = e + end.size();
    return true;
  }
  bool comment() {
    // The first "--" must be the one that ends the comment: "<!-- a -- b -->" is refused, as XML
    // demands. Starting at pos_ + 4 keeps the dashes of the opening mark out of the search.
    const std::size_t e = in_.find("--", pos_ + 4);
    if (e == std::string_view::npos || e + 2 >= in_.size() || in_[e + 2] != '>') return false;
    pos_ = e + 3;
    return true;
  }
  void skip_space() { while (pos_ < in_.size() && space(in_[pos_])) ++pos_; }
  bool name(std::string& out) {
    if (pos_ >= in_.size() || !name_start(static_cast<unsigned char>(in_[pos_]))) return false;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && name_char(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    out.assign(in_.substr(start, pos_ - start));
    return true;
  }

  // Text up to `stop` with references resolved; '<' is never allowed in it.
  bool decode(std::string_view raw, std::string& out) const {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '<') return false;
      if (c != '&') { out.push_back(c); continue; }
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return false;
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      if (ref == "lt") out.push_back('<');
      else if (ref == "gt") out.push_back('>');
      else if (ref == "amp") out.push_back('&');
      else if (ref == "quot") out.push_back('"');
      else if (ref == "apos") out.push_back('\'');
      else if (ref.size() >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        // Eight digits cannot overflow cp: at most FFFFFFFF in hex or 99999999 in decimal.
        // "&#x41;" leaves the digits "41" and yields 'A'.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t cp = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // from_chars stops quietly at the first character that is no digit, so the end pointer is
        // checked as well.
        if (ec != std::errc() || p != digits.data() + digits.size()) return false;
        // XML's Char production: no NUL, no other C0 control but tab and line ends, no surrogates.
        const bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                        (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok) return false;
        append_utf8(out, cp);
      } else {
        return false;  // no entity is declared
      }
      // Continues behind the semicolon. The decoded character is not scanned again, so "&amp;lt;"
      // becomes the text "&lt;" and not '<'.
      i = semi;
    }
    return true;
  }

  bool char_data() {
    std::size_t end = in_.find('<', pos_);
    // Text is read only inside an open element, so with no further '<' the end tag is missing.
    if (end == std::string_view::npos) return false;
    if (!decode(in_.substr(pos_, end - pos_), text_)) return false;
    pos_ = end;
    return true;
  }

  // Searches from the innermost declaration outwards. An empty result means no namespace, whether
  // nothing was declared or xmlns="" switched the default off.
  std::string resolve(std::string_view prefix) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      if (it->prefix == prefix) return it->uri;
    return {};
  }

  // Splits the name and resolves its prefix: with xmlns:D="DAV:", "D:href" gives dav true and
  // local "href". A name without a colon takes the default namespace, stored under the empty
  // prefix. ok is only ever set to false, so the caller must start it as true.
  Element element_of(const std::string& qname, bool& ok) const {
    Element e;
    e.qname = qname;
    const std::size_t colon = qname.find(':');
    std::string prefix;
    if (colon == std::string::npos) {
      e.local = qname;
    } else {
      prefix = qname.substr(0, colon);
      e.local = qname.substr(colon + 1);
      if (prefix.empty() || e.local.empty() || e.local.find(':') != std::string::npos) { ok = false; return e; }
      // XML binds this prefix itself, so it needs no declaration, and it is never the DAV
      // namespace.
      if (prefix == "xml") return e;
      bool declared = false;
      for (const auto& s : scopes_) declared = declared || s.prefix == prefix;
      if (!declared) { ok = false; return e; }
    }
    e.dav = resolve(prefix) == "DAV:";
    return e;
  }

  bool start_tag() {
    ++pos_;
    std::string qname;
    if (!name(qname)) return false;
    if (stack_.size() >= kMaxDepth) return false;
    // The element is not on the stack yet, hence the plus one; its declarations must carry the
    // depth it is about to have.
    const std::size_t depth = stack_.size() + 1;
    std::vector<std::string> seen;
    while (true) {
      const std::size_t before = pos_;
      skip_space();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == '>' || starts("/>")) break;
      // No white space was skipped since the name or the last value, as in a="1"b="2", which XML
      // does not allow.
      if (pos_ == before) return false;
      std::string attr;
      if (!name(attr)) return false;
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != '=') return false;
      ++pos_;
      skip_space();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return false;
      const char quote = in_[pos_++];
      const std::size_t close = in_.find(quote, pos_);
      if (close == std::string_view::npos) return false;
      std::string value;
      if (!decode(in_.substr(pos_, close - pos_), value)) return false;
      pos_ = close + 1;
      for (const auto& s : seen) if (s == attr) return false;
      seen.push_back(attr);
      if (attr == "xmlns") scopes_.push_back({"", value, depth});
      else if (attr.starts_with("xmlns:")) {
        // Only the default namespace may be undone with an empty value; a prefix may not.
        if (value.empty()) return false;
        scopes_.push_back({attr.substr(6), value, depth});
      }
    }
    bool ok = true;
    // Resolved after all attributes, because the element's own xmlns declarations apply to its own
    // name.
    Element e = element_of(qname, ok);
    if (!ok) return false;
    stack_.push_back(std::move(e));
    open(stack_.back());
    // Drops the text that stood before this tag, so that a parent's white space does not end up in
    // the child's value.
    text_.clear();
    // An empty element goes through open and close_top like a pair of tags, which is how
    // "<D:collection/>" gets noticed.
    if (starts("/>")) {
      pos_ += 2;
      return close_top();
    }
    ++pos_;
    return true;
  }

  bool end_tag() {
    pos_ += 2;
    std::string qname;
    if (!name(qname)) return false;
    skip_space();
    if (pos_ >= in_.size() || in_[pos_] != '>') return false;
    ++pos_;
    if (stack_.empty() || stack_.back().qname != qname) return false;
    return close_top();
  }

  // Counts from the top of the stack. While open runs, the new element is on the stack and its
  // parent is 1; in close_top it has been popped and its parent is 0.
  bool in(std::size_t from_top, std::string_view local) const {
    if (stack_.size() < from_top + 1) return false;
    const Element& e = stack_[stack_.size() - 1 - from_top];
    return e.dav && e.local == local;
  }

  // What a listing needs: response / href, and propstat / prop / the three properties.
  void open(const Element& e) {
    // A propstat starts with status_ok_ true, so one without a status line counts as successful.
    if (!e.dav) return;
    if (e.local == "response") { entry_ = DavEntry{}; in_response_ = true; }
    else if (e.local == "propstat" && in_response_) { prop_ = DavEntry{}; status_ok_ = true; }
    else if (e.local == "collection" && in(1, "resourcetype")) prop_.collection = true;
  }

  bool close_top() {
    const Element e = std::move(stack_.back());
    stack_.pop_back();
    while (!scopes_.empty() && scopes_.back().depth > stack_.size()) scopes_.pop_back();
    // Elements of other namespaces, and everything outside a response, leave no trace but must
    // still clear their text.
    if (!e.dav || !in_response_) { text_.clear(); return true; }
    if (e.local == "href" && in(0, "response")) entry_.href = std::string(trimmed(text_));
    else if (e.local == "getcontentlength" && in(0, "prop")) {
      const std::string_view t = trimmed(text_);
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // Anything but a complete decimal number leaves the length unset and does not fail the
      // listing.
      if (!t.empty() && ec == std::errc() && p == t.data() + t.size()) prop_.content_length = n;
    } else if (e.local == "getetag" && in(0, "prop")) {
      if (auto v = version_of(text_)) prop_.etag = std::move(*v);
    } else if (e.local == "status" && in(0, "propstat")) {
      // Properties the server could not give come in a propstat of their own.
      const std::string_view t = trimmed(text_);
      const std::size_t sp = t.find(' ');
      // Looks at the first digit of the code: in "HTTP/1.1 200 OK" the space is at 8 and t[9] is
      // '2'.
      status_ok_ = sp != std::string_view::npos && t.size() > sp + 1 && t[sp + 1] == '2';
    } else if (e.local == "propstat" && in(0, "response")) {
      // The status may follow the properties, so they wait in prop_ until the propstat closes. A
      // failed propstat is dropped whole and cannot overwrite what a successful one supplied.
      if (status_ok_) {
        entry_.collection = entry_.collection || prop_.collection;
        if (prop_.content_length) entry_.content_length = prop_.content_length;
        if (prop_.etag) entry_.etag = prop_.etag;
      }
    } else if (e.local == "response") {
      out_->push_back(std::move(entry_));
      in_response_ = false;
    }
    text_.clear();
    return true;
  }

  // Returns a view into its argument, so results must be used before text_ is cleared.
  static std::string_view trimmed(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Element> stack_;
  std::vector<Scope> scopes_;
  std::string text_;
  std::vector<DavEntry>* out_ = nullptr;
  DavEntry entry_;
  DavEntry prop_;
  bool in_response_ = false;
  bool status_ok_ = true;
};

}  // namespace

// All or nothing: one syntax error anywhere rejects the whole body, including the entries already
// read.
StorageResult<std::vector<DavEntry>> read_multistatus(std::string_view body) {
  std::vector<DavEntry> out;
  Reader r(body);
  if (!r.run(out)) return std::unexpected(StorageError::other_failure("listing"));
  return out;
}

}  // namespace korvane::sync::storage
