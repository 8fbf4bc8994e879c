/*
 * Turns OpenSSH client configuration text into an ordered list of blocks, then picks the entries
 * that apply to a host alias. parse walks one text line by line and include calls it again for the
 * files an Include names, both sharing one Context that holds the block now being filled and the
 * running limits. push_block stores a block and indexes it by its patterns. resolve_host merges
 * those indexes in block order, so the first value in reading order wins. What is left out on the
 * way is recorded as a notice, while a broken limit ends the reading with an error.
 */
#include "ssh/config/ssh_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "keys/known_hosts.h"

namespace korvane::ssh::config {
namespace {

using Failed = std::unexpected<ConfigError>;


bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Tab is allowed because it separates words. The C1 controls U+0080 to U+009F are two bytes in
// UTF-8, 0xC2 and then 0x80 to 0x9F, so "a", 0xC2, 0x85 is caught at its second byte.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// Words as OpenSSH splits them: quotes of either kind; a backslash before a
// quote or a backslash (and, outside quotes, a space) yields that character;
// a "#" at the start of a word ends the value. False on an open quote.
bool split_words(std::string_view v, std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && is_blank(v[i])) ++i;
    if (i == v.size() || v[i] == '#') break;
    std::string word;
    char quote = 0;
    for (; i < v.size(); ++i) {
      char c = v[i];
      if (c == '\\' && i + 1 < v.size()) {
        char n = v[i + 1];
        if (n == '"' || n == '\'' || n == '\\' || (!quote && n == ' ')) ++i;
        word += v[i];
      } else if (!quote && is_blank(c)) {
        break;
      } else if (!quote && (c == '"' || c == '\'')) {
        // Quotes toggle inside a word and do not end it, so "" yields one empty word, which
        // differs from having no word at all.
        quote = c;
      } else if (quote && c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote) return false;
    words.push_back(std::move(word));
  }
  return true;
}

// State shared by the top text and all nested includes. The current block is held as an index,
// since push_block may reallocate the vector and would leave a pointer dangling.
struct Context {
  std::unordered_set<std::string> literals;
  std::optional<ConfigBase> base;
  std::size_t current = 0;
  std::size_t total = 0;
  bool skip_unreadable = false;
};

// One text being read. The view is not owned, so the string behind it must outlive the parse call;
// what goes into the config is copied out.
struct Source {
  std::optional<std::string> file;
  std::string_view text;
  unsigned depth = 0;
  bool inside_host = false;
};

Failed too_large(const Source& src, std::uint64_t n, LineProblem why) {
  return Failed(ConfigError{ConfigError::Kind::too_large, n, src.file, why});
}

// Directory entries matching one Include component, hidden ones only for a
// pattern that starts with ".", in byte order.
std::vector<std::string> matching_names(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with('.') && !pattern.starts_with('.')) continue;
    // A pattern such as ".*" gets past the hidden file test and could match these two, which are
    // directory links and not entries to include.
    if (name == "." || name == "..") continue;
    if (keys::glob_match_exact(pattern, name)) out.emplace_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> expand(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  // A path without wildcards is returned unchecked, so a missing file fails later in
  // read_config_file and gets a notice. A pattern that matches nothing gives an empty list and no
  // notice.
  if (!std::ranges::any_of(parts, [](const std::string& p) { return has_wildcard(p); })) return {path};
  std::vector<std::string> candidates{path.starts_with('/') ? "/" : ""};
  for (const auto& part : parts) {
    std::vector<std::string> next;
    for (const auto& c : candidates) {
      auto join = [&](const std::string& n) { return c.empty() || c.ends_with('/') ? c + n : c + "/" + n; };
      if (!has_wildcard(part)) next.push_back(join(part));
      else
        for (const auto& n : matching_names(c, part)) next.push_back(join(n));
    }
    candidates = std::move(next);
  }
  // Literal components after a wildcard were joined without a look at the disk, so paths that do
  // not exist are dropped here, along with directories.
  std::erase_if(candidates, [](const std::string& c) {
    struct stat st {};
    return ::stat(c.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
  });
  return candidates;
}

// Only "~" alone or before a slash means home. A word such as "~bob/x" is taken as a relative path
// under the SSH folder.
std::string include_path(const ConfigBase& base, const std::string& word) {
  auto join = [](const std::string& dir, const std::string& rest) {
    return dir.ends_with('/') ? dir + rest : dir + "/" + rest;
  };
  if (word == "~") return base.home_dir;
  if (word.starts_with("~/")) return join(base.home_dir, word.substr(2));
  if (word.starts_with('/')) return word;
  return join(base.ssh_dir, word);
}

// Declared ahead because parse and include call each other.
Expected<void, ConfigError> parse(SshConfig& cfg, Context& ctx, const Source& src);

Expected<void, ConfigError> include(SshConfig& cfg, Context& ctx, const Source& src, const std::vector<std::string>& words,
                                    std::uint64_t line) {
  auto notice = [&](NoticeKind k) { cfg.notices.push_back({src.file, line, line, k}); };
  if (!ctx.base) return notice(NoticeKind::ignored), Expected<void, ConfigError>{};
  // The top text has depth 0 and a file it includes has depth 1, so a file at depth 16 is still
  // read but its own Include lines are not followed.
  if (src.depth >= kMaxDepth) return notice(NoticeKind::too_deep), Expected<void, ConfigError>{};
  const HostBlock& cur = cfg.blocks[ctx.current];
  // Settled before any file is read, as parse may change the current block and move the vector
  // that cur refers to. A block whose sole pattern is "*" does not count as a host, so files
  // included from it may open blocks of their own.
  bool inside = src.inside_host || cur.patterns != std::vector<std::string>{"*"};
  std::size_t before = ctx.current;
  for (const auto& word : words) {
    for (const auto& file : expand(include_path(*ctx.base, word))) {
      auto text = read_config_file(file);
      if (!text) {
        notice(NoticeKind::ignored);
        continue;
      }
      // The total starts at the size of the top text and counts a file again each time it is
      // included, which also bounds files that include one another.
      ctx.total += text->size();
      if (ctx.total > kMaxTotal) return too_large(src, line, LineProblem::total_too_large);
      TRY(parse(cfg, ctx, Source{file, *text, src.depth + 1, inside}));
    }
  }
  // The included files opened blocks, so lines after the Include need a new block with the old
  // patterns. Adding them to the old block would place them ahead of the included entries and
  // change which value wins. This happens just for a "*" block, because under other patterns the
  // files cannot open blocks.
  if (ctx.current != before) {
    HostBlock cont{cfg.blocks[before].patterns, {}, cfg.blocks[before].line, false, cfg.blocks[before].file};
    ctx.current = cfg.push_block(std::move(cont));
  }
  return {};
}

Expected<void, ConfigError> parse(SshConfig& cfg, Context& ctx, const Source& src) {
  struct Skip {
    std::uint64_t from;
    NoticeKind kind;
    LineProblem problem = LineProblem::none;
  };
  // While set, lines are left out until the next Host or Match line or the end of the text;
  // close_skip then reports the whole range as one notice.
  std::optional<Skip> skip;
  std::uint64_t number = 0;
  auto close_skip = [&](std::uint64_t last) {
    if (skip) cfg.notices.push_back({src.file, skip->from, last, skip->kind, skip->problem});
    skip.reset();
  };
  std::string_view rest = src.text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Measured after the carriage return is removed but before blanks are trimmed, so indentation
    // counts towards the limit. This error is returned even when unreadable lines may be skipped.
    if (line.size() > kMaxLine) return too_large(src, number, LineProblem::too_long);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t k = 0;
    while (k < line.size() && !is_blank(line[k]) && line[k] != '=') ++k;
    std::string keyword = ascii_lower(line.substr(0, k));
    bool opens = keyword == "host" || keyword == "match";
    // A line that cannot be read fails the reading, or is left out with a
    // notice; an unreadable Host or Match line takes its block's lines with it.
    auto unreadable = [&](LineProblem why) -> Expected<void, ConfigError> {
      if (!ctx.skip_unreadable) return Failed(ConfigError{ConfigError::Kind::invalid_line, number, src.file, why});
      if (opens) {
        close_skip(number - 1);
        skip = Skip{number, NoticeKind::unreadable, why};
      } else if (!skip) {
        // Inside a skipped block the line is already covered by that block's range, so it gets no
        // notice of its own.
        cfg.notices.push_back({src.file, number, number, NoticeKind::unreadable, why});
      }
      return {};
    };
    if (k == 0) {
      TRY(unreadable(LineProblem::empty_keyword));
      continue;
    }
    if (has_control(line)) {
      TRY(unreadable(LineProblem::control_character));
      continue;
    }
    std::size_t v = k;
    while (v < line.size() && is_blank(line[v])) ++v;
    if (v < line.size() && line[v] == '=') ++v;
    while (v < line.size() && is_blank(line[v])) ++v;
    std::string_view value = line.substr(v);
    // Comes after the checks for an empty keyword and control characters, so a strict reading
    // still fails on those within a skipped block, while quotes and missing values there are not
    // looked at.
    if (skip && !opens) continue;
    if (opens) close_skip(number - 1);
    std::vector<std::string> words;
    // The command is kept as one raw word, with its quotes and any "#". An empty value falls
    // through to split_words, finds no word and is reported as having no value.
    if (keyword == "proxycommand" && !value.empty()) words.emplace_back(value);
    else if (!split_words(value, words)) {
      TRY(unreadable(LineProblem::open_quote));
      continue;
    }
    if (words.empty()) {
      TRY(unreadable(LineProblem::no_value));
      continue;
    }

    if (keyword == "host") {
      if (src.inside_host) {
        skip = Skip{number, NoticeKind::ignored};
        continue;
      }
      HostBlock b{words, {}, number, false, src.file};
      for (const auto& w : words) {
        if (has_wildcard(w)) b.wildcard = true;
        if (w.starts_with('!') || has_wildcard(w)) continue;
        // Names are counted once across all files, so repeating a host does not use up the limit;
        // the 10001st different name breaks it.
        if (ctx.literals.insert(w).second) {
          cfg.hosts.push_back(w);
          if (ctx.literals.size() > kMaxHosts) return too_large(src, number, LineProblem::too_many_hosts);
        }
      }
      ctx.current = cfg.push_block(std::move(b));
    } else if (keyword == "match") {
      if (src.inside_host) skip = Skip{number, NoticeKind::ignored};
      else if (words.size() == 1 && is_all(words[0])) ctx.current = cfg.push_block(HostBlock{{"*"}, {}, number, false, src.file});
      else skip = Skip{number, NoticeKind::match_skipped};
    } else if (keyword == "include") {
      TRY(include(cfg, ctx, src, words, number));
    } else {
      cfg.blocks[ctx.current].entries.push_back({keyword, std::string(value), std::move(words), number, src.file});
    }
  }
  close_skip(number);
  return {};
}

bool applies(const HostBlock& b, std::string_view alias) {
  bool hit = false;
  for (std::string_view p : b.patterns) {
    bool negated = p.starts_with('!');
    if (negated) p.remove_prefix(1);
    // With an empty alias a pattern matches only if it consists of stars, which selects the
    // settings meant for every host.
    bool m = alias.empty() ? !p.empty() && p.find_first_not_of('*') == std::string_view::npos
                           : keys::glob_match_exact(p, alias);
    // A negated match refuses the block wherever it stands in the list: "* !db2" and "!db2 *" both
    // reject db2. A block with nothing but negated patterns applies to no alias.
    if (m && negated) return false;
    hit = hit || (m && !negated);
  }
  return hit;
}

}  // namespace

bool block_applies(const HostBlock& block, std::string_view alias) { return applies(block, alias); }

// Files the block under each positive pattern. Indexes grow with every call, so both kinds of list
// stay ascending, as the merge in resolve_host needs, and the two checks keep a block from being
// listed twice under "a a" or "* ?".
std::size_t SshConfig::push_block(HostBlock block) {
  std::size_t index = blocks.size();
  bool listed = false;
  for (const auto& p : block.patterns) {
    if (p.starts_with('!')) continue;
    if (has_wildcard(p)) {
      if (!listed) wildcard_blocks.push_back(index);
      listed = true;
    } else {
      auto& list = exact[p];
      if (list.empty() || list.back() != index) list.push_back(index);
    }
  }
  blocks.push_back(std::move(block));
  return index;
}

bool is_all(std::string_view word) { return word.size() == 3 && ascii_lower(word) == "all"; }

Expected<SshConfig, ConfigError> parse_text(std::string_view text, const std::optional<ConfigBase>& base,
                                            bool skip_unreadable) {
  if (text.size() > kMaxText) return std::unexpected(ConfigError{ConfigError::Kind::too_large, 0});
  SshConfig cfg;
  Context ctx;
  ctx.base = base;
  ctx.skip_unreadable = skip_unreadable;
  ctx.total = text.size();
  // The implicit block has to exist before parse runs, because entries ahead of the first Host
  // line are stored in the current block. Its "*" makes them apply to every alias.
  ctx.current = cfg.push_block(HostBlock{{"*"}, {}, 0, false});
  TRY(parse(cfg, ctx, Source{std::nullopt, text, 0, false}));
  return cfg;
}

// The result points into the config's own entries, so the config must outlive it and stay
// unchanged meanwhile.
std::vector<const ConfigEntry*> resolve_host(const SshConfig& config, std::string_view alias) {
  std::vector<std::uint64_t> candidates = config.wildcard_blocks;
  if (auto it = config.exact.find(std::string(alias)); it != config.exact.end()) {
    std::vector<std::uint64_t> merged;
    // Both lists are ascending, so the union keeps the order of the blocks and holds a block such
    // as "Host h1 *" just once although it is in both.
    std::ranges::set_union(candidates, it->second, std::back_inserter(merged));
    candidates = std::move(merged);
  }
  static constexpr std::string_view kCollected[] = {"identityfile", "certificatefile", "localforward", "remoteforward",
                                                    "dynamicforward"};
  std::unordered_set<std::string_view> seen;
  std::vector<const ConfigEntry*> out;
  for (auto index : candidates) {
    const HostBlock& b = config.blocks[index];
    if (!applies(b, alias)) continue;
    for (const auto& e : b.entries) {
      if (std::ranges::find(kCollected, e.name) != std::end(kCollected)) {
        out.push_back(&e);
        continue;
      }
      // Like OpenSSH, the first of ProxyJump and ProxyCommand settles the route.
      std::string_view key = e.name == "proxycommand" ? std::string_view("proxyjump") : std::string_view(e.name);
      // Both route keywords share one key, so a ProxyCommand met first also shuts out a later
      // ProxyJump, and the other way round.
      if (seen.insert(key).second) out.push_back(&e);
    }
  }
  return out;
}

std::optional<std::uint64_t> host_line(const SshConfig& config, std::string_view alias) {
  auto it = config.exact.find(std::string(alias));
  if (it == config.exact.end() || it->second.empty()) return std::nullopt;
  // The list is ascending, so its front is the earliest block. The line counts within that block's
  // own file, which may be an included one.
  return config.blocks[it->second.front()].line;
}

Expected<std::string, FileRefusal> read_config_file(const std::filesystem::path& path) {
  // Not blocking: a FIFO without a writer would hold the open for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(FileRefusal::unreadable);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checks the open descriptor and not the path, so the file that was examined is the one that is
  // read, even if the path is replaced in between.
  if (::fstat(fd, &st) != 0) return std::unexpected(FileRefusal::unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileRefusal::not_regular);
  // One byte over the limit tells a larger file from one of exactly 1 MiB.
  std::string text(kMaxText + 1, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so this goes on until the end of the file or a
  // full buffer; a full buffer means the file is over the limit.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileRefusal::unreadable);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxText) return std::unexpected(FileRefusal::too_large);
  text.resize(got);
  if (!text::is_valid_utf8(text)) return std::unexpected(FileRefusal::not_utf8);
  return text;
}

}  // namespace korvane::ssh::config
