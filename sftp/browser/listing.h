#pragma once
// One folder as the file browser shows it: the entries as the server sent
// them, the resolved targets of links, and an index of the visible entries in
// display order (folders first, then a natural, case-blind name order).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sftp/browser/browser.h"

namespace korvane::sftp::browser {

enum class EntryKind : std::uint8_t { Directory, File, Symlink, Other };
enum class LinkTarget : std::uint8_t { File, Directory, Other, Missing, Unresolved };
enum class SortKey : std::uint8_t { Name, Size, Modified, Kind };

inline constexpr std::size_t kMaxListing = 100000;
inline constexpr std::size_t kMaxResolvedLinks = 1000;
inline constexpr std::size_t kLinkTasks = 16;

struct Entry {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  // seconds since the epoch
  std::string name;                      // exactly as the server (or the file system) gave it
  std::string sort_key;                  // the name as valid UTF-8, lower-cased (full mapping)
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> uid, gid;
  EntryKind kind = EntryKind::Other;
  std::optional<LinkTarget> link;  // links only: Unresolved until resolved

  // Kind from the type bits; links start Unresolved.
  static Entry from_attrs(std::string name, const Attrs& attrs);
  // Kind from a full mode word (the local listing).
  static EntryKind kind_of_mode(std::uint32_t mode);
};

struct ListingOptions {
  SortKey sort_key = SortKey::Name;
  bool descending = false;
  bool directories_first = true;
  bool show_hidden = false;
};

struct Listing {
  std::vector<Entry> entries;       // in the order read, never re-ordered
  std::vector<std::size_t> visible; // indexes of the shown entries, in display order
  ListingOptions options;           // what `visible` was built with
  bool truncated = false;           // reading stopped at kMaxListing entries
};

// The name's sort key: U+FFFD for each invalid sequence, then lower case.
std::string sort_key_of(std::string_view name);
// Digit runs compare as numbers (any length, leading zeros skipped); other bytes
// as unsigned bytes. Negative, 0 or positive.
int natural_compare(std::string_view x, std::string_view y);

namespace listing {

asio::awaitable<BrowserResult<Listing>> list(const Browser& b, const RemotePath& folder, ListingOptions options = {});
// STAT through the link: File, Directory or Other; Missing for "no such file";
// Unresolved for any other failure.
asio::awaitable<LinkTarget> resolve_link(std::shared_ptr<proto::Client> session, std::string path);
// Rebuilds `visible` under the options.
void visible(Listing& l, ListingOptions options);
bool compare(const Listing& l, const ListingOptions& o, std::size_t a, std::size_t b);
// Resolves the first `limit` links of `entries` (paths longer than 4096 bytes
// stay Unresolved), at most 16 at a time; Io when a task ends without a result.
asio::awaitable<BrowserResult<void>> resolve_links(const Browser& b, const RemotePath& folder,
                                                   std::vector<Entry>& entries, std::size_t limit = kMaxResolvedLinks);

}  // namespace listing
}  // namespace korvane::sftp::browser
