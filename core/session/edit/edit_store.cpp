/*
 * Keeps the records of remote edits in one JSON file and finds, hashes and clears the working
 * copies that belong to them. Records pass through to_json() into an atomic write, and come back
 * through from_json(), which accepts a text whole or not at all. load() and save() take no lock;
 * modify(), load_locked() and prune() hold the store mutex around them, so a change made while
 * others may be writing has to go through modify(). A record leads to its copy through edit_path()
 * and working_copy(), and the copy's digest against the recorded one tells whether it was changed.
 */
#include "core/session/edit/edit_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/crypto/hash.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "term/vt/text_util.h"
#include "vault/sealed_files/fs.h"

namespace korvane::core::session::edit_store {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxFile = 16 * 1024 * 1024;  // far above 32 rows' worth

// Not recursive: a change function given to modify() must not call modify(), load_locked() or
// prune() itself.
std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

fs::path file_of(const fs::path& dir) { return dir / "edits.json"; }

json number_or_null(const auto& v) { return v ? json(*v) : json(nullptr); }

// A missing key and a null both succeed and leave `out` as it was; only a value of the wrong kind
// fails.
template <class T>
bool read_optional(const json& o, const char* key, std::optional<T>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    // Without this a -1 stored as a size would be read as 18446744073709551615.
    if (!it->is_number_unsigned()) return false;
  }
  out = it->get<T>();
  return true;
}

bool read_text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<SavedEdit> record_of(const json& o) {
  SavedEdit e;
  std::string id, host;
  // Eight items are a record without the copy's name, nine have it last. The items are given their
  // keys and read again as an object, so both forms pass the same checks and the recursion goes
  // one level deep.
  if (o.is_array()) {  // the positional form
    if (o.size() != 8 && o.size() != 9) return std::nullopt;
    json named = {{"id", o[0]}, {"host", o[1]}, {"peer", o[2]}, {"remote", o[3]}, {"size", o[4]},
                  {"mtime", o[5]}, {"sha256", o[6]}, {"changed_at", o[7]}};
    if (o.size() == 9) named["file"] = o[8];
    return record_of(named);
  }
  if (!o.is_object()) return std::nullopt;
  if (!read_text(o, "id", id) || !read_text(o, "host", host) || !read_text(o, "peer", e.peer) ||
      !read_text(o, "remote", e.remote) || !read_text(o, "sha256", e.sha256))
    return std::nullopt;
  auto pid = RecordId::parse(id), phost = RecordId::parse(host);
  if (!pid || !phost) return std::nullopt;
  e.id = *pid, e.host = *phost;
  if (!read_optional(o, "size", e.size) || !read_optional(o, "mtime", e.mtime)) return std::nullopt;
  auto at = o.find("changed_at");
  // Unlike size and mtime this one is required, and null is refused.
  if (at == o.end() || !at->is_number_integer()) return std::nullopt;
  e.changed_at = at->get<std::int64_t>();
  // May be absent, as in the eight-item form, but when present it must be a string. Without a name
  // working_copy() finds nothing, and prune() keeps the record.
  if (auto f = o.find("file"); f != o.end()) {
    if (!f->is_string()) return std::nullopt;
    e.file = f->get<std::string>();
  }
  return e;
}

// Keys given twice make the record unreadable: the parser keeps only the last.
bool has_duplicate_keys(std::string_view text) {
  // Keeps one list of keys for each object still open, so {"id":1,"x":{"id":2}} passes while
  // {"id":1,"id":2} is caught. Text that does not parse is reported as true as well.
  bool dup = false;
  std::vector<std::vector<std::string>> seen;
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::object_start) seen.emplace_back();
    if (ev == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (ev == json::parse_event_t::key && !seen.empty()) {
      auto k = parsed.get<std::string>();
      auto& s = seen.back();
      if (std::find(s.begin(), s.end(), k) != s.end()) dup = true;
      s.push_back(std::move(k));
    }
    (void)depth;
    return true;
  };
  auto parsed = json::parse(text.begin(), text.end(), cb, false);
  return dup || parsed.is_discarded();
}

}  // namespace

// ordered_json writes the keys in the order they are set here.
std::string to_json(const std::vector<SavedEdit>& edits) {
  json a = json::array();
  for (const auto& e : edits) {
    json o;
    o["id"] = e.id.to_string();
    o["host"] = e.host.to_string();
    o["peer"] = e.peer;
    o["remote"] = e.remote;
    o["size"] = number_or_null(e.size);
    o["mtime"] = number_or_null(e.mtime);
    o["sha256"] = e.sha256;
    o["changed_at"] = e.changed_at;
    o["file"] = e.file;
    a.push_back(std::move(o));
  }
  return a.dump();
}

std::optional<std::vector<SavedEdit>> from_json(std::string_view text) {
  auto parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || has_duplicate_keys(text)) return std::nullopt;
  std::vector<SavedEdit> out;
  for (const auto& o : parsed) {
    auto e = record_of(o);
    // One unreadable record refuses the whole text, so callers never work on a part of the list.
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<SavedEdit> load(const fs::path& dir) {
  auto bytes = vault::sealed_files::read_file(file_of(dir), kMaxFile);
  if (!bytes) return {};
  auto edits = from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return edits ? std::move(*edits) : std::vector<SavedEdit>{};
}

Result<void> save(const fs::path& dir, const std::vector<SavedEdit>& edits) {
  if (edits.empty()) {
    // A file that is not there is already the wanted result, so ENOENT counts as success.
    if (::unlink(file_of(dir).c_str()) != 0 && errno != ENOENT) return fail_core(ErrorCode::local_io);
    return {};
  }
  const std::string text = to_json(edits);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!vault::sealed_files::write_file_atomic(file_of(dir), bytes)) return fail_core(ErrorCode::local_io);
  return {};
}

std::vector<SavedEdit> load_locked(const fs::path& dir) {
  std::lock_guard l(store_lock());
  return load(dir);
}

// `change` runs with the lock held, on a freshly loaded list. When it returns false nothing is
// written and the call still succeeds, so success does not tell whether anything was changed.
Result<void> modify(const fs::path& dir, const std::function<bool(std::vector<SavedEdit>&)>& change) {
  std::lock_guard l(store_lock());
  auto edits = load(dir);
  if (!change(edits)) return {};
  return save(dir, edits);
}

bool local_copy_changed(const fs::path& dir, const SavedEdit& e) {
  auto copy = working_copy(dir, e);
  if (!copy) return false;
  auto digest = file_sha256(*copy);
  if (!digest) return false;
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size())) != e.sha256;
}

// Has to finish before any edit is opened: open() makes its folder before it appends the record,
// and a folder that no kept record names is removed here.
void prune(const fs::path& dir) {
  std::set<std::string> kept;
  {
    std::lock_guard l(store_lock());
    auto edits = load(dir);
    std::erase_if(edits, [&](const SavedEdit& e) { return !e.file.empty() && !local_copy_changed(dir, e); });
    for (const auto& e : edits) kept.insert(e.id.to_string());
    [[maybe_unused]] auto saved = save(dir, edits);  // a file that did not read goes as well
  }
  // The folder's clean-up runs without the lock: nothing kept is touched.
  std::error_code ec;
  // Collected first and removed afterwards, because it is unspecified whether a directory iterator
  // sees entries deleted while it runs.
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(dir / "edit", ec), end; !ec && it != end; it.increment(ec))
    if (!kept.contains(it->path().filename().string())) gone.push_back(it->path());
  for (const auto& p : gone) fs::remove_all(p, ec);  // a link goes itself; its target stays
}

fs::path edit_path(const fs::path& dir, const RecordId& id) { return dir / "edit" / id.to_string(); }

std::optional<fs::path> working_copy(const fs::path& dir, const SavedEdit& e) {
  // The name comes from the file, so it must stay a single entry of the edit's own folder: 2e2e
  // decodes to ".." and 2e2e2f78 to "../x", and both are refused.
  auto name = hex_decode(e.file);
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return std::nullopt;
  auto p = edit_path(dir, e.id) / *name;
  struct stat st{};
  // lstat looks at the entry itself, so a link is not a regular file here, even when it points to
  // one.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return p;
}

std::optional<Digest> file_sha256(const fs::path& path) {
  // O_NOFOLLOW refuses a link once more at the open, since the entry can have been replaced after
  // working_copy() looked at it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  crypto::Hasher h(crypto::HashAlg::sha256);
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A read interrupted by a signal is tried again; any other error gives none, never the digest
    // of a part.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    h.update(std::span(buf.data(), std::size_t(n)));
  }
  Digest d{};
  h.final(d);
  return d;
}

std::string hex_lower(std::string_view bytes) {
  return text::hex_lower(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> hex_decode(std::string_view in) { return term::vt::hex_decode(in); }

std::string conflict_copy_name(std::string_view name, std::time_t now) {
  // With now at -5 the time becomes 0, and "a.txt" gives "a.txt.konflikt-19700101-000000".
  if (now < 0) now = 0;
  std::tm t{};
  ::gmtime_r(&now, &t);
  // The stamp takes 25 characters and its end mark for a four-digit year, so it fits; the name is
  // added outside the buffer and can be of any length.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".konflikt-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(name) + stamp;
}

}  // namespace korvane::core::session::edit_store
