/*
 * Checks a signed feed token and turns it into a VerifiedFeed holding at most one platform's
 * entry. The token is split and decoded, its footer picks a key from the given table, and the
 * signature is checked over the pae() encoding of the pieces. Only then is the payload parsed:
 * read_head settles the format version, read_file the common fields, and read_entry the platform's
 * own part. The first failure ends the run with one FeedError, so the order of the checks decides
 * which error is reported.
 */
#include "update/feed.h"

#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "update/feed_entry.h"
#include "update/strict_json.h"

namespace korvane::update {

namespace {

using json::Json;
constexpr std::string_view kPrefix = "v4.public.";

FeedError malformed() { return FeedError::of(FeedError::Kind::malformed); }

// Lowest byte first: 4 becomes the byte 04 followed by seven zero bytes, whatever the machine's
// own byte order.
void put_u64le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// On failure `out` may already hold the strings before the bad element, so the caller has to drop
// it.
bool string_list(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

struct Head {
  std::uint64_t v = 0;
};

// Reads {"v", "typ"}; the caller turns each failure into its label.
FeedResult<Head> read_head(const json::Parsed& doc) {
  const Json& m = doc.value;
  const Json* v = nullptr;
  const Json* typ = nullptr;
  if (m.is_object()) {
    // A repeated "typ" is reported under the label "v" as well.
    if (doc.repeated({}, "v") || doc.repeated({}, "typ")) return std::unexpected(FeedError::field("v"));
    if (auto it = m.find("v"); it != m.end()) v = &*it;
    if (auto it = m.find("typ"); it != m.end()) typ = &*it;
  } else if (m.is_array()) {
    // The head may also come as an array, [version, typ]. read_file takes objects only, so an
    // array of version 1 still ends as "fields", while a later version is reported as unsupported.
    if (!m.empty()) v = &m[0];
    if (m.size() > 1) typ = &m[1];
  }
  if (!v || !v->is_number()) return std::unexpected(FeedError::field("v"));
  if (typ && !typ->is_null() && !typ->is_string()) return std::unexpected(FeedError::field("v"));
  auto n = json::as_u64(*v);
  if (!n || *n == 0) return std::unexpected(FeedError::field("v"));
  // Decided before "typ" is required and before the other fields are read, so a later format that
  // changed them still yields unsupported_version and not invalid_field.
  if (*n >= 2) {
    FeedError e = FeedError::of(FeedError::Kind::unsupported_version);
    // The error has one byte for the version: 300 is stored as 255, where a bare cast would give
    // 44.
    e.version = static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 255));
    return std::unexpected(e);
  }
  if (!typ || !typ->is_string() || typ->get<std::string>() != "update") return std::unexpected(FeedError::field("typ"));
  return Head{*n};
}

// `channels` points into the parsed document, which must outlive this struct.
struct RawFile {
  std::uint64_t seq = 0;
  std::int64_t issued_at = 0;
  std::string support_until;
  const Json* channels = nullptr;
  std::vector<std::string> revoked_kids;
};

std::optional<RawFile> read_file(const json::Parsed& doc) {
  static constexpr const char* names[] = {"seq", "issued_at", "support_until", "channels", "revoked_kids"};
  const Json& m = doc.value;
  if (!m.is_object()) return std::nullopt;
  // A member given twice makes the payload ambiguous, so it is refused instead of letting one of
  // the values win.
  for (const char* n : names)
    if (doc.repeated({}, n)) return std::nullopt;
  auto get = [&](const char* n) -> const Json* {
    auto it = m.find(n);
    return it == m.end() ? nullptr : &*it;
  };
  RawFile f;
  const Json* seq = get("seq");
  const Json* issued = get("issued_at");
  const Json* until = get("support_until");
  const Json* channels = get("channels");
  if (!seq || !issued || !until || !channels) return std::nullopt;
  auto s = json::as_u64(*seq);
  auto i = json::as_i64(*issued);
  if (!s || !i || !until->is_string() || !channels->is_object()) return std::nullopt;
  if (doc.repeated({"channels"})) return std::nullopt;
  f.seq = *s;
  f.issued_at = *i;
  f.support_until = until->get<std::string>();
  f.channels = channels;
  // The list may be absent, which leaves it empty, but a null or a non-string element fails the
  // whole file.
  if (const Json* r = get("revoked_kids"); r && !string_list(*r, f.revoked_kids)) return std::nullopt;
  return f;
}

}  // namespace

// The piece count comes first, then each piece behind its own length, so the same bytes cut at
// another place encode differently. For {"ab", "c"} that is 8 + (8 + 2) + (8 + 1) = 27 bytes.
std::string pae(std::initializer_list<std::string_view> pieces) {
  std::string out;
  put_u64le(out, pieces.size());
  for (auto p : pieces) {
    // PASETO keeps the top bit of each length clear.
    put_u64le(out, static_cast<std::uint64_t>(p.size()) & 0x7FFFFFFFFFFFFFFFull);
    out.append(p);
  }
  return out;
}

bool is_json(std::string_view bytes) { return json::is_json(bytes); }

FeedResult<std::string> parse_footer(std::string_view footer) {
  auto doc = json::parse(footer);
  if (!doc) return std::unexpected(malformed());
  const Json& v = doc->value;
  const Json* kid = nullptr;
  // Two shapes are accepted: {"kid": "x"}, where other members are ignored, and ["x"] with exactly
  // one element.
  if (v.is_object()) {
    if (doc->repeated({}, "kid")) return std::unexpected(malformed());
    if (auto it = v.find("kid"); it != v.end()) kid = &*it;
  } else if (v.is_array() && v.size() == 1) {
    kid = &v[0];
  }
  if (!kid || !kid->is_string()) return std::unexpected(malformed());
  return kid->get<std::string>();
}

FeedResult<VerifiedFeed> verify_feed(std::string_view token, std::span<const FeedKey> keys,
                                     std::uint8_t allow_restricted_keys, std::string_view platform) {
  if (token.size() > kMaxTokenBytes) return std::unexpected(FeedError::of(FeedError::Kind::token_too_large));
  if (token.size() < kPrefix.size() || !token.starts_with(kPrefix)) return std::unexpected(malformed());
  std::string_view rest = token.substr(kPrefix.size());
  auto dot = rest.find('.');
  // Exactly one dot must follow the prefix, so a token without a footer part, or with a further
  // part, is malformed.
  if (dot == std::string_view::npos || rest.find('.', dot + 1) != std::string_view::npos)
    return std::unexpected(malformed());
  auto payload = crypto::base64url_decode(rest.substr(0, dot));
  auto footer_bytes = crypto::base64url_decode(rest.substr(dot + 1));
  // The payload is the message followed by a 64-byte signature; the minimum also keeps the
  // subtraction below from wrapping around.
  if (!payload || !footer_bytes || payload->size() < 64 || footer_bytes->empty()) return std::unexpected(malformed());
  std::string_view footer(reinterpret_cast<const char*>(footer_bytes->data()), footer_bytes->size());
  // The footer is read before the signature is checked, because it names the key to check with.
  // Until then the id only selects a table entry; the footer itself is among the signed pieces.
  auto kid = TRY(parse_footer(footer));

  const FeedKey* key = nullptr;
  for (const auto& k : keys)
    if (k.key_id == kid) { key = &k; break; }
  if (!key) return std::unexpected(FeedError::of(FeedError::Kind::unknown_key, kid));

  std::string_view message(reinterpret_cast<const char*>(payload->data()), payload->size() - 64);
  ByteView signature(payload->data() + message.size(), 64);
  // The pieces and their order have to match the signer's. The assertion is not in the token, so a
  // token signed with another one fails here.
  std::string signed_bytes = pae({kPrefix, message, footer, kImplicitAssertion});
  if (!crypto::ed25519_verify(ByteView(key->public_key.data(), 32),
                              ByteView(reinterpret_cast<const std::uint8_t*>(signed_bytes.data()), signed_bytes.size()),
                              signature))
    return std::unexpected(FeedError::of(FeedError::Kind::bad_signature));

  auto doc = json::parse(message);
  if (!doc) return std::unexpected(FeedError::field("json"));
  TRY(read_head(*doc));
  auto file = read_file(*doc);
  if (!file) return std::unexpected(FeedError::field("fields"));
  // Tested after the signature and the fields, so a restricted key with a bad signature is
  // reported as bad_signature.
  if (key->restricted && !allow_restricted_keys) return std::unexpected(FeedError::of(FeedError::Kind::key_not_allowed));
  if (file->seq == 0) return std::unexpected(FeedError::field("seq"));
  // A feed that lists its own signing key as revoked is refused.
  for (const auto& r : file->revoked_kids)
    if (r == kid) return std::unexpected(FeedError::of(FeedError::Kind::revoked_key, kid));
  auto until = parse_year_month(file->support_until);
  if (!until) return std::unexpected(FeedError::field("support_until"));

  VerifiedFeed out;
  // A platform without an entry is no failure: `entry` stays empty. A broken entry for this
  // platform fails the whole feed, while entries of other platforms are not read.
  if (auto it = file->channels->find(std::string(platform)); it != file->channels->end())
    out.entry = TRY(read_entry(*doc, {"channels", std::string(platform)}, *it));
  out.kid = std::move(kid);
  out.revoked_kids = std::move(file->revoked_kids);
  out.token = std::string(token);
  out.seq = file->seq;
  out.issued_at = file->issued_at;
  out.support_until = *until;
  return out;
}

namespace {
// The feed signer's public keys; the test key exists only in test builds.
const std::vector<FeedKey>& key_table() {
  // Built once on first use and not changed afterwards, so the span from builtin_keys() stays
  // valid while the program runs.
  static const std::vector<FeedKey> table = [] {
    std::vector<FeedKey> t{
        {"uk-2027-a",
         {0x79, 0x71, 0xd1, 0x66, 0xdf, 0x41, 0x8a, 0xed, 0x6a, 0x28, 0x08, 0xcb, 0xac, 0x43, 0x4c, 0xda,
          0xc2, 0xae, 0xad, 0xa5, 0x2e, 0x3a, 0x9e, 0x17, 0x41, 0x39, 0xd7, 0xd8, 0x13, 0x8a, 0xb4, 0x39},
         0},
        {"uk-2027-b",
         {0x29, 0x70, 0xa6, 0x04, 0xce, 0xec, 0x23, 0x2a, 0x10, 0x7a, 0xcf, 0x3c, 0x03, 0x0d, 0x59, 0xbf,
          0x10, 0xc9, 0xfb, 0x60, 0xd7, 0x51, 0xc5, 0xc4, 0xb0, 0x9c, 0x86, 0x16, 0x3e, 0x94, 0xb4, 0x6b},
         0},
    };
#ifdef KORVANE_UPDATE_TEST_FEED
    t.push_back({"uk-test",
                 {0x91, 0x6b, 0xa1, 0x25, 0xc9, 0x85, 0xd3, 0x3e, 0x31, 0x88, 0x76, 0xed, 0xa4, 0x40, 0x67, 0x4a,
                  0xe4, 0x82, 0xbe, 0xe3, 0x81, 0xa1, 0x56, 0x59, 0xbe, 0xef, 0x27, 0x17, 0xbb, 0x86, 0xa1, 0xf6},
                 0});
#endif
    return t;
  }();
  return table;
}
}  // namespace

std::span<const FeedKey> builtin_keys() { return key_table(); }

}  // namespace korvane::update
