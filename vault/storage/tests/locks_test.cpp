// The creation lock record and the device-local lock left by a failed holder.
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>
#include <stdexcept>

#include "vault/storage/local_files.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

TEST(CreationLockRecord, OneHolderAtATime) {
  testsupport::TempDir d;
  auto data = d.path() / "data";
  auto first = sealed_files::creation_lock(data);
  ASSERT_TRUE(first) << first.error().key;
  struct stat st {};
  ASSERT_EQ(::stat((data / "vault").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(first->is_new);
  auto second = sealed_files::creation_lock(data);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().key, "core.already_exists");
  // Another process is held off the same way.
  pid_t child = ::fork();
  if (child == 0) {
    if (sealed_files::creation_lock(data)) _exit(1);
    _exit(sealed_files::creation_lock(data).error().key == "core.already_exists" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto first_id = first->vault_id;
  { auto drop = std::move(*first); }
  auto third = sealed_files::creation_lock(data);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->is_new);
  EXPECT_NE(third->vault_id, first_id) << "no folder yet: each hold names a new vault";
}

TEST(CreationLockRecord, NamesTheExistingVaultAndLeavesTheFileAlone) {
  testsupport::TempDir d;
  auto data = d.path() / "data";
  fs::create_directories(data / "vault" / kVaultId.to_string());
  write_bytes(data / "vault" / "creation.lock", "keep");
  write_bytes(data / "vault" / "notes.txt", "x");
  {
    auto held = sealed_files::creation_lock(data);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->is_new);
    EXPECT_EQ(held->vault_id, kVaultId);
  }
  EXPECT_EQ(read_bytes(data / "vault" / "creation.lock"), "keep");
  // Two vault folders: the error of the folder lookup, and the lock is let go.
  fs::create_directories(data / "vault" / RecordId::make().to_string());
  EXPECT_EQ(sealed_files::creation_lock(data).error().key, "core.invalid_input");
  EXPECT_EQ(sealed_files::creation_lock(data).error().key, "core.invalid_input");
  // A data directory that cannot be made.
  write_bytes(d.path() / "file", "");
  EXPECT_EQ(sealed_files::creation_lock(d.path() / "file").error().key, "core.local_io");
}

TEST(CreationLockRecord, CreationInsideTheHoldDoesNotWaitForItself) {
  testsupport::TempDir d;
  auto data = d.path() / "data";
  auto held = sealed_files::creation_lock(data);
  ASSERT_TRUE(held);
  auto made = storage::create(data / "vault" / held->vault_id.to_string(), held->vault_id, platform_cred(), 1, {"", "linux"});
  ASSERT_TRUE(made) << made.error().display();
  made->reset();
  // Another thread creating under a different parent is not held up.
  auto other = RecordId::make();
  auto elsewhere = std::async(std::launch::async, [&] {
    return storage::create(d.path() / "other" / "vault" / other.to_string(), other, platform_cred(), 1, {"", "linux"});
  });
  ASSERT_TRUE(elsewhere.get());
  // Under the held parent it waits for the hold to end.
  auto same_parent = RecordId::make();
  auto blocked = std::async(std::launch::async, [&] {
    return storage::create(data / "vault" / same_parent.to_string(), same_parent, platform_cred(), 1, {"", "linux"});
  });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  { auto drop = std::move(*held); }
  auto r = blocked.get();
  ASSERT_TRUE(r) << r.error().display();
}

using FailedHolder = VaultFixture;

TEST_F(FailedHolder, MarksTheDeviceLocalLock) {
  auto area = tmp.path() / "local";
  ASSERT_TRUE(storage::local_files::write(*s, area, "mux.json", crypto::as_bytes("{}")));
  // An ordinary error leaves the lock usable.
  EXPECT_EQ((storage::local_files::hold<void>(*s, []() -> VaultResult<void> { return verr(K::document_invalid); })).error().kind,
            K::document_invalid);
  EXPECT_TRUE(storage::local_files::read(*s, area, "mux.json"));
  // A holder that fails half-way (an exception escaping the held section)
  // leaves the files in an unknown state.
  auto r = storage::local_files::hold<void>(*s, []() -> VaultResult<void> { throw std::runtime_error("half-way"); });
  EXPECT_EQ(r.error().kind, K::storage_failed);
  EXPECT_TRUE(s->local_poisoned());
  EXPECT_EQ(storage::local_files::read(*s, area, "mux.json").error().kind, K::storage_failed);
  EXPECT_EQ(storage::local_files::write(*s, area, "mux.json", crypto::as_bytes("{}")).error().kind, K::storage_failed);
  EXPECT_EQ(storage::local_files::remove(*s, area, "mux.json").error().kind, K::storage_failed);
  EXPECT_EQ(storage::workspace_store::load(*s, area).error().kind, K::storage_failed);
  EXPECT_TRUE(fs::exists(area / "mux.json"));
  // The lock itself was released; the vault's other work goes on, and a
  // fresh open starts with a clean device-local lock.
  EXPECT_TRUE(storage::journal::commit(*s, put_value("h", "v")));
  auto back = reopen();
  ASSERT_TRUE(back);
  EXPECT_TRUE(storage::local_files::read(**back, area, "mux.json"));
}

}  // namespace
}  // namespace korvane::vault
