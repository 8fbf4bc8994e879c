#pragma once
// Whether a verified feed offers this installation a newer version, the
// download's file name, and the month until which this version is supported.
#include <optional>
#include <string>

#include "update/feed.h"

namespace korvane::update {

struct AvailableUpdate {
  Version version;
  Version current_version;
  std::string url;
  std::optional<OsVersion> min_os;
  std::int64_t released_at = 0;
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
  std::map<std::string, std::string> notes_url;
  std::map<std::string, std::string> summary;
  bool security = false;
  bool os_supported = true;
};

struct SupportState {
  bool valid = false;
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  bool ended = false;
  bool operator==(const SupportState&) const = default;
};

std::optional<AvailableUpdate> select_update(const Version& current, const std::optional<OsVersion>& os,
                                             const VerifiedFeed& feed);
std::optional<std::string> file_name_from_url(const AvailableUpdate& update);
// The later of the built-in month and the feed's, and whether it is over.
SupportState later_date(std::optional<YearMonth> built_in, std::optional<YearMonth> feed, std::int64_t now_ms);
// 00:00 UTC on the first day of the month after `m`, in ms since the epoch.
std::int64_t month_end_ms(YearMonth m);

}  // namespace korvane::update
