/*
 * Downloads an offered package into a ".part" file beside its target, checks size and SHA-256, and
 * only then renames it to the target. DownloadSink writes, counts and hashes each chunk the
 * transport hands over; download compares the totals with the offer. For a Script install it goes
 * on to install the version. Opening, finishing and installing go through run_blocking, and a step
 * that throws leaves its preset failure value in place.
 */
#include "update/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/async/hop.h"
#include "common/log.h"

namespace korvane::update {

namespace fs = std::filesystem;
using K = CheckError::Kind;

CheckResult<void> DownloadSink::write(ByteView chunk) {
  const std::uint8_t* p = chunk.data();
  std::size_t left = chunk.size();
  // One write may take only part of the chunk: of 1000 bytes it may accept 600, and the loop goes
  // on with the other 400. A result of 0 counts as an error, which keeps the loop from spinning.
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(CheckError::of(K::local_io));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Reached only when the whole chunk is in the file, so a failed chunk changes neither the hash
  // nor the count.
  hash_.update(chunk);
  // The sum stops at UINT64_MAX instead of wrapping to a small number that could match an offered
  // size.
  written_ = written_ + chunk.size() < written_ ? UINT64_MAX : written_ + chunk.size();
  if (progress_) progress_(written_);
  return {};
}

std::array<std::uint8_t, 32> DownloadSink::digest() {
  // Finishes the running hash, so call it after the last write.
  std::array<std::uint8_t, 32> out{};
  hash_.final(out);
  return out;
}

std::optional<fs::path> download_target(const install::InstallKind& kind, const AvailableUpdate& offer) {
  // The URL must yield a file name even for Script, whose target does not use it.
  auto name = file_name_from_url(offer);
  if (!name) return std::nullopt;
  if (auto* a = std::get_if<install::AppImage>(&kind)) return install::appimage_target(a->path, *name);
  if (auto* s = std::get_if<install::Script>(&kind)) return install::staging_dir(s->root, offer.version.text);
  return std::nullopt;
}

bool make_executable(const fs::path& p) {
  // Check and mode change use one descriptor, so both act on the same file even if the name is
  // replaced meanwhile. O_NOFOLLOW refuses a symlink as the last path component.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct stat st{};
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd.get(), 0755) == 0;
}

namespace {

// Removes the part file unless the download was kept.
struct PartFile {
  fs::path path;
  bool keep = false;
  ~PartFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

CheckResult<UniqueFd> open_part(const fs::path& target, const fs::path& part) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(CheckError::of(K::local_io));
  // O_TRUNC matters because the sink counts only its own bytes: the tail of a longer leftover file
  // would pass the size and digest checks and stay in the package.
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(CheckError::of(K::local_io));
  return fd;
}

}  // namespace

asio::awaitable<DownloadOutcome> download(async::CoreRuntime& rt, Transport& transport, AvailableUpdate offer,
                                          install::InstallKind kind, fs::path target,
                                          std::shared_ptr<DownloadProgress> progress, Cancel cancel) {
  DownloadOutcome out;
  auto fail = [&](CheckError e) {
    // Cancellation gets its own outcome kind; other errors become `failed`.
    out.kind = e.kind == K::cancelled ? DownloadOutcome::Kind::cancelled : DownloadOutcome::Kind::failed;
    out.error = e;
  };
  // Made in place: a moved-from copy would unlink the name as it goes.
  auto part = std::make_shared<PartFile>();
  part->path = target.string() + ".part";
  auto open = [&] { return open_part(target, part->path); };
  CheckResult<UniqueFd> fd = std::unexpected(CheckError::of(K::local_io));
  try {
    fd = co_await async::run_blocking(rt, std::move(open));
  } catch (...) {
  }
  if (!fd) {
    fail(fd.error());
    co_return out;
  }
  DownloadSink sink(std::move(*fd), [progress](std::uint64_t n) { progress->received.store(n); });
  // The offered size is the transport's limit: a longer body ends at once.
  auto fetched = co_await transport.fetch(offer.url, offer.size, sink, cancel);
  if (!fetched) {
    // For an offer of 5000 bytes, a body of 5200 hits the limit and is reported as size_mismatch.
    // One of 4800 fetches without error and gets the same result from the count below.
    fail(fetched.error().kind == K::too_large ? CheckError::of(K::size_mismatch) : fetched.error());
    co_return out;
  }
  if (sink.written() != offer.size) {
    fail(CheckError::of(K::size_mismatch));
    co_return out;
  }
  if (sink.digest() != offer.sha256) {
    fail(CheckError::of(K::digest_mismatch));
    co_return out;
  }
  auto finish = [&]() -> bool {
    std::error_code ec;
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(sink.fd()) != 0) return false;
    fs::rename(part->path, target, ec);
    if (ec) return false;
    // Set right after the rename: the part name is gone, and the flag now also tells the code
    // below that the target is the new file.
    part->keep = true;
    return !std::holds_alternative<install::AppImage>(kind) || make_executable(target);
  };
  bool finished = false;
  try {
    finished = co_await async::run_blocking(rt, std::move(finish));
  } catch (...) {
  }
  if (!finished) {
    // Removes the target only if the rename took place, as when make_executable failed. Otherwise
    // a file already there is an earlier one and stays.
    if (part->keep) (void)install::remove_path(target);
    fail(CheckError::of(K::local_io));
    co_return out;
  }
  log::logger("korvane_update::checker")->info("update.downloaded version={}", offer.version.text);
  if (auto* script = std::get_if<install::Script>(&kind)) {
    progress->installing.store(true);
    auto install = [&] { return install::install_version(*script, target, offer.version.text); };
    // Preset to io, so an exception from the install step is reported as a storage failure.
    std::variant<fs::path, install::InstallError> installed = install::InstallError::io;
    try {
      installed = co_await async::run_blocking(rt, std::move(install));
    } catch (...) {
    }
    progress->installing.store(false);
    if (auto* program = std::get_if<fs::path>(&installed)) {
      out.kind = DownloadOutcome::Kind::installed;
      out.path = *program;
    } else {
      out.kind = DownloadOutcome::Kind::install_failed;
      out.storage = std::get<install::InstallError>(installed) == install::InstallError::io;
      // `path` depends on the outcome: the program when installed, the install root on failure,
      // the package itself when only downloaded.
      out.path = script->root;
      out.error = CheckError::of(K::local_io);
    }
    co_return out;
  }
  out.kind = DownloadOutcome::Kind::downloaded;
  out.path = target;
  co_return out;
}

}  // namespace korvane::update
