/*
 * Runs the known hosts page's jobs, most of them as a single closure handed to the host book's
 * with_vault. The preview has two stages: it copies the stored records and the listing out of the
 * vault, then reads and compares the text on the blocking pool with nothing but those copies.
 * Adding and replacing enter the vault again later with lines from the caller, and the store may
 * have changed since the preview. That is why replace_key lists the records anew before it writes.
 */
#include "core/hostbook/known_hosts_tasks.h"

#include <algorithm>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "common/clock.h"
#include "common/local_files.h"
#include "common/text.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

using vault::VaultError;
using K = VaultError::Kind;
using vault::records::KnownHostMarker;
using vault::records::KnownRecord;

// Two views of one store, taken in the same vault job so that the comparison and the rows shown
// beside it agree.
struct Stored {
  std::vector<KnownRecord> records;  // the readable ones, in stored order
  RowListing listing;
};

trust::VResult<Stored> read_stored(const vault::storage::Storage& s) {
  Stored out;
  out.listing = TRY(list_rows(s));
  const auto listing = TRY(trust::list(s.vdoc()));
  // Entries that are not a KnownRecord are left out here; preview_task still counts them through
  // listing.unreadable.
  for (const auto& l : listing)
    if (const auto* r = std::get_if<KnownRecord>(&l)) out.records.push_back(*r);
  return out;
}

// The longest line, without its line feed and a carriage return before it.
std::size_t longest_line(std::string_view text) {
  std::size_t longest = 0;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    // A carriage return counts as part of the line unless a line feed follows it: "ab\r\n"
    // measures 2, while "ab\r" at the end of the text measures 3.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    longest = std::max(longest, line.size());
    // Must come before the remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return longest;
}

Result<Preview> preview_of(const PreviewRequest& request, const std::vector<KnownRecord>& stored,
                           const trust::Matcher& matches) {
  std::string text;
  if (request.from_file) {
    text = TRY(read_known_hosts_file(request.text));
  }
  // Only a view, into either text or the request, so pasted text is not copied. Both owners
  // outlive the calls below.
  const std::string_view body = request.from_file ? std::string_view(text) : std::string_view(request.text);
  // Pasted text is held to the chosen file's size, and no line may pass 1 MiB.
  if (body.size() > kMaxKnownHostsFile || longest_line(body) > kMaxKnownHostsLine) return fail_core(ErrorCode::invalid_input);
  // Replacing compares whole records and needs the matcher; adding works on bare entries, so the
  // records are converted first.
  if (request.replace) return preview_replace(body, stored, matches);
  std::vector<trust::KnownHostEntry> entries;
  entries.reserve(stored.size());
  for (const auto& r : stored) entries.push_back(vault::known_hosts::entry_of(r));
  return preview_add(body, entries);
}

}  // namespace

Result<std::string> read_known_hosts_file(const std::filesystem::path& path) {
  auto text = TRY(read_chosen_file(path, kMaxKnownHostsFile));
  // The whole file is refused for a single malformed sequence; no readable part of it is kept.
  if (!korvane::text::is_valid_utf8(text)) return fail_core(ErrorCode::invalid_input);
  return text;
}

trust::VResult<void> replace_key(vault::storage::Storage& s, const std::string& host, const KnownHostLine& line,
                                 std::int64_t now_ms, const trust::Matcher& matches) {
  // A closed vault and one that needs a newer writer are answered first under their own kinds,
  // before the line itself is judged.
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  if (s.vdoc().writer_outdated) return std::unexpected(VaultError::of(K::newer_writer_required));
  TRY(vault::known_hosts::validate_record(vault::known_hosts::record_of(line.entry)));
  // With host "web1", the pattern list {web1} passes and {web1, web2} fails on its size. "*.lan"
  // fails even when host is the same text, because a wildcard would store the key for more than
  // one name.
  const auto& patterns = line.entry.host_patterns;
  if (line.entry.marker != KnownHostMarker::none || patterns.size() != 1 || patterns.front() != host || host.empty() ||
      host.find_first_of("!*?|,") != std::string::npos)
    return std::unexpected(VaultError::invalid("host_patterns"));
  trust::HostKeyChange change;
  change.entry = line.entry;
  change.host = host;
  change.manual = true;
  change.now = now_ms;
  change.device_id = s.header().device_id;
  // What the write is told matched: every record that names the host now.
  // It narrows only plain ones of the new key's type and never touches a marked one.
  const auto listing = TRY(trust::list(s.vdoc()));
  for (const auto& l : listing) {
    const auto* r = std::get_if<KnownRecord>(&l);
    if (!r) continue;
    // A matcher error ends the call before anything is written, instead of leaving a record out of
    // what the write is told.
    if (TRY(matches(r->host_patterns, host))) change.seen.push_back(vault::known_hosts::entry_of(*r));
  }
  return trust::record_host_key(s, change, matches);
}

asio::awaitable<Result<RowListing>> list_task(HostBook& book) {
  auto op = [](vault::storage::Storage& s) { return list_rows(s); };
  co_return co_await book.with_vault(std::move(op));
}

// The vault is entered once, for the copies; a failure there ends the task before the file is
// opened.
asio::awaitable<Result<PreviewAnswer>> preview_task(HostBook& book, PreviewRequest request) {
  auto op = [](vault::storage::Storage& s) { return read_stored(s); };
  auto stored = co_await book.with_vault(std::move(op));
  CO_CHECK(stored);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // Counted now because the records are moved into the closure below. With 40 readable and 2
  // unreadable rows this is 42.
  const std::size_t held = stored->records.size() + stored->listing.unreadable;
  // The file and its comparison without the lock: a large import keeps no
  // connection waiting for its host keys.
  auto work = [request = std::move(request), records = std::move(stored->records), matches = book.matcher()] {
    return preview_of(request, records, matches);
  };
  std::optional<Result<Preview>> preview;
  // An exception from the reading or comparing becomes an internal error here, so callers only
  // have to handle a Result.
  try {
    preview.emplace(co_await async::run_blocking(**rt, std::move(work)));
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  CO_CHECK(*preview);
  // Only an add preview carries the count; a replace preview passes through as it is.
  if (auto* add = std::get_if<AddPreview>(&**preview)) add->held = held;
  co_return PreviewAnswer{std::move(**preview), std::move(stored->listing)};
}

// The clock is read inside the closure, so the entries get the time the job runs and not the time
// it was asked for.
asio::awaitable<Result<std::uint64_t>> add_task(HostBook& book, std::vector<KnownHostLine> lines) {
  auto op = [lines = std::move(lines)](vault::storage::Storage& s) {
    return add_entries(s, lines, clock::now_unix_ms());
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> replace_task(HostBook& book, std::string host, KnownHostLine line) {
  auto op = [host = std::move(host), line = std::move(line), matches = book.matcher()](vault::storage::Storage& s) {
    return replace_key(s, host, line, clock::now_unix_ms(), matches);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<std::uint8_t>> checking_task(HostBook& book) {
  // Any policy other than strict is answered as 0.
  auto op = [](vault::storage::Storage& s) -> trust::VResult<std::uint8_t> {
    const auto settings = TRY(vault::ops::settings::read_settings(s));
    return settings.host_key_policy == vault::records::HostKeyPolicy::strict ? 1 : 0;
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<std::uint64_t>> remove_task(HostBook& book, KnownHostRow row) {
  auto op = [row = std::move(row)](vault::storage::Storage& s) { return remove_rows(s, row, clock::now_unix_ms()); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook::known_hosts
