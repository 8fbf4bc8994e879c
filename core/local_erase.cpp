#include "core/local_erase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/crypto/random.h"
#include "common/unique_fd.h"
#include "vault/sealed_files/record_files.h"

namespace korvane::local_erase {

namespace fs = std::filesystem;

namespace {

std::size_t components(const fs::path& p) { return std::size_t(std::distance(p.begin(), p.end())); }

// Removes everything inside the open folder `dir`; false when something stayed.
bool empty_folder(int dir) {
  // fdopendir takes the descriptor over: give it its own.
  const int own = ::dup(dir);
  if (own < 0) return false;
  DIR* d = ::fdopendir(own);
  if (!d) {
    ::close(own);
    return false;
  }
  bool ok = true;
  // The kind readdir reports saves a look at each entry; it is only a hint:
  // what the calls below find decides.
  std::vector<std::pair<std::string, unsigned char>> names;
  while (auto* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n, e->d_type);
  }
  ::closedir(d);
  for (const auto& [n, type] : names) {
    bool folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) ok = false;
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      // Links, sockets, files: the entry itself, never what a link points at.
      if (::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT) continue;
      // A folder swapped in since the listing is taken as one.
      if (errno != EISDIR && errno != EPERM) {
        ok = false;
        continue;
      }
    }
    // A folder swapped for a link in between: O_NOFOLLOW refuses to enter it.
    UniqueFd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) ok = (::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT) && ok;
      else if (errno != ENOENT) ok = false;
      continue;
    }
    ok = empty_folder(sub.get()) && ok;
    if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  }
  return ok;
}

enum class Removed { done, absent, left_alone, failed };

Removed remove_folder(const fs::path& folder) {
  if (!folder.is_absolute() || !names_korvane(folder)) return Removed::left_alone;
  const fs::path parent = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") return Removed::left_alone;
  UniqueFd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (pfd.get() < 0) return errno == ENOENT ? Removed::absent : Removed::failed;
  struct stat st {};
  if (::fstatat(pfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Removed::absent : Removed::failed;
  // A link (to anything) or a file stays.
  if (!S_ISDIR(st.st_mode)) return Removed::left_alone;
  UniqueFd dir(::openat(pfd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return Removed::absent;
    return errno == ELOOP || errno == ENOTDIR ? Removed::left_alone : Removed::failed;
  }
  const bool emptied = empty_folder(dir.get());
  dir.reset();
  if (::unlinkat(pfd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT || (errno == ENOTEMPTY && emptied)) return Removed::done;
    return Removed::failed;
  }
  return emptied ? Removed::done : Removed::failed;
}

}  // namespace

std::vector<RecordId> vault_record_ids(const fs::path& data_dir) {
  return vault::sealed_files::list_record_files(data_dir);
}

void add_socket(ErasePlan& plan, const fs::path& socket) {
  plan.files.push_back(socket);
  if (socket.has_parent_path()) plan.folders.push_back(socket.parent_path());
}

void add_folders(ErasePlan& plan, const std::vector<fs::path>& folders) {
  for (const auto& f : folders)
    if (!f.empty()) plan.folders.push_back(f);
  std::sort(plan.folders.begin(), plan.folders.end());
}

bool names_korvane(const fs::path& path) {
  for (const auto& part : path) {
    std::string s = part.string();
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (s.find("korvane") != std::string::npos) return true;
  }
  return false;
}

std::vector<fs::path> execute(const ErasePlan& plan) {
  std::vector<fs::path> left;
  for (const auto& f : plan.files) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0) {
      if (errno != ENOENT) left.push_back(f);
      continue;
    }
    // Only a socket is ours; anything else at that path stays, unreported.
    if (!S_ISSOCK(st.st_mode)) continue;
    if (::unlink(f.c_str()) != 0 && errno != ENOENT) left.push_back(f);
  }
  auto folders = plan.folders;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return components(a) > components(b); });
  for (const auto& f : folders)
    if (remove_folder(f) == Removed::failed) left.push_back(f);
  return left;
}

std::uint64_t EraseTokens::issue(Clock::time_point now) {
  std::uint64_t t = 0;
  // Unguessable and never 0; a new one replaces the last.
  while (t == 0) t = crypto::random_u64();
  live_ = std::pair{t, now + kLifetime};
  return t;
}

bool EraseTokens::redeem(std::uint64_t token, Clock::time_point now) {
  if (!live_ || token == 0 || live_->first != token) return false;
  const bool in_time = now < live_->second;
  live_.reset();
  return in_time;
}

}  // namespace korvane::local_erase
