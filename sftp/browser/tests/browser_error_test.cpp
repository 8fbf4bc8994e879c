/*
 * Pins how browser errors turn into the keys and codes that leave the SFTP layer. One test checks
 * chosen errors against a table, including their flag and text; the other walks the error kinds by
 * number and checks the transfer code, the folder-listing code and the key of each.
 */
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "sftp/browser/browser_error.h"

namespace korvane {
namespace {

using K = sftp::browser::BrowserError::Kind;

// The flag in the middle of an error can change its key: authorized_keys_invalid turns from
// "invalid" to "too large" when it is true. The publish row carries a text to prove that it does
// not reach the details.
TEST(SftpErrorCodes, Table) {
  struct Case {
    sftp::browser::BrowserError e;
    std::string key;
    ErrorCode code;
  };
  std::vector<Case> cases{
      {{K::cancelled, false, {}}, "core.cancelled", ErrorCode::cancelled},
      {{K::checkpoint, false, {}}, "sftp.checkpoint", ErrorCode::local_io},
      {{K::timeout, false, {}}, "sftp.timeout", ErrorCode::timeout},
      {{K::authorized_keys_invalid, false, {}}, "keys.authorized_keys_invalid", ErrorCode::remote_failed},
      {{K::authorized_keys_invalid, true, {}}, "keys.authorized_keys_too_large", ErrorCode::resource_exhausted},
      {{K::publish, false, "secret detail"}, "sftp.publish", ErrorCode::transfer_failed},
      {{K::io, false, {}}, "sftp.io", ErrorCode::remote_failed},
      {{K::changed, false, {}}, "sftp.changed", ErrorCode::remote_failed},
      {{K::not_found, false, {}}, "sftp.not_found", ErrorCode::not_found},
      {{K::authorized_keys_backup_exists, false, {}}, "keys.authorized_keys_backup_exists", ErrorCode::remote_failed},
  };
  for (const auto& c : cases) {
    auto out = CodedError::from_sftp(c.e);
    EXPECT_EQ(out.key, c.key);
    EXPECT_EQ(out.code, c.code) << c.key;
    EXPECT_TRUE(out.details.empty()) << c.key << ": the publish text is not carried";
  }
  // Kept out of the table because this kind does carry a detail: its flag comes out as "restored".
  auto damaged = CodedError::from_sftp({K::authorized_keys_damaged, false, {}});
  EXPECT_EQ(damaged.key, "keys.authorized_keys_damaged");
  EXPECT_EQ(damaged.detail("restored"), "false");
  EXPECT_FALSE(damaged.retryable);
  EXPECT_EQ(CodedError::from_sftp({K::authorized_keys_damaged, true, {}}).detail("restored"), "true");
}

TEST(SftpErrorCodes, TransferAndFolderListing) {
  using EC = ErrorCode;
  // Relies on the kinds being numbered from 0 without gaps, with this one last; a kind added after
  // it would not be visited.
  for (int i = 0; i <= static_cast<int>(K::authorized_keys_backup_exists); ++i) {
    auto err = sftp::browser::BrowserError::of(static_cast<K>(i));
    // The switch names only the exceptions. Cancelled and insufficient_space differ for transfers
    // alone, too_many_items for listings alone.
    EC transfer = EC::transfer_failed, listing = EC::transfer_failed;
    switch (err.kind) {
      case K::cancelled: transfer = EC::cancelled; break;
      case K::timeout: transfer = listing = EC::timeout; break;
      case K::invalid_path: transfer = listing = EC::invalid_input; break;
      case K::already_exists: transfer = listing = EC::already_exists; break;
      case K::insufficient_space: transfer = EC::resource_exhausted; break;
      case K::too_many_items: listing = EC::resource_exhausted; break;
      default: break;
    }
    EXPECT_EQ(sftp::browser::transfer_code(err), transfer) << i;
    auto e = CodedError::from_folder_listing(err);
    EXPECT_EQ(e.code, listing) << i;
    // The listing key follows from the code, not the kind, so kinds with the same code share one
    // key.
    EXPECT_EQ(e.key, "core." + std::string(code_text(listing))) << i;
    // Every kind but cancelled keeps its own key on the way out.
    if (err.kind != K::cancelled) EXPECT_EQ(CodedError::from_sftp(err).key, err.code_text()) << i;
  }
  EXPECT_EQ(sftp::browser::transfer_code(sftp::browser::BrowserError::publish("m")), EC::transfer_failed);
  EXPECT_EQ(CodedError::from_sftp(sftp::browser::BrowserError::of(K::timeout)).retryable, true);
  EXPECT_EQ(CodedError::from_sftp(sftp::browser::BrowserError::of(K::protocol)).code, EC::protocol_error);
}

}  // namespace
}  // namespace korvane
