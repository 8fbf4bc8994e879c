/*
 * Passes a session record on to the host book's upsert_session, translating the flag into its
 * update kind: true becomes changed, false becomes seen.
 */
#include "core/hostbook/session_notes.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<void>> note_session(HostBook& book, vault::records::SessionRecord record, bool changed) {
  co_return co_await book.upsert_session(std::move(record), changed ? vault::ops::sessions::SessionUpdate::changed
                                                                    : vault::ops::sessions::SessionUpdate::seen);
}

}  // namespace korvane::core::hostbook
