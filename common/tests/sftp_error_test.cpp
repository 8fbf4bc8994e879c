/*
 * Pins how a browser error becomes a coded error: the kind picks the key and code, and for some
 * kinds the flag changes the outcome. Plain kinds run through one table that also demands empty
 * details. The damaged kind is checked apart because it carries a detail.
 */
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/component_errors/browser_error.h"

namespace korvane {
namespace {

using K = sftp::browser::BrowserError::Kind;

TEST(SftpErrorCodes, Table) {
  struct Case {
    sftp::browser::BrowserError e;
    std::string key;
    ErrorCode code;
  };
  // The flag matters for authorized_keys_invalid: false gives remote_failed, while true gives the
  // too_large key with resource_exhausted.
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
    // The publish row is the one that puts text in, so it is the row that could fail here.
    EXPECT_TRUE(out.details.empty()) << c.key << ": the publish text is not carried";
  }
  auto damaged = CodedError::from_sftp({K::authorized_keys_damaged, false, {}});
  EXPECT_EQ(damaged.key, "keys.authorized_keys_damaged");
  // The flag travels as the text "false" or "true", not as a boolean.
  EXPECT_EQ(damaged.detail("restored"), "false");
  EXPECT_FALSE(damaged.retryable);
  EXPECT_EQ(CodedError::from_sftp({K::authorized_keys_damaged, true, {}}).detail("restored"), "true");
}

}  // namespace
}  // namespace korvane
