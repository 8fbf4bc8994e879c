#pragma once
// Reading one platform's entry of the feed (InvalidField on any failure).
#include "update/feed.h"
#include "update/strict_json.h"

namespace korvane::update {

// `path` is where the entry stands in the payload, to find its repeated members.
FeedResult<FeedEntry> read_entry(const json::Parsed& doc, const std::vector<std::string>& path,
                                 const json::Json& value);

}  // namespace korvane::update
