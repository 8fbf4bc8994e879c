#include "core/hostbook/export_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/unique_fd.h"

namespace korvane::core::hostbook::export_folder {
namespace {
namespace fs = std::filesystem;
using Failure = std::unexpected<std::error_code>;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<UniqueFd, std::error_code> open_dir(int at, const char* name) {
  int fd;
  do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failure(last_error());
  return UniqueFd(fd);
}

std::expected<void, std::error_code> sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return Failure(last_error());
  return {};
}

// A new file relative to `at`: never through a link, never over a file.
std::expected<void, std::error_code> write_new(int at, const std::string& name, const SecretBytes& bytes) {
  int raw;
  do raw = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return Failure(last_error());
  UniqueFd fd(raw);
  // The mode asked for may have been narrowed by the umask, never widened;
  // set it exactly so every file reads 0600.
  if (::fchmod(fd.get(), 0600) != 0) return Failure(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(last_error());
    if (n == 0) return Failure(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  TRY(sync_fd(fd.get()));
  if (::close(fd.release()) != 0) return Failure(last_error());
  return {};
}

std::string draw_name(std::mt19937_64& rng) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> pick(0, 61);
  std::string name = kWorkPrefix;
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(rng)];
  return name;
}

// Steps between creating the working folder and the rename.
std::expected<void, std::error_code> fill(int work, ExportFiles& files, bool keys_folder) {
  UniqueFd keys;
  if (keys_folder) {
    if (::mkdirat(work, "keys", 0700) != 0) return Failure(last_error());
    auto k = TRY(open_dir(work, "keys"));
    if (::fchmod(k.get(), 0700) != 0) return Failure(last_error());
    keys = std::move(k);
  }
  for (auto it = files.begin(); it != files.end(); it = files.erase(it)) {
    const std::string& name = it->first;
    const bool in_keys = name.starts_with("keys/");
    // A name under keys/ without the keys folder fails as its open would.
    if (in_keys && !keys) return Failure(std::make_error_code(std::errc::no_such_file_or_directory));
    const int at = in_keys ? keys.get() : work;
    auto written = write_new(at, in_keys ? name.substr(5) : name, it->second);
    it->second.clear();
    TRY(std::move(written));
  }
  if (keys) TRY(sync_fd(keys.get()));
  return sync_fd(work);
}
}  // namespace

bool name_allowed(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.find("..") != std::string::npos) return false;
  const std::string_view rest = name.starts_with("keys/") ? std::string_view(name).substr(5) : std::string_view(name);
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

std::expected<fs::path, std::error_code> write_folder(const fs::path& chosen, ExportFiles& files, bool keys_folder) {
  struct Wipe {
    ExportFiles& f;
    ~Wipe() {
      for (auto& [name, bytes] : f) bytes.clear();
      f.clear();
    }
  } wipe{files};
  for (const auto& [name, bytes] : files)
    if (!name_allowed(name)) return Failure(std::make_error_code(std::errc::invalid_argument));

  std::error_code ec;
  const fs::path base = chosen.is_absolute() ? chosen : fs::current_path(ec) / chosen;
  if (ec) return Failure(ec);
  const fs::path final_path = base / kFolderName;
  auto parent = TRY(open_dir(AT_FDCWD, base.c_str()));

  std::mt19937_64 rng{std::random_device{}()};
  std::string work_name;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 65536) return Failure(std::make_error_code(std::errc::file_exists));
    work_name = draw_name(rng);
    if (::mkdirat(parent.get(), work_name.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return Failure(last_error());
  }
  const fs::path work_path = base / work_name;
  auto remove_work = [&] {
    std::error_code ignored;
    fs::remove_all(work_path, ignored);
  };
  auto work = open_dir(parent.get(), work_name.c_str());
  if (!work) {
    remove_work();
    return Failure(work.error());
  }
  if (auto filled = fill(work->get(), files, keys_folder); !filled) {
    remove_work();
    return Failure(filled.error());
  }
  work->reset();
  if (::renameat2(parent.get(), work_name.c_str(), parent.get(), kFolderName, RENAME_NOREPLACE) != 0) {
    const auto e = last_error();
    remove_work();
    return Failure(e);
  }
  TRY(sync_fd(parent.get()));
  return final_path;
}

CodedError to_coded(const std::error_code& e) {
  switch (static_cast<std::errc>(e.value())) {
    case std::errc::file_exists: return CodedError::core(ErrorCode::already_exists);
    case std::errc::no_space_on_device:
    case std::errc::file_too_large: return CodedError::core(ErrorCode::storage_full);
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::read_only_file_system: return CodedError::core(ErrorCode::permission_denied);
    case std::errc::invalid_argument: return CodedError::core(ErrorCode::invalid_input);
    default: return CodedError::core(ErrorCode::local_io);
  }
}

}  // namespace korvane::core::hostbook::export_folder
