/*
 * Reads a remote folder, finds out what its links point to and works out the display order. list
 * turns each name into an Entry, closes the folder, resolves links in parallel and last calls
 * visible, which sorts indexes and leaves the entries where they are. Links have to be resolved
 * before the sort, because a link to a folder is grouped with the folders. The lower-cased key is
 * computed once per entry, so a comparison needs no case mapping.
 */
#include "sftp/browser/listing.h"

#include <unicode/ucasemap.h>

#include <algorithm>

#include "common/shared_library.h"
#include "common/text.h"
#include "sftp/browser/workers.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;

// Two levels are needed: the outer macro expands its argument before this one quotes it. ICU's
// headers define the plain function names as macros for versioned ones, and a single level would
// quote the plain name.
#define KORVANE_ICU_NAME_(x) #x
#define KORVANE_ICU_NAME(x) KORVANE_ICU_NAME_(x)

// ICU's case map, loaded only when a name outside ASCII first needs it: a
// program that never lists such a name (an upload) keeps ICU and the C++
// runtime it brings out of its memory. The names are the versioned ones the
// headers were built against.
struct CaseMap {
  using Open = decltype(&ucasemap_open);
  using ToLower = decltype(&ucasemap_utf8ToLower);
  const UCaseMap* map = nullptr;
  ToLower to_lower = nullptr;
};

// The static is set up once, even with several threads calling. A failed load is remembered as a
// null map and isn't tried again.
const CaseMap& root_case_map() {
  static const CaseMap loaded = [] {
    CaseMap c;
    auto lib = SharedLibrary::open("libicuuc.so." KORVANE_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
    CaseMap::Open open = nullptr;
    CaseMap::ToLower to_lower = nullptr;
    if (!lib || !lib->bind(KORVANE_ICU_NAME(ucasemap_open), open) ||
        !lib->bind(KORVANE_ICU_NAME(ucasemap_utf8ToLower), to_lower))
      return c;
    UErrorCode st = U_ZERO_ERROR;
    UCaseMap* m = open("", 0, &st);
    // Both members are set together, so a caller that has tested `map` can use `to_lower` as well.
    if (U_SUCCESS(st) && m) c = {m, to_lower};
    return c;
  }();
  return loaded;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int sign(int v) { return (v > 0) - (v < 0); }

int raw_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could sort before ASCII.
    auto x = std::uint8_t(a[i]), y = std::uint8_t(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class T>
int optional_compare(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return *a == *b ? 0 : (*a < *b ? -1 : 1);
  if (!a && !b) return 0;
  return a ? 1 : -1;  // absent first
}

// An unresolved link doesn't count, so it sorts among the files.
bool counts_as_directory(const Entry& e) {
  return e.kind == EntryKind::Directory || (e.link && *e.link == LinkTarget::Directory);
}

}  // namespace

std::string sort_key_of(std::string_view name) {
  // Repaired first, so that the case map is given well-formed text and a byte from 0x80 up belongs
  // to a real multi-byte character.
  std::string valid = text::to_valid_utf8(name);
  bool ascii = true;
  for (char c : valid)
    if (std::uint8_t(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    for (char& c : valid)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return valid;
  }
  const CaseMap& map = root_case_map();
  // Without ICU the name keeps its case, ASCII letters included, and still sorts.
  if (!map.map) return valid;
  // Lower-casing can lengthen a name: U+0130 takes two bytes and becomes "i" plus a combining dot,
  // three bytes. The spare 16 usually avoid a second pass.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = map.to_lower(map.map, out.data(), int32_t(out.size()), valid.data(), int32_t(valid.size()), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has room enough.
      out.assign(std::size_t(n), '\0');
      continue;
    }
    if (U_FAILURE(st)) return valid;
    out.resize(std::size_t(n));
    return out;
  }
  return valid;
}

int natural_compare(std::string_view x, std::string_view y) {
  if (x.empty() || y.empty()) return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (is_digit(x[i]) && is_digit(y[j])) {
      std::size_t ie = i, je = j;
      while (ie < x.size() && is_digit(x[ie])) ++ie;
      while (je < y.size() && is_digit(y[je])) ++je;
      std::size_t is = i, js = j;
      while (is < ie && x[is] == '0') ++is;
      while (js < je && y[js] == '0') ++js;
      // With the zeros skipped, the run with more digits is the larger number: "file10" against
      // "file9" is 2 digits to 1. Nothing is converted, so long runs can't overflow.
      const std::size_t nx = ie - is, ny = je - js;
      if (nx != ny) return nx < ny ? -1 : 1;
      for (std::size_t k = 0; k < nx; ++k)
        if (x[is + k] != y[js + k]) return x[is + k] < y[js + k] ? -1 : 1;
      // Each side moves past its own run, as equal numbers can differ in length: "007" and "7"
      // move on by 3 and 1.
      i = ie;
      j = je;
      continue;
    }
    auto a = std::uint8_t(x[i]), b = std::uint8_t(y[j]);
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  // Compares what is left, not the full lengths: "a007" and "a7" both have nothing left and come
  // out equal.
  const std::size_t lx = x.size() - i, ly = y.size() - j;
  return lx == ly ? 0 : (lx < ly ? -1 : 1);
}

EntryKind Entry::kind_of_mode(std::uint32_t mode) {
  switch (mode & proto::kTypeMask) {
    case proto::kTypeDirectory: return EntryKind::Directory;
    case proto::kTypeFile: return EntryKind::File;
    case proto::kTypeSymlink: return EntryKind::Symlink;
    default: return EntryKind::Other;
  }
}

Entry Entry::from_attrs(std::string name, const Attrs& a) {
  Entry e;
  e.size = a.size;
  if (a.mtime) e.modified = std::int64_t(*a.mtime);
  // Must come before the next line, which moves `name` away.
  e.sort_key = sort_key_of(name);
  e.name = std::move(name);
  e.permissions = a.permissions;
  e.uid = a.uid;
  e.gid = a.gid;
  // Without permissions there are no type bits, so even a folder or a link becomes Other and no
  // link gets resolved.
  e.kind = a.permissions ? kind_of_mode(*a.permissions) : EntryKind::Other;
  if (e.kind == EntryKind::Symlink) e.link = LinkTarget::Unresolved;
  return e;
}

namespace listing {

bool compare(const Listing& l, const ListingOptions& o, std::size_t ia, std::size_t ib) {
  const Entry& a = l.entries[ia];
  const Entry& b = l.entries[ib];
  if (o.directories_first) {
    const bool da = counts_as_directory(a), db = counts_as_directory(b);
    // Returns before `descending` is looked at, so folders stay on top in both directions.
    if (da != db) return da;
  }
  int c = 0;
  switch (o.sort_key) {
    case SortKey::Name: c = natural_compare(a.sort_key, b.sort_key); break;
    case SortKey::Size:
      c = optional_compare(a.size, b.size);
      if (c == 0) c = natural_compare(a.sort_key, b.sort_key);
      break;
    case SortKey::Modified:
      c = optional_compare(a.modified, b.modified);
      if (c == 0) c = natural_compare(a.sort_key, b.sort_key);
      break;
    case SortKey::Kind:
      // The kinds sort in the order the enum declares them, so reordering it changes the display.
      c = a.kind == b.kind ? 0 : (std::uint8_t(a.kind) < std::uint8_t(b.kind) ? -1 : 1);
      if (c == 0) c = natural_compare(a.sort_key, b.sort_key);
      break;
  }
  // Settles names whose keys tie, such as "A" and "a" or "a07" and "a7". Only identical names
  // remain equal, which gives std::sort a repeatable result.
  if (c == 0) c = raw_compare(a.name, b.name);
  // Flips the tie-breakers too, and puts absent sizes and times last.
  if (o.descending) c = -c;
  return sign(c) < 0;
}

void visible(Listing& l, ListingOptions options) {
  l.options = options;
  l.visible.clear();
  l.visible.reserve(l.entries.size());
  for (std::size_t i = 0; i < l.entries.size(); ++i)
    if (options.show_hidden || l.entries[i].name.empty() || l.entries[i].name[0] != '.') l.visible.push_back(i);
  std::sort(l.visible.begin(), l.visible.end(),
            [&](std::size_t a, std::size_t b) { return compare(l, options, a, b); });
}

asio::awaitable<LinkTarget> resolve_link(std::shared_ptr<proto::Client> session, std::string path) {
  auto st = co_await session->stat(path);
  if (!st) co_return st.error().is_status(proto::kNoSuchFile) ? LinkTarget::Missing : LinkTarget::Unresolved;
  if (st->is_directory()) co_return LinkTarget::Directory;
  if (st->is_file()) co_return LinkTarget::File;
  co_return LinkTarget::Other;
}

asio::awaitable<BrowserResult<void>> resolve_links(const Browser& b, const RemotePath& folder,
                                                   std::vector<Entry>& entries, std::size_t limit) {
  struct LinkJobs {
    std::vector<std::pair<std::size_t, std::string>> jobs;
    std::vector<LinkTarget> out;
  };
  // Shared with the job function, so the paths and results live as long as any copy of it does.
  auto jobs = std::make_shared<LinkJobs>();
  const std::string& dir = folder.text();
  for (std::size_t i = 0; i < entries.size() && jobs->jobs.size() < limit; ++i) {
    if (entries[i].kind != EntryKind::Symlink) continue;
    std::string path = dir;
    // Avoids a double slash: "/" gives "/name", "/srv" gives "/srv/name".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += entries[i].name;
    if (path.size() > kMaxRemotePath) {
      jobs->jobs.emplace_back(i, std::string());  // counted, but stays unresolved
      continue;
    }
    jobs->jobs.emplace_back(i, std::move(path));
  }
  // Over-long paths are dropped from the work (they keep Unresolved).
  std::erase_if(jobs->jobs, [](const auto& j) { return j.second.empty(); });
  if (jobs->jobs.empty()) co_return BrowserResult<void>{};
  // Sized after the over-long paths are gone, so that `out` and `jobs` share their indexes. Each
  // job writes only its own slot.
  jobs->out.assign(jobs->jobs.size(), LinkTarget::Unresolved);
  auto session = b.session;
  std::function<asio::awaitable<void>(std::size_t)> job = [jobs, session](std::size_t i) -> asio::awaitable<void> {
    jobs->out[i] = co_await resolve_link(session, jobs->jobs[i].second);
  };
  const bool ok = co_await run_jobs(jobs->jobs.size(), kLinkTasks, std::move(job));
  // Returns before any entry is changed; the links all stay Unresolved.
  if (!ok) co_return fail(K::io);
  // Maps slots back to entries: with links at entries 2 and 5, slot 0 goes to 2 and slot 1 to 5.
  for (std::size_t k = 0; k < jobs->jobs.size(); ++k) entries[jobs->jobs[k].first].link = jobs->out[k];
  co_return BrowserResult<void>{};
}

asio::awaitable<BrowserResult<Listing>> list(const Browser& b, const RemotePath& folder, ListingOptions options) {
  CO_TRY(dir, co_await b.request(folder, true));
  auto h = dir.handle();
  const std::string text(CO_VALUE(h));
  Listing l;
  auto session = b.session;
  for (bool reading = true; reading;) {
    auto batch = co_await session->readdir(text);
    if (!batch) {
      if (batch.error().is_status(proto::kEof)) break;
      co_return std::unexpected(from_client(batch.error()));
    }
    // The end is announced by a status, not by an empty batch, which could otherwise keep this
    // loop going forever.
    if (batch->empty()) co_return fail(K::protocol);
    for (auto& n : *batch) {
      if (n.name == "." || n.name == "..") continue;
      // Names are joined to the folder's path later; a slash inside one would lead to another
      // folder.
      if (n.name.empty() || n.name.find('/') != std::string::npos || n.name.find('\0') != std::string::npos)
        co_return fail(K::protocol);
      // Tested only when a further entry arrives, so a folder of exactly 100000 entries isn't
      // marked truncated. The break leaves the batch, `reading` ends the outer loop.
      if (l.entries.size() >= kMaxListing) {
        l.truncated = true;
        reading = false;
        break;
      }
      l.entries.push_back(Entry::from_attrs(std::move(n.name), n.attrs));
    }
  }
  auto closed = co_await dir.close();
  CO_VALUE(closed);
  auto links = co_await resolve_links(b, folder, l.entries);
  CO_VALUE(links);
  visible(l, options);
  co_return l;
}

}  // namespace listing
}  // namespace korvane::sftp::browser
