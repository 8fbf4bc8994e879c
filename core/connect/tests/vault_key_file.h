/*
 * Gives tests a vault that already holds a usable key: the private file is imported, encoded again
 * in the vault's own form, and stored with a record built from the same key's public half. The
 * returned id is what a test then names in a host's key list or passes to a loader.
 */
#pragma once
// A key file (as ssh-keygen writes it) stored in the host book as a vault software key.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/run_on_core.h"
#include "keys/private_key.h"
#include "testsupport/testsupport.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::connect::testing {

inline RecordId store_key_file(hostbook::HostBook& book, const std::filesystem::path& private_file,
                               vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock()) {
  auto pk = keys::import_private_key(testsupport::read_file(private_file));
  EXPECT_TRUE(pk);
  auto blob = keys::encode_private_key(*pk);
  EXPECT_TRUE(blob);
  auto rec = vault::software_keys::new_software_key("client", std::string(pk->public_key.algorithm()),
                                                    keys::encode_public_key(pk->public_key), 1700000000000);
  // Set before the store call, since the record is written as it stands then.
  rec.confirm_policy = policy;
  auto r = hostbook::testing::run(book.with_vault([&](vault::storage::Storage& st) -> Result<void> {
    auto w = vault::software_keys::store_software_key(st, rec, blob->span());
    // The storage layer has its own error type, so its failure is converted to the core's for the
    // lambda's result.
    if (!w) return fail(CodedError::from_vault(w.error()));
    return {};
  }));
  EXPECT_TRUE(r) << (r ? "" : r.error().key);
  return rec.id;
}

}  // namespace korvane::core::connect::testing
