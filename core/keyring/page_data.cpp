/*
 * Formats keys and certificates as text lines and gathers the data of the keys page.
 * load_keys_page runs the three reads strictly one after another through the functions in
 * PageReads, which page_reads binds to a live KeyActions and HostBook. A row's listing is decoded
 * from its stored blob, while its comment is cut out of its public line and passed through
 * display_safe.
 */
#include "core/keyring/page_data.h"

#include <fmt/format.h>

#include "common/display_safe.h"

namespace korvane::core::keyring {

namespace {
std::string_view listing_type(keys::KeyType t) {
  using T = keys::KeyType;
  switch (t) {
    case T::ed25519: return "ED25519";
    case T::ecdsa_p256:
    case T::ecdsa_p384:
    case T::ecdsa_p521: return "ECDSA";
    case T::rsa: return "RSA";
    case T::dsa: return "DSA";
    case T::sk_ed25519: return "ED25519-SK";
    case T::sk_ecdsa: return "ECDSA-SK";
  }
  return "UNKNOWN";
}
}  // namespace

std::string fingerprint_listing(const keys::PublicKey& key, std::string_view comment, std::string_view no_comment) {
  return fmt::format("{} {} {} ({})", key.bits(), keys::fingerprint(key), comment.empty() ? no_comment : comment,
                     listing_type(key.type));
}

std::string fingerprint_listing(const KeyRow& row, std::string_view no_comment) {
  auto key = keys::decode_public_key(row.public_key);
  if (!key) return row.fingerprint;
  return fingerprint_listing(*key, display_safe(line_comment(row.public_line)), no_comment);
}

// Works on a view into `line`, so the result is valid only as long as that text is. "ssh-ed25519
// AAAA my laptop" gives "my laptop", blanks inside the comment included.
std::string_view line_comment(std::string_view line) {
  // Two fields and the blanks after them; the rest is the comment.
  for (int field = 0; field < 2; ++field) {
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank);
    const auto next = line.find_first_not_of(" \t");
    if (next == std::string_view::npos) return {};
    line.remove_prefix(next);
  }
  return line;
}

// The functions hold references: `actions` and `book` must outlive the PageReads and any read
// still running.
PageReads page_reads(KeyActions& actions, hostbook::HostBook& book) {
  PageReads r;
  r.certificates = [&actions] { return actions.certificate_rows(); };
  r.keys = [&actions](bool counts) { return actions.key_rows(counts); };
  r.settings = [&book] { return book.load_local_settings(); };
  return r;
}

asio::awaitable<Result<KeysPageData>> load_keys_page(const PageReads& reads, bool with_missing_counts) {
  KeysPageData data;
  auto reading = reads.certificates();
  auto certificates = co_await std::move(reading);
  data.certificates = CO_VALUE(certificates);
  auto listing = reads.keys(with_missing_counts);
  auto rows = co_await std::move(listing);
  if (!rows && with_missing_counts) {
    // The error is moved out before `rows` is overwritten by the second read, which asks for no
    // counts.
    data.missing_counts_error = std::move(rows.error());
    auto plain = reads.keys(false);
    rows = co_await std::move(plain);
    if (!rows) data.missing_counts_error.reset();
  }
  data.keys = CO_VALUE(rows);
  auto loading = reads.settings();
  auto settings = co_await std::move(loading);
  data.settings = CO_VALUE(settings);
  co_return data;
}

std::string certificate_line(const vault::certificates::CertificateRow& row) {
  return keys::format_certificate_line(row.certificate);
}

}  // namespace korvane::core::keyring
