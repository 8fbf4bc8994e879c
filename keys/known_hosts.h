#pragma once
// known_hosts: host-pattern fields (plain pattern lists with negation,
// "[host]:port", hashed "|1|salt|hash" names), one-line reader and writer,
// and a whole-file index for lookups.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/certificate.h"
#include "keys/public_key.h"

namespace korvane::keys {

enum class KnownHostMarker : std::uint8_t { none = 0, cert_authority = 1, revoked = 2 };

// Glob match: "*" any run of bytes (the empty one too), "?" exactly one
// byte, ASCII letters without regard to case. Iterative, O(pattern * text).
bool glob_match(std::string_view pattern, std::string_view text) noexcept;
// The same with every byte compared exactly (ssh_config Host lines, Include globs).
bool glob_match_exact(std::string_view pattern, std::string_view text) noexcept;
// A comma-free list of patterns tried in order: a pattern "!p" whose p
// matches decides false at once; a plain match makes the answer true.
bool match_pattern_list(const std::vector<std::string>& patterns, std::string_view host) noexcept;

struct HashedName {
  Bytes salt;
  std::array<std::uint8_t, 20> hash{};
  bool operator==(const HashedName&) const = default;
};

// HMAC-SHA1 keyed with the salt over the host name.
std::array<std::uint8_t, 20> hash_host_name(ByteView salt, std::string_view host);

// The host-pattern field of a line.
struct HostField {
  std::vector<std::string> patterns;  // plain form
  std::optional<HashedName> hashed;   // hashed form (patterns then empty)

  bool matches(std::string_view host) const noexcept;
  // The field as written: patterns joined with "," or the "|1|" form.
  std::string text() const;
  bool operator==(const HostField&) const = default;
};
// A text over two bytes starting "|1|" is a hashed name (salt and a 20-byte
// hash); an empty text is refused; any other text is split at every ","
// (empty pieces stay).
KeysResult<HostField> parse_host_field(std::string_view field);

// The name a server has in known_hosts: the host for port 22, else "[host]:port".
std::string known_host_name(std::string_view host, std::uint16_t port);

struct KnownHostsLine {
  KnownHostMarker marker = KnownHostMarker::none;
  HostField hosts;
  PublicKey key;
  std::string comment;
  bool operator==(const KnownHostsLine&) const = default;
};

// One line. Blank lines and "#" comments give nullopt; a line that does
// not parse (unknown marker, bad host field, unreadable key) is an error.
KeysResult<std::optional<KnownHostsLine>> parse_known_hosts_line(std::string_view line);
// "[@marker ]hosts alg base64[ comment]" without a line feed.
std::string format_known_hosts_line(const KnownHostsLine& line);
std::string_view marker_text(KnownHostMarker m) noexcept;  // "", "@cert-authority", "@revoked"

// A whole known_hosts file, indexed for lookups. Keys are decoded only when
// a host matches, so loading a big file costs little.
class KnownHostsFile {
public:
  struct Entry {
    std::size_t line_number = 0;  // 1-based
    KnownHostMarker marker = KnownHostMarker::none;
    HostField hosts;
    std::string key_type;
    std::string key_base64;
    std::string comment;
    KeysResult<PublicKey> key() const;
  };
  struct BadLine {
    std::size_t line_number;
    KeysError error;
  };

  // Lines that do not parse are kept in bad_lines() and otherwise skipped.
  static KnownHostsFile parse(std::string_view text);
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  const std::vector<BadLine>& bad_lines() const noexcept { return bad_; }
  // Entries whose host field matches `host` (a known_host_name()).
  std::vector<const Entry*> find(std::string_view host) const;

  enum class [[nodiscard]] Status : std::uint8_t {
    known,       // a plain entry for the host holds this key
    revoked,     // an @revoked entry holds this key
    changed,     // entries for the host hold other keys of this type
    other_type,  // entries for the host hold only keys of other types
    unknown,     // no entry for the host
  };
  // The host's standing with `key`. Certificate authorities are not
  // consulted here (see find()).
  Status check(std::string_view host, const PublicKey& key) const;

private:
  std::vector<Entry> entries_;
  std::vector<BadLine> bad_;
};

}  // namespace korvane::keys
