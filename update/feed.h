#pragma once
// The signed update feed: one PASETO v4.public token whose footer names the
// built-in key that signed it. Verification is a pure function; the JSON is
// read only after the signature holds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/errors.h"
#include "update/version.h"

namespace korvane::update {

struct FeedKey {
  std::string key_id;
  std::array<std::uint8_t, 32> public_key{};
  std::uint8_t restricted = 0;
};

struct FeedEntry {
  Version version;
  std::string url;
  std::optional<Version> security_below;
  std::optional<OsVersion> min_os;
  std::int64_t released_at = 0;
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
  std::map<std::string, std::string> notes_url;
  std::map<std::string, std::string> summary;
  bool security = false;
};

struct VerifiedFeed {
  std::string kid;
  std::vector<std::string> revoked_kids;
  std::string token;
  std::optional<FeedEntry> entry;
  std::uint64_t seq = 0;
  std::int64_t issued_at = 0;
  YearMonth support_until;
};

inline constexpr std::size_t kMaxTokenBytes = 65536;
// Shared with the feed's signer; not carried in the token.
inline constexpr std::string_view kImplicitAssertion = "korvane-update-v1";

FeedResult<VerifiedFeed> verify_feed(std::string_view token, std::span<const FeedKey> keys,
                                     std::uint8_t allow_restricted_keys, std::string_view platform);

// PASETO's pre-authentication encoding of the pieces.
std::string pae(std::initializer_list<std::string_view> pieces);

// The key id a decoded footer names, or Malformed.
FeedResult<std::string> parse_footer(std::string_view footer);
bool is_json(std::string_view bytes);

// The built-in key table (with the test key in test builds).
std::span<const FeedKey> builtin_keys();

}  // namespace korvane::update
