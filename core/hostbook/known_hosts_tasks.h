#pragma once
// The known hosts page's calls into the host book: the stored rows, the
// preview of pasted or imported lines, and adding, replacing and removing
// keys. The vault work runs under the host book's lock on the blocking pool;
// reading and comparing a large import runs there without the lock.
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/trust/known_hosts_preview.h"

namespace korvane::core::hostbook::known_hosts {

struct PreviewRequest {
  bool from_file = false;
  std::string text;  // the pasted text, or the chosen file's path
  bool replace = false;
};

struct PreviewAnswer {
  Preview preview;
  RowListing listing;  // the stored rows as they are now
};

// A chosen file: a regular file of at most 128 MiB of UTF-8 text.
Result<std::string> read_known_hosts_file(const std::filesystem::path& path);

// Stores `line` as the one trusted key of its type for `host`. Only plain
// records of that type that match the host give it up (narrowed or
// removed); @cert-authority and @revoked records and the host's keys of
// other types stay. Refused as an invalid "host_patterns" unless the line
// names exactly the host, a plain name.
trust::VResult<void> replace_key(vault::storage::Storage& s, const std::string& host, const KnownHostLine& line,
                                 std::int64_t now_ms, const trust::Matcher& matches);

asio::awaitable<Result<RowListing>> list_task(HostBook& book);
asio::awaitable<Result<PreviewAnswer>> preview_task(HostBook& book, PreviewRequest request);
// How many were added (entries stored already are not counted).
asio::awaitable<Result<std::uint64_t>> add_task(HostBook& book, std::vector<KnownHostLine> lines);
asio::awaitable<Result<void>> replace_task(HostBook& book, std::string host, KnownHostLine line);
// The host key checking setting: 0 ask, 1 strict.
asio::awaitable<Result<std::uint8_t>> checking_task(HostBook& book);
// How many records were removed.
asio::awaitable<Result<std::uint64_t>> remove_task(HostBook& book, KnownHostRow row);

}  // namespace korvane::core::hostbook::known_hosts
