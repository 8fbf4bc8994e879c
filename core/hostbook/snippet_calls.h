#pragma once
// The snippets page's reads and changes of the host book: the stored
// snippets, a save together with the hosts that run it on connect (one hold
// of the lock for both), a guarded delete, and the start-up snippet that
// applies to a host. Also the placeholder reading the page's editor shows.
#include <cstddef>  // before asio

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "core/hostbook/book_read.h"
#include "core/hostbook/snippet_store.h"
#include "vault/ops/snippets.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::hostbook::snippets {

using SnippetRow = vault::ops::Row<vault::records::Snippet>;
using vault::ops::snippets::is_host_placeholder;
using vault::ops::snippets::parse_placeholders;
using vault::ops::snippets::Token;
using vault::ops::snippets::used_variables;

// Every stored snippet, in the vault's order; one that cannot be read is an
// `UnreadableRow`.
asio::awaitable<Result<std::vector<SnippetRow>>> list_snippets(HostBook& book);
// Saves, then makes it the start-up snippet of exactly `startup_hosts`; the
// id written. Consumes the draft (its secret texts are zeroed).
asio::awaitable<Result<RecordId>> save_snippet(HostBook& book, Draft draft, std::vector<RecordId> startup_hosts,
                                               std::int64_t now_ms);
// Refused ("core.already_exists") when the stored snippet is no longer `shown`.
asio::awaitable<Result<void>> remove_snippet(HostBook& book, RecordId id, Baseline shown, std::int64_t now_ms);
asio::awaitable<Result<std::optional<RecordId>>> startup_snippet(HostBook& book, RecordId host);

}  // namespace korvane::core::hostbook::snippets
