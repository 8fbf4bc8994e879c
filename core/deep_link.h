#pragma once
// Links of the scheme "korvane://" into the application.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/coded_error.h"

namespace korvane::deep_link {

struct SessionPathLink {
  std::string host;  // a record identifier
  std::string first;
  std::string second;
  std::optional<std::string> window;
  std::optional<std::string> pane;
  bool operator==(const SessionPathLink&) const = default;
};
struct TerminalLink {
  std::string id;
  bool operator==(const TerminalLink&) const = default;
};
struct HostLink {
  std::string id;  // a record identifier
  bool operator==(const HostLink&) const = default;
};
struct TransferLink {
  std::string id;
  bool operator==(const TransferLink&) const = default;
};
struct SyncSettingsLink {
  bool operator==(const SyncSettingsLink&) const = default;
};
struct SessionLink {
  std::optional<std::string> window;
  std::optional<std::string> pane;
  std::optional<std::string> request;
  std::string host;  // a record identifier
  std::string key;   // the multiplexer session key
  bool operator==(const SessionLink&) const = default;
};

using DeepLink = std::variant<SessionPathLink, TerminalLink, HostLink, TransferLink, SyncSettingsLink, SessionLink>;

struct ParsedLink {
  DeepLink link;
  std::string text;  // the canonical form, as format() writes it
};

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::size_t kMaxPartChars = 256;

std::string format(const DeepLink& link);
// Every failure is "core.invalid_input" without details.
Result<ParsedLink> parse(std::string_view text);
Result<ParsedLink> parse_url(std::string_view text);

std::string encode_segment(std::string_view text);
Result<std::string> decode_segment(std::string_view segment);
// A decoded segment that is the canonical text of a record identifier.
Result<std::string> parse_host_id(std::string_view segment);

}  // namespace korvane::deep_link
