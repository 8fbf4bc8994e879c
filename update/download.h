#pragma once
// Downloading an offered version: streamed into "<target>.part" with its
// SHA-256 computed on the way, checked against the offer, then moved into
// place (and for the install script's layout, installed).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/crypto/hash.h"
#include "common/unique_fd.h"
#include "update/install.h"
#include "update/selection.h"
#include "update/transport.h"

namespace korvane::update {

class DownloadSink final : public BodySink {
public:
  DownloadSink(UniqueFd fd, std::function<void(std::uint64_t)> progress)
      : fd_(std::move(fd)), progress_(std::move(progress)), hash_(crypto::HashAlg::sha256) {}
  CheckResult<void> write(ByteView chunk) override;
  std::uint64_t written() const { return written_; }
  std::array<std::uint8_t, 32> digest();
  int fd() const { return fd_.get(); }

private:
  UniqueFd fd_;
  std::function<void(std::uint64_t)> progress_;
  crypto::Hasher hash_;
  std::uint64_t written_ = 0;
};

// Where the download goes for this kind of installation; nothing when this
// installation cannot take a downloaded update.
std::optional<std::filesystem::path> download_target(const install::InstallKind& kind, const AvailableUpdate& offer);

// Opens the file without following a link, checks it is a regular file, and
// makes that same file executable (0755).
bool make_executable(const std::filesystem::path& p);

struct DownloadOutcome {
  // install_failed: the download was sound, putting it into the layout was not.
  enum class Kind : std::uint8_t { downloaded, installed, cancelled, failed, install_failed };
  Kind kind = Kind::failed;
  // The file downloaded, or the program installed: the window restarts into it.
  // A failed installation: the layout's folder.
  std::filesystem::path path;
  std::optional<CheckError> error;
  // A failed installation: writing failed (else the archive was unusable).
  bool storage = false;
};

struct DownloadProgress {
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> installing{false};
};

asio::awaitable<DownloadOutcome> download(async::CoreRuntime& rt, Transport& transport, AvailableUpdate offer,
                                          install::InstallKind kind, std::filesystem::path target,
                                          std::shared_ptr<DownloadProgress> progress, Cancel cancel);

}  // namespace korvane::update
