// Recording a tab's terminal into a local file: the terminal tracks its
// primary screen from the start; the stop writes what it showed since.
#include <cerrno>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/session/service.h"

namespace korvane::core::session {
namespace {

using term::TermStatus;
constexpr auto kTerminalAnswer = std::chrono::seconds(10);

CodedError term_error(ErrorCode code) { return CodedError::make("term", code); }

// Waits for the worker's answer; the worker always answers, this only bounds a stuck one.
TermStatus answer(const std::shared_ptr<std::promise<TermStatus>>& done, std::future<TermStatus>& f, TermStatus st) {
  (void)done;
  if (st != TermStatus::done) return st;
  if (f.wait_for(kTerminalAnswer) != std::future_status::ready) return TermStatus::timed_out;
  return f.get();
}

Result<int> create_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(CodedError::core(ErrorCode::not_found));
    if (errno == EACCES || errno == EPERM) return std::unexpected(CodedError::core(ErrorCode::permission_denied));
    return std::unexpected(CodedError::core(ErrorCode::local_io));  // an existing file included
  }
  // The umask may have narrowed nothing, but a wider one is never left.
  int r;
  do r = ::fchmod(fd, 0600);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    ::close(fd);
    return std::unexpected(CodedError::core(ErrorCode::local_io));
  }
  return fd;
}

}  // namespace

Result<void> SessionService::start_recording(const RecordId& attachment, const std::filesystem::path& file) {
  auto t = link(attachment);
  return start_recording(attachment, t ? t->terminal() : nullptr, file);
}

Result<void> SessionService::start_recording(const RecordId& attachment, const std::shared_ptr<term::Terminal>& terminal,
                                             const std::filesystem::path& file) {
  if (!terminal || terminal->closed()) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  const int fd = TRY(create_file(file));
  auto sink = std::make_shared<term::FdTextSink>(fd);
  auto done = std::make_shared<std::promise<TermStatus>>();
  auto f = done->get_future();
  const auto st = answer(done, f, terminal->perform(term::op::StartRecord{sink, done}));
  switch (st) {
    case TermStatus::done: break;
    case TermStatus::closed: return std::unexpected(term_error(ErrorCode::connection_lost));
    case TermStatus::rejected: return std::unexpected(term_error(ErrorCode::invalid_input));
    // Refused as busy: a recording of this terminal is already under way.
    case TermStatus::busy: return std::unexpected(CodedError::core(ErrorCode::already_exists));
    case TermStatus::timed_out: return std::unexpected(term_error(ErrorCode::timeout));
    default: return std::unexpected(term_error(ErrorCode::internal));
  }
  std::shared_ptr<term::TextSink> replaced;
  {
    std::lock_guard l(recordings_mu_);
    replaced = std::exchange(recordings_[attachment], sink);
  }
  return {};
}

Result<void> SessionService::stop_recording(const RecordId& attachment) {
  auto t = link(attachment);
  return stop_recording(attachment, t ? t->terminal() : nullptr);
}

Result<void> SessionService::stop_recording(const RecordId& attachment, const std::shared_ptr<term::Terminal>& terminal) {
  std::shared_ptr<term::TextSink> sink;
  {
    std::lock_guard l(recordings_mu_);
    if (auto it = recordings_.find(attachment); it != recordings_.end()) {
      sink = std::move(it->second);
      recordings_.erase(it);
    }
  }
  if (!terminal) return std::unexpected(term_error(ErrorCode::connection_lost));
  auto done = std::make_shared<std::promise<TermStatus>>();
  auto f = done->get_future();
  // The worker writes into the sink it tracks; ours only keeps the file open until then.
  const auto st = answer(done, f, terminal->perform(term::op::Transcript{nullptr, done}));
  switch (st) {
    case TermStatus::done: return {};
    case TermStatus::closed: return std::unexpected(term_error(ErrorCode::connection_lost));
    case TermStatus::rejected: return std::unexpected(CodedError::core(ErrorCode::not_found));
    case TermStatus::busy: return std::unexpected(term_error(ErrorCode::resource_exhausted));
    case TermStatus::timed_out: return std::unexpected(term_error(ErrorCode::timeout));
    default: return std::unexpected(CodedError::core(ErrorCode::local_io));
  }
}

bool SessionService::recording(const RecordId& attachment) const {
  std::lock_guard l(recordings_mu_);
  return recordings_.contains(attachment);
}

}  // namespace korvane::core::session
