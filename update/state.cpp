/*
 * Keeps the checker's remembered state in a small JSON file. load and save pass the blocking
 * load_now and save_now to run_blocking, and those work on the text form that decode_state reads
 * and encode_state produces. Saving fills a temporary file and renames it over the target, so a
 * reader finds the old content or the new, not a mixture. A missing file loads as an empty result,
 * while unreadable or malformed content becomes local_io.
 */
#include "update/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/async/hop.h"
#include "common/crypto/random.h"
#include "common/unique_fd.h"
#include "update/strict_json.h"

namespace korvane::update {

namespace {

using json::Json;
// A name's position is its index into at[] in decode_state and its place in the array form, so
// reordering or inserting names changes what the numbered checks there read.
constexpr const char* kMembers[] = {"v", "automatic", "answered_at", "last_attempt_ms", "last_success_ms",
                                    "last_seq", "last_kid", "revoked_kids", "file"};

CheckError io() { return CheckError::of(CheckError::Kind::local_io); }

// write may take fewer bytes than asked, so the loop goes on from done. A return of 0 counts as
// failure, which keeps it from spinning.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string encode_state(const StoredUpdate& s) {
  Json j = Json::object();
  j["v"] = s.v;
  if (s.automatic) j["automatic"] = *s.automatic;
  if (s.answered_at) j["answered_at"] = *s.answered_at;
  if (s.last_attempt_ms) j["last_attempt_ms"] = *s.last_attempt_ms;
  if (s.last_success_ms) j["last_success_ms"] = *s.last_success_ms;
  j["last_seq"] = s.last_seq;
  if (s.last_kid) j["last_kid"] = *s.last_kid;
  if (!s.revoked_kids.empty()) j["revoked_kids"] = s.revoked_kids;
  if (s.file) j["file"] = *s.file;
  // Texts came through the strict reader or from our own feeds: UTF-8; a
  // stray byte is replaced rather than thrown.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Takes an object, or an array with the members by position: [1,true] gives v 1 and automatic
// true, and the missing tail counts as absent. Unknown object members are ignored, but a repeated
// known one rejects the whole text.
std::optional<StoredUpdate> decode_state(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return std::nullopt;
  const Json& m = doc->value;
  const Json* at[9] = {};
  if (m.is_object()) {
    for (int i = 0; i < 9; ++i) {
      if (doc->repeated({}, kMembers[i])) return std::nullopt;
      if (auto it = m.find(kMembers[i]); it != m.end()) at[i] = &*it;
    }
  } else if (m.is_array()) {
    if (m.size() > 9) return std::nullopt;
    for (std::size_t i = 0; i < m.size(); ++i) at[i] = &m[i];
  } else {
    return std::nullopt;
  }
  StoredUpdate s;
  if (!at[0]) return std::nullopt;
  auto v = json::as_u64(*at[0]);
  // v must fit its uint8_t, so 256 is refused. A later format such as 2 still decodes;
  // checker::open decides what that means for saving.
  if (!v || *v > 255) return std::nullopt;
  s.v = static_cast<std::uint8_t>(*v);
  // null stands for absent in the optional members. v, last_seq and revoked_kids are tested by
  // pointer alone, so a null there is refused.
  auto present = [&](int i) { return at[i] && !at[i]->is_null(); };
  if (present(1)) {
    if (!at[1]->is_boolean()) return std::nullopt;
    s.automatic = at[1]->get<bool>();
  }
  std::optional<std::int64_t>* times[] = {&s.answered_at, &s.last_attempt_ms, &s.last_success_ms};
  for (int i = 0; i < 3; ++i) {
    if (!present(2 + i)) continue;
    auto t = json::as_i64(*at[2 + i]);
    if (!t) return std::nullopt;
    *times[i] = *t;
  }
  if (at[5]) {
    auto seq = json::as_u64(*at[5]);
    if (!seq) return std::nullopt;
    s.last_seq = *seq;
  }
  if (present(6)) {
    if (!at[6]->is_string()) return std::nullopt;
    s.last_kid = at[6]->get<std::string>();
  }
  if (at[7]) {
    if (!at[7]->is_array()) return std::nullopt;
    for (const auto& k : *at[7]) {
      if (!k.is_string()) return std::nullopt;
      s.revoked_kids.push_back(k.get<std::string>());
    }
  }
  if (present(8)) {
    if (!at[8]->is_string()) return std::nullopt;
    s.file = at[8]->get<std::string>();
  }
  return s;
}

CheckResult<std::optional<StoredUpdate>> FileStateStore::load_now(const std::string& path) {
  // c_str() would end at an embedded NUL and name a different file.
  if (path.find('\0') != std::string::npos) return std::unexpected(io());
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then refuses.
  // O_NOFOLLOW refuses a symlink as the last path component.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<StoredUpdate>{};
    return std::unexpected(io());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(io());
  // One byte past the cap tells a file that is too large; nothing more is read.
  std::string bytes(kMaxStateBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxStateBytes) return std::unexpected(io());
  bytes.resize(got);
  auto s = decode_state(bytes);
  if (!s) return std::unexpected(io());
  return std::optional<StoredUpdate>(std::move(*s));
}

CheckResult<void> FileStateStore::save_now(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  // The cap is the one load_now applies, so a file written here is not too large to read back.
  if (bytes.size() > kMaxStateBytes || path.find('\0') != std::string::npos) return std::unexpected(io());
  fs::path target(path);
  if (!target.has_parent_path() || !target.has_filename()) return std::unexpected(io());
  fs::path dir = target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // Missing folders are made private to the user.
    fs::path made;
    for (const auto& part : dir) {
      made /= part;
      if (fs::is_directory(made, ec)) continue;
      // EEXIST is let through because another process may create the folder between the test and
      // this call.
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io());
    }
  }
  // A file an older copy left under the shared name goes.
  ::unlink((path + ".tmp").c_str());
  // Each save has a temporary name of its own, so two saves never share one.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(crypto::random_u64()));
  std::string tmp = path + "." + suffix + ".tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(io());
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  bool ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  // close stands first so that it runs even after a failed write; release() keeps the descriptor
  // from being closed a second time.
  ok = (::close(fd.release()) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(io());
  }
  // Syncing the folder lets the rename itself survive a crash. The new file is already in place,
  // so a failure here is ignored.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) (void)::fsync(dfd.get());
  return {};
}

asio::awaitable<CheckResult<std::optional<StoredUpdate>>> FileStateStore::load() {
  std::string path = path_;
  auto work = [path] { return load_now(path); };
  try {
    co_return co_await async::run_blocking(rt_, std::move(work));
  } catch (...) {
    co_return std::unexpected(io());
  }
}

asio::awaitable<CheckResult<void>> FileStateStore::save(const StoredUpdate& state) {
  // Encoding comes before the hop, so the blocking work holds its own copies and does not touch
  // state or this object.
  std::string bytes = encode_state(state);
  std::string path = path_;
  auto work = [path, bytes = std::move(bytes)] { return save_now(path, bytes); };
  try {
    co_return co_await async::run_blocking(rt_, std::move(work));
  } catch (...) {
    co_return std::unexpected(io());
  }
}

}  // namespace korvane::update
