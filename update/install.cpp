/*
 * Finds out how the running program was installed, and for the install script's layout puts a
 * downloaded version in place. That layout is a root with install.json, a folder per version under
 * "versions", and a "current" link to one of them. install_version unpacks into a hidden folder,
 * renames it to its final name, and only then moves the link, so "current" does not point to a
 * half-unpacked version. Recording the version and pruning old folders come last. The remaining
 * functions choose a free name for a new AppImage and compare paths with protected folders.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/shared_library.h"
#include "common/unique_fd.h"
#include "update/strict_json.h"

namespace korvane::update::install {

namespace {

using json::Json;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The whole file, when its own entry (not followed) is a readable regular
// file of at most `cap` bytes.
std::optional<std::string> read_small(const fs::path& p, std::size_t cap) {
  // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK keeps the open from hanging on a
  // FIFO, which the regular-file check below then turns away.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > cap)
    return std::nullopt;
  // One byte more than allowed, so a file that grew after fstat is noticed: with a cap of 100,
  // reading 101 bytes fails it.
  std::string out(cap + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > cap) return std::nullopt;
  out.resize(got);
  return out;
}

// Compares whole components, so "/usrlocal/x" does not begin with "/usr". A path begins with
// itself.
bool begins_with_components(const fs::path& p, const fs::path& prefix) {
  auto a = p.begin(), b = prefix.begin();
  for (; b != prefix.end(); ++a, ++b)
    if (a == p.end() || *a != *b) return false;
  return true;
}

// Resolving needs an existing path; one that cannot be resolved is compared as it was given.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// A write may take only part of the data, so it goes on from where the last one stopped.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// libarchive and its XML and bzip2 chain are opened when an update is
// unpacked, not at start.
struct ArchiveApi {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_filter_gzip) support_filter_gzip;
  decltype(&archive_read_support_format_tar) support_format_tar;
  decltype(&archive_read_open_filename) open_filename;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_perm) entry_perm;
};

// Nothing when the library is missing or lacks one of the functions.
const ArchiveApi* archive_api() {
  // The lookup runs once and its result is kept, so a library that was not found is not searched
  // for again until the program restarts.
  static std::once_flag once;
  static const ArchiveApi* found = nullptr;
  std::call_once(once, [] {
    auto lib = SharedLibrary::open("libarchive.so.13");
    if (!lib) return;
    static ArchiveApi a{};
    // The table is published only when every function is bound, so callers need no check on single
    // pointers.
    if (lib->bind("archive_read_new", a.read_new) && lib->bind("archive_read_free", a.read_free) &&
        lib->bind("archive_read_support_filter_gzip", a.support_filter_gzip) &&
        lib->bind("archive_read_support_format_tar", a.support_format_tar) &&
        lib->bind("archive_read_open_filename", a.open_filename) &&
        lib->bind("archive_read_next_header", a.next_header) && lib->bind("archive_read_data", a.read_data) &&
        lib->bind("archive_entry_pathname", a.entry_pathname) &&
        lib->bind("archive_entry_filetype", a.entry_filetype) &&
        lib->bind("archive_entry_hardlink", a.entry_hardlink) &&
        lib->bind("archive_entry_size_is_set", a.entry_size_is_set) &&
        lib->bind("archive_entry_size", a.entry_size) && lib->bind("archive_entry_perm", a.entry_perm))
      found = &a;
  });
  return found;
}

struct ArchiveFree {
  const ArchiveApi* api;
  void operator()(archive* a) const { api->read_free(a); }
};

// One entry's relative path below the "korvane-<version>" top folder.
std::optional<fs::path> relative_below(std::string_view entry_path, const std::string& prefix) {
  fs::path p{std::string(entry_path)};
  if (p.is_absolute()) return std::nullopt;
  auto it = p.begin();
  // The first component must match exactly: with the prefix "korvane-1.2.3", "korvane-1.2.3/bin/x"
  // gives "bin/x", while "./korvane-1.2.3/bin/x" is refused.
  if (it == p.end() || it->string() != prefix) return std::nullopt;
  fs::path rel;
  for (++it; it != p.end(); ++it) {
    std::string c = it->string();
    if (c.empty()) continue;  // a trailing "/" of a folder
    // Refusing ".." keeps each path below the target folder; other names with a leading dot are
    // refused too.
    if (c == "." || c == ".." || c.front() == '.') return std::nullopt;
    rel /= c;
  }
  return rel;
}

// Nothing on success.
std::optional<InstallError> unpack(const fs::path& archive_path, const fs::path& into, const std::string& prefix) {
  const ArchiveApi* lib = archive_api();
  if (!lib) return InstallError::io;
  std::unique_ptr<archive, ArchiveFree> a(lib->read_new(), ArchiveFree{lib});
  if (!a) return InstallError::io;
  lib->support_filter_gzip(a.get());
  lib->support_format_tar(a.get());
  if (lib->open_filename(a.get(), archive_path.c_str(), 8192) != ARCHIVE_OK) return InstallError::io;
  std::size_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = lib->next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    // Anything but a clean header is refused, libarchive's warnings included.
    if (rc != ARCHIVE_OK) return InstallError::rejected;
    // Folders count towards the limit as well.
    if (entries >= kMaxEntries) return InstallError::rejected;
    ++entries;
    const char* name = lib->entry_pathname(e);
    if (!name) return InstallError::rejected;
    auto rel = relative_below(name, prefix);
    if (!rel) return InstallError::rejected;
    fs::path dest = into / *rel;
    auto type = lib->entry_filetype(e);
    std::error_code ec;
    if (type == AE_IFDIR) {
      fs::create_directories(dest, ec);
      if (ec) return InstallError::io;
      continue;
    }
    // Only folders and plain files are unpacked. With no links created, a later entry cannot be
    // led out of `into` through an earlier one.
    if (type != AE_IFREG || rel->empty() || lib->entry_hardlink(e)) return InstallError::rejected;
    if (!lib->entry_size_is_set(e)) return InstallError::rejected;
    auto size = static_cast<std::uint64_t>(lib->entry_size(e));
    // The sum sticks at the maximum instead of wrapping to a small number, which would slip under
    // the limit. The declared size is counted before any of the entry's data is written.
    total = total + size < total ? UINT64_MAX : total + size;
    if (total > kMaxArchiveBytes) return InstallError::rejected;
    mode_t mode = lib->entry_perm(e);
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return InstallError::io;
    // O_EXCL makes a second entry of the same name fail with EEXIST, which is blamed on the
    // archive and not on the disk. Of the archive's mode only the execute bits matter: 0700
    // becomes 0755 and 0600 becomes 0644, before the umask.
    UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       (mode & 0111) ? 0755 : 0644));
    if (!fd) return errno == EEXIST ? InstallError::rejected : InstallError::io;
    char buf[8192];
    std::uint64_t copied = 0;
    for (;;) {
      la_ssize_t n = lib->read_data(a.get(), buf, sizeof buf);
      if (n < 0) return InstallError::rejected;
      if (n == 0) break;
      if (!write_all(fd.get(), buf, static_cast<std::size_t>(n))) return InstallError::io;
      copied += static_cast<std::uint64_t>(n);
    }
    // An entry has to deliver exactly the size that was counted against the limit above.
    if (copied != size) return InstallError::rejected;
    // A full disk may show up only at fsync or close, so both are checked before the file counts
    // as written.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return InstallError::io;
  }
  struct stat st{};
  // An archive without an executable program at this place is refused before anything points to
  // it.
  fs::path program = into / "bin" / "korvane-desktop";
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111))
    return InstallError::rejected;
  return std::nullopt;
}

}  // namespace

PlatformFacts platform_facts() {
  PlatformFacts f;
  std::error_code ec;
  // The kernel's link gives the program's real location, so a start through "current" shows up as
  // the version's own folder, the shape read_script_layout looks for.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) f.current_exe = exe;
  f.appimage = env("APPIMAGE");
  f.flatpak_id = env("FLATPAK_ID");
  return f;
}

// The order decides when several signs are present: the script layout, proven by files on disk,
// comes before the environment variables, and the "/usr" test is the last resort before Other. An
// APPIMAGE value that is not an absolute path to a file is passed over.
InstallKind detect_layout(const PlatformFacts& f) {
  if (f.os != "linux") return f.os == "windows" ? InstallKind(Windows{}) : InstallKind(Unsupported{});
  if (f.current_exe)
    if (auto s = read_script_layout(*f.current_exe)) return *s;
  if (f.flatpak_id && !f.flatpak_id->empty()) return Flatpak{};
  if (f.appimage && !f.appimage->empty() && f.appimage->front() == '/' && fs::path(*f.appimage).has_filename())
    return AppImage{fs::path(*f.appimage)};
  if (f.current_exe && begins_with_components(*f.current_exe, "/usr")) return SystemPackage{};
  return Other{};
}

InstallKind current_layout() { return detect_layout(platform_facts()); }

// Accepts three numbers and an optional suffix, such as "1.2.3" or "1.2.3-rc.1"; "1.2", "1.2.3-"
// and "1.2.3-rc-1" fail. What passes has no slash and no leading dot, so it is a single folder
// name and cannot be mistaken for the hidden working folders.
bool is_version_name(std::string_view t) {
  if (t.empty() || t.size() > 64 || t.find('+') != std::string_view::npos) return false;
  std::string_view core = t, pre;
  bool has_pre = false;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    core = t.substr(0, dash);
    pre = t.substr(dash + 1);
    has_pre = true;
  }
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    auto dot = core.find('.', start);
    auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  if (has_pre) {
    if (pre.empty()) return false;
    start = 0;
    for (;;) {
      auto dot = pre.find('.', start);
      auto id = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (id.empty()) return false;
      for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return true;
}

// Works upwards from <root>/versions/<version>/bin/korvane-desktop, checking each folder name, and
// finally wants "kind": "script" in the root's install.json. The version comes from the folder
// name, not from that file.
std::optional<Script> read_script_layout(const fs::path& exe) {
  if (exe.filename() != "korvane-desktop") return std::nullopt;
  fs::path bin = exe.parent_path();
  std::error_code ec;
  if (bin.filename() != "bin" || !fs::exists(bin, ec)) return std::nullopt;
  fs::path version_dir = bin.parent_path();
  std::string version = version_dir.filename().string();
  if (!fs::exists(version_dir, ec) || !is_version_name(version)) return std::nullopt;
  fs::path versions = version_dir.parent_path();
  if (versions.filename() != "versions" || !fs::exists(versions, ec)) return std::nullopt;
  fs::path root = versions.parent_path();
  auto text = read_small(root / "install.json", kMaxInstallJson);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  auto kind = doc->value.find("kind");
  if (kind == doc->value.end() || !kind->is_string() || kind->get<std::string>() != "script") return std::nullopt;
  return Script{root, version};
}

// The leading dot keeps the folder from passing is_version_name, so a program inside it is not
// taken for an installed version.
std::optional<fs::path> staging_dir(const fs::path& root, std::string_view version) {
  if (!is_version_name(version)) return std::nullopt;
  return root / "versions" / ("." + std::string(version));
}

// Picks a name in the running AppImage's folder that neither exists nor is the running file. For
// "a-1.2.AppImage" the second try is "a-1.2-2.AppImage"; after 99 tries it gives up.
std::optional<fs::path> appimage_target(const fs::path& current, std::string_view file_name) {
  fs::path folder = current.parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
  std::string name(file_name);
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  auto exists = [](const fs::path& p) {
    struct stat st{};
    // lstat also counts a dangling link as taken.
    return ::lstat(p.c_str(), &st) == 0;
  };
  for (int n = 1; n <= 99; ++n) {
    std::string candidate = n == 1 ? name : stem + "-" + std::to_string(n) + (ext.empty() ? "" : "." + ext);
    fs::path p = folder / candidate;
    if (p.lexically_normal() == current.lexically_normal()) continue;
    // The ".part" name must be free too, since the download is streamed there first.
    if (exists(p) || exists(fs::path(p.string() + ".part"))) continue;
    return p;
  }
  return std::nullopt;
}

// A link is removed itself and not what it points to. A path that does not exist counts as
// success, so callers can clear leftovers without looking first.
std::error_code remove_path(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) return ec.value() == ENOENT ? std::error_code() : ec;
  if (st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::directory) fs::remove_all(p, ec);
  else fs::remove(p, ec);
  return ec;
}

// Makes the new link under a temporary name and renames it over the old one, so "current" leads to
// either the old or the new version at any moment.
std::error_code switch_current(const fs::path& root, std::string_view version) {
  fs::path tmp = root / ".current.new";
  if (auto ec = remove_path(tmp)) return ec;
  std::error_code ec;
  // The target is relative, so the link still holds when the whole root is moved.
  fs::create_symlink(fs::path("versions") / std::string(version), tmp, ec);
  if (ec) return ec;
  fs::rename(tmp, root / "current", ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
  return ec;
}

// Changes only "version" and keeps the file's other members, "kind" among them, which
// read_script_layout needs. A missing or unreadable file is an error and is not created anew.
std::error_code record_version(const fs::path& root, std::string_view version) {
  auto text = read_small(root / "install.json", kMaxInstallJson);
  if (!text) return std::make_error_code(std::errc::io_error);
  auto doc = json::parse(*text);
  if (!doc || !doc->value.is_object()) return std::make_error_code(std::errc::invalid_argument);
  doc->value["version"] = std::string(version);
  fs::path tmp = root / ".install.json.new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Text that is not valid UTF-8 is replaced, where the default handler would throw.
    out << doc->value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    if (!out) return std::make_error_code(std::errc::io_error);
  }
  std::error_code ec;
  fs::rename(tmp, root / "install.json", ec);
  return ec;
}

void prune_versions(const fs::path& dir, const std::vector<std::string>& keep) {
  std::error_code ec;
  // Names are collected first, so the folder is not changed while it is being listed.
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Whatever is not kept goes, which also sweeps up hidden ".new" and ".old" folders.
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) (void)remove_path(p);
}

std::variant<fs::path, InstallError> install_version(const Script& layout, const fs::path& archive_path,
                                                     std::string_view version_view) {
  std::string version(version_view);
  // Removes the archive on every way out, success or failure, so a retry needs a new download.
  struct RemoveArchive {
    const fs::path& p;
    ~RemoveArchive() { (void)remove_path(p); }
  } remove_archive{archive_path};
  if (!is_version_name(version)) return InstallError::rejected;
  fs::path versions = layout.root / "versions";
  // Lies beside the final folder, so the rename below stays within "versions" and copies no files.
  fs::path fresh = versions / ("." + version + ".new");
  if (remove_path(fresh)) return InstallError::io;
  std::error_code ec;
  fs::create_directories(versions, ec);
  // mkdir fails on an existing folder, so unpacking starts in an empty one; create_directories
  // would accept what is there.
  if (ec || ::mkdir(fresh.c_str(), 0777) != 0) return InstallError::io;
  if (auto failed = unpack(archive_path, fresh, "korvane-" + version)) {
    (void)remove_path(fresh);
    return *failed;
  }
  std::optional<fs::path> previous;
  {
    // Has to be read before switch_current replaces the link.
    auto link = fs::read_symlink(layout.root / "current", ec);
    if (!ec) previous = link;
  }
  fs::path final_dir = versions / version;
  if (fs::symlink_status(final_dir, ec).type() != fs::file_type::not_found && !ec) {
    // A folder that already has this version's name is set aside, because a rename does not
    // replace a folder with files in it. The copy is not in the keep list, so pruning removes it.
    fs::path old = versions / ("." + version + ".old");
    if (remove_path(old)) return InstallError::io;
    fs::rename(final_dir, old, ec);
    if (ec) return InstallError::io;
  }
  fs::rename(fresh, final_dir, ec);
  if (ec) {
    (void)remove_path(fresh);
    return InstallError::io;
  }
  // From here on the new version is the current one, so failures to record it or to prune are
  // ignored.
  if (switch_current(layout.root, version)) return InstallError::io;
  (void)record_version(layout.root, version);
  // The running version stays because its program is still in use. It can differ from the one
  // "current" named before, when an earlier update was installed without a restart.
  std::vector<std::string> keep{version, layout.version};
  if (previous) {
    auto it = previous->begin();
    // Takes the folder name out of the old link: "versions/1.2.2" keeps "1.2.2". A link of another
    // form adds nothing.
    if (it != previous->end() && *it == "versions" && ++it != previous->end()) keep.push_back(it->string());
  }
  prune_versions(versions, keep);
  // The path goes through "current", so it does not name a version folder.
  return layout.root / "current" / "bin" / "korvane-desktop";
}

// Adds the user's configuration folders to the two given. A variable that is unset, empty or
// relative is ignored; without a usable XDG_CONFIG_HOME the folder is taken from HOME.
std::vector<fs::path> protected_dirs(const fs::path& first, const fs::path& second) {
  std::vector<fs::path> out{first, second};
  auto absolute_env = [](const char* name) -> std::optional<fs::path> {
    auto v = env(name);
    if (!v || v->empty() || v->front() != '/') return std::nullopt;
    return fs::path(*v);
  };
  if (auto x = absolute_env("XDG_CONFIG_HOME")) out.push_back(*x / "korvane");
  else if (auto h = absolute_env("HOME")) out.push_back(*h / ".config" / "korvane");
  if (auto h = absolute_env("HOME")) out.push_back(*h / ".korvane");
  return out;
}

// Tests both directions: "/home/u" clashes with "/home/u/.korvane" because it contains it, and a
// path below or equal to an entry clashes as well. Links are resolved first where the path exists,
// so another spelling of the same folder is noticed.
bool is_disjoint(const fs::path& path, const std::vector<fs::path>& list) {
  fs::path a = canonical_or_same(path);
  for (const auto& entry : list) {
    fs::path b = canonical_or_same(entry);
    if (begins_with_components(a, b) || begins_with_components(b, a)) return false;
  }
  return true;
}

}  // namespace korvane::update::install
