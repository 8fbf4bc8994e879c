#pragma once
// Journals held by this process for several jobs at once. The upload jobs
// of one request (a selection of many files, one job each) share one
// journal: the first opens it, the steps of all of them are grouped (one
// flush for the records that come together), and it is collected when the
// last of them lets go. A resume of one of its items while others still hold
// it (the file is locked) goes through the same holder.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>

#include "core/session/upload/jobs.h"
#include "core/session/upload/recorders.h"

namespace korvane::core::session::upload {

// One job's hold on a shared journal; the last hold to go collects the
// journal when every item in it is final, and closes it.
class HeldJournal {
public:
  explicit HeldJournal(JournalSlot slot) : slot_(std::move(slot)) {}
  ~HeldJournal();
  HeldJournal(const HeldJournal&) = delete;
  HeldJournal& operator=(const HeldJournal&) = delete;
  JournalSlot& slot() { return slot_; }
  bool closing = false;  // the last hold is letting go: no one takes it up again
  std::shared_ptr<RequestJournal> request;  // the request that opened it, if one did

private:
  JournalSlot slot_;
};

// A job's end with its hold: the last one collects and closes the journal
// before it returns.
asio::awaitable<void> let_go(std::shared_ptr<HeldJournal> hold);

// The journal the jobs of one request share (made by the caller, handed to
// each job of the request in its context). Given the request's files, the
// first job that opens the journal defines all of them, each with its source
// as it stands, in one flush: a file's own job then flushes nothing before
// its data, and a crash leaves the files not yet sent for the restart to offer.
struct RequestFile {
  std::string local;  // absolute, as the job gets it
  sftp::browser::RemotePath target;
};
std::shared_ptr<RequestJournal> make_request_journal(std::vector<RequestFile> files = {});

// The request's journal, opened by the first job that asks (none when the
// context keeps no journal).
asio::awaitable<Result<std::shared_ptr<HeldJournal>>> hold_request_journal(const JobContext& ctx,
                                                                           std::shared_ptr<RequestJournal> request,
                                                                           const transfer_journal::PeerBinding& peer);
// The item defined ahead in the held journal for this file: handed out once.
std::optional<RecordId> take_request_item(HeldJournal& hold, const std::string& local,
                                          const sftp::browser::RemotePath& target);
// The journal of `job` for a resume: the one this process holds, else loaded
// (and then held for whoever else resumes an item of it meanwhile).
asio::awaitable<Result<std::shared_ptr<HeldJournal>>> hold_journal(const JobContext& ctx, const RecordId& job);

}  // namespace korvane::core::session::upload
