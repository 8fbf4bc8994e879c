#pragma once
// What the keys page shows, read in one pass: the certificates, the key rows
// (with the counts of hosts lacking each key when asked), and the settings the
// agent section reads. Each read takes the vault on its own, so a key action
// between two reads shows in the later ones.
#include <cstddef>  // before asio

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/keyring/key_actions.h"

namespace korvane::core::keyring {

struct KeysPageData {
  std::vector<vault::certificates::CertificateRow> certificates;
  std::vector<KeyRow> keys;
  // Set only when the counts were asked for and could not be computed: the
  // rows then come without counts.
  std::optional<CodedError> missing_counts_error;
  vault::records::LocalSettings settings;
};

// The key as `ssh-keygen -l` lists it: "256 SHA256:... comment (ED25519)",
// `no_comment` (ssh-keygen's words unless translated) in place of an empty comment.
std::string fingerprint_listing(const keys::PublicKey& key, std::string_view comment,
                                std::string_view no_comment = "no comment");
// The row's key so; its bare fingerprint when the stored blob does not decode.
std::string fingerprint_listing(const KeyRow& row, std::string_view no_comment = "no comment");
// The comment of a public key line ("alg base64 comment"); empty for none.
std::string_view line_comment(std::string_view public_line);

// A certificate as the one line of a "-cert.pub" file, to copy.
std::string certificate_line(const vault::certificates::CertificateRow& row);

// The reads the load is made of, in the order it runs them.
struct PageReads {
  std::function<asio::awaitable<Result<std::vector<vault::certificates::CertificateRow>>>()> certificates;
  std::function<asio::awaitable<Result<std::vector<KeyRow>>>(bool with_missing_counts)> keys;
  std::function<asio::awaitable<Result<vault::records::LocalSettings>>()> settings;
};
PageReads page_reads(KeyActions& actions, hostbook::HostBook& book);

// A failed count falls back to the rows without counts; any other failed read
// ends the load with its error.
asio::awaitable<Result<KeysPageData>> load_keys_page(const PageReads& reads, bool with_missing_counts);

}  // namespace korvane::core::keyring
