// Opening the host book at start: the vault folder, the keyring key, the
// password modes and the creation lock, against a real vault on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>

#include "core/boot/host_book_open.h"
#include "common/local_files.h"
#include "core/hostbook/tests/memory_keyring.h"
#include "core/hostbook/tests/run_on_core.h"
#include "platform-desktop/keyring/keyring.h"
#include "sync/membership/device_rows.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "vault/devices/devices.h"
#include "vault/unlock/header.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::boot {
namespace {
namespace fs = std::filesystem;
using hostbook::testing::run;

fs::path vault_root(const fs::path& data) { return data / "vault"; }

using FakeKeyring = hostbook::testing::MemoryKeyring;

std::shared_ptr<CoreContext> make_core(const fs::path& data, std::shared_ptr<keyring::PlatformKeyring> ring) {
  auto core = std::make_shared<CoreContext>();
  core->boot = std::make_unique<BootContext>();
  core->boot->data_dir = data;
  core->boot->keyring = std::move(ring);
  return core;
}

Result<std::shared_ptr<hostbook::HostBook>> open(const std::shared_ptr<CoreContext>& core,
                                                 std::optional<std::string> password = std::nullopt) {
  std::optional<SecretString> pw;
  if (password) pw.emplace(*password);
  return run(open_task(core, std::move(pw)));
}

std::vector<std::string> vault_names(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(vault_root(data))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct OpenTest : ::testing::Test {
  testsupport::TempDir tmp{"korvane-open"};
  fs::path data = tmp.path() / "data";
  std::shared_ptr<FakeKeyring> ring = std::make_shared<FakeKeyring>();
};

TEST_F(OpenTest, FirstStartStoresTheKeyAndLaterStartsNeedNoQuestion) {
  auto core = make_core(data, ring);
  auto book = open(core);
  ASSERT_TRUE(book) << book.error().key;
  struct stat st {};
  ASSERT_EQ(::stat(vault_root(data).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto names = vault_names(data);
  ASSERT_EQ(names.size(), 2u);  // the lock file and the vault folder
  EXPECT_EQ(names[1], "creation.lock");
  auto id = RecordId::parse(names[0]);
  ASSERT_TRUE(id);
  ASSERT_EQ(ring->entries.size(), 1u);
  EXPECT_EQ(ring->entries.begin()->first, keyring::vault_key_entry(names[0]));
  EXPECT_EQ(ring->entries.begin()->second.size(), 32u);
  auto status = vault_status(*core->boot);
  EXPECT_EQ(status.state, VaultState::open);
  EXPECT_EQ(status.vault_id, id);
  auto header = vault::unlock::load_header(vault_root(data) / names[0], *id);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->mode, vault::unlock::UnlockMode::Platform);
  // The same host book while it is held.
  auto again = open(core, "ignored");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), book->get());

  book = Result<std::shared_ptr<hostbook::HostBook>>(std::unexpected(CodedError::internal()));
  again = book;
  core.reset();
  auto restarted = open(make_core(data, ring));
  ASSERT_TRUE(restarted) << restarted.error().key;
  auto device_name = run((*restarted)->with_vault([](vault::storage::Storage& s) {
    return vault::devices::name_of(s, s.header().device_id);
  }));
  ASSERT_TRUE(device_name);
  EXPECT_EQ(device_name->value_or(""), "Linux");
}

// The device row takes the name this start goes by, a moment after the open
// rather than on its road.
TEST_F(OpenTest, TheDeviceRowTakesTheNewNameSoonAfterTheOpen) {
  auto first = make_core(data, ring);
  ASSERT_TRUE(open(first));
  first.reset();
  auto core = make_core(data, ring);
  core->boot->device_name = "Workstation";
  auto book = open(core);
  ASSERT_TRUE(book) << book.error().key;
  auto name_now = [&] {
    auto n = run((*book)->with_vault([](vault::storage::Storage& s) { return vault::devices::name_of(s, s.header().device_id); }));
    return n ? n->value_or("") : std::string("(unread)");
  };
  EXPECT_TRUE(testsupport::wait_until([&] { return name_now() == "Workstation"; }, std::chrono::seconds(10),
                                      std::chrono::milliseconds(50)))
      << name_now();
}

// A join stopped half-way leaves its marker beside the vault folders. With
// the joined copy complete the open takes it and sets the previous folder
// aside; without it the previous vault opens. Either way the marker goes.
TEST_F(OpenTest, AJoinCutShortIsFinishedBeforeTheVaultIsOpened) {
  auto first = make_core(data, ring);
  ASSERT_TRUE(open(first));
  first.reset();
  const std::string old_id = vault_names(data)[0];
  auto marker = [&](const std::string& joined) {
    std::ofstream(vault_root(data) / "joining") << R"({"old":")" << old_id << R"(","new":")" << joined << R"("})";
  };
  // Cut before the copy was in place: the previous vault, the marker gone.
  const RecordId joined = RecordId::make();
  marker(joined.to_string());
  {
    auto core = make_core(data, ring);
    auto book = open(core);
    ASSERT_TRUE(book) << book.error().key;
    EXPECT_EQ(vault_status(*core->boot).vault_id->to_string(), old_id);
    EXPECT_EQ(vault_names(data), (std::vector<std::string>{old_id, "creation.lock"}));
  }
  // Cut once the copy was complete: two vault folders, which alone would not open.
  std::vector<std::uint8_t> key(32, 7);
  ring->entries[keyring::vault_key_entry(joined.to_string())] = key;
  auto made = vault::storage::create(vault_root(data) / joined.to_string(), joined,
                                     vault::unlock::PlatformSecret{vault::key_tree::Key32(key)}, 1700000000000,
                                     {"", "linux"});
  ASSERT_TRUE(made) << made.error().display();
  made->reset();
  marker(joined.to_string());
  auto core = make_core(data, ring);
  auto book = open(core);
  ASSERT_TRUE(book) << book.error().key;
  EXPECT_EQ(vault_status(*core->boot).vault_id, joined);
  EXPECT_EQ(vault_names(data), (std::vector<std::string>{old_id + ".bak", joined.to_string(), "creation.lock"}));
}

TEST_F(OpenTest, TwoCallersAtOnceShareOneOpen) {
  auto core = make_core(data, ring);
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto a = asio::co_spawn((*rt)->executor(), open_task(core, std::nullopt), asio::use_future);
  auto b = asio::co_spawn((*rt)->executor(), open_task(core, std::nullopt), asio::use_future);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(ring->entries.size(), 1u);
}

TEST_F(OpenTest, FirstStartWithAPasswordLeavesTheKeyringAlone) {
  auto core = make_core(data, ring);
  ASSERT_TRUE(open(core, "correct horse battery"));
  EXPECT_EQ(ring->calls, 0);
  auto id = vault_status(*core->boot).vault_id;
  ASSERT_TRUE(id);
  auto header = vault::unlock::load_header(vault_root(data) / id->to_string(), *id);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->mode, vault::unlock::UnlockMode::Password);
}

TEST_F(OpenTest, FirstStartWithoutKeyringOrWithARefusingOneIsLocked) {
  EXPECT_EQ(open(make_core(data, nullptr)).error().code, ErrorCode::vault_locked);
  ring->refuse_store = true;
  EXPECT_EQ(open(make_core(data, ring)).error().code, ErrorCode::vault_locked);
  EXPECT_EQ(vault_names(data), std::vector<std::string>{"creation.lock"});  // nothing created
}

TEST_F(OpenTest, WithoutBootContextTheInputIsInvalid) {
  auto core = std::make_shared<CoreContext>();
  EXPECT_EQ(run(open_task(core, std::nullopt)).error().code, ErrorCode::invalid_input);
}

TEST_F(OpenTest, AClosingCoreIsCancelled) {
  auto core = make_core(data, ring);
  core->closing = true;
  EXPECT_EQ(open(core).error().code, ErrorCode::cancelled);
  core->closing = false;
  core->broken = true;
  EXPECT_EQ(open(core).error().code, ErrorCode::internal);
}

// Data folders as the vault root may hold them.
TEST_F(OpenTest, VaultFolderShapes) {
  const std::string a = RecordId::make().to_string();
  const std::string b = RecordId::make().to_string();
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::optional<ErrorCode> error;  // none: found (or none found)
    bool found = false;
  };
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"empty", {}, {}, std::nullopt, false},
      {"one vault", {a}, {}, std::nullopt, true},
      {"two vaults", {a, b}, {}, ErrorCode::invalid_input},
      {"a file with a vault name", {}, {a}, ErrorCode::invalid_input},
      {"other names ignored", {"not-an-id", upper}, {"notes.txt"}, std::nullopt, false},
      {"a v4 id ignored", {"3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir d{"korvane-shapes"};
    fs::create_directories(vault_root(d.path()));
    for (const auto& n : c.dirs) fs::create_directory(vault_root(d.path()) / n);
    for (const auto& n : c.files) std::ofstream(vault_root(d.path()) / n) << "x";
    auto found = vault_dir::locate(d.path());
    if (c.error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().code, *c.error);
      auto opened = open(make_core(d.path(), ring));
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code, *c.error);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->has_value(), c.found);
    }
  }
  // No vault root at all: nothing found, nothing created by the search.
  testsupport::TempDir none{"korvane-shapes"};
  auto found = vault_dir::locate(none.path());
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_FALSE(fs::exists(vault_root(none.path())));
}

TEST_F(OpenTest, AnotherProcessHoldingTheCreationLockGivesAlreadyExists) {
  fs::create_directories(vault_root(data));
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const auto lock_path = vault_root(data) / "creation.lock";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    if (::read(release[0], &c, 1) < 0) ::_exit(4);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Refused at once: an open that waited for the lock would wait for ever, as
  // the child lets it go only after the open has returned.
  auto r = open(make_core(data, ring));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::already_exists);
  EXPECT_EQ(ring->calls, 0);
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // Released: the next start creates the vault.
  EXPECT_TRUE(open(make_core(data, ring)));
}

// The unlock mode of an existing vault against the password given and the
// keyring's state.
TEST_F(OpenTest, UnlockModeMatrix) {
  enum class Ring { key, missing, short_key, refusing, absent };
  struct Case {
    vault::unlock::UnlockMode mode;
    std::optional<std::string> password;
    Ring ring;
    std::optional<ErrorCode> error;
  };
  const std::string pw = "a good vault password";
  const std::vector<Case> cases = {
      {vault::unlock::UnlockMode::Platform, std::nullopt, Ring::key, std::nullopt},
      {vault::unlock::UnlockMode::Platform, "ignored password", Ring::key, std::nullopt},
      {vault::unlock::UnlockMode::Platform, std::nullopt, Ring::missing, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::Platform, pw, Ring::missing, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::Platform, std::nullopt, Ring::short_key, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::Platform, std::nullopt, Ring::refusing, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::Platform, std::nullopt, Ring::absent, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::Platform, "", Ring::key, ErrorCode::invalid_input},
      {vault::unlock::UnlockMode::Password, pw, Ring::absent, std::nullopt},
      {vault::unlock::UnlockMode::Password, pw, Ring::key, std::nullopt},
      {vault::unlock::UnlockMode::Password, std::nullopt, Ring::key, ErrorCode::vault_locked},
      {vault::unlock::UnlockMode::Password, "", Ring::absent, ErrorCode::invalid_input},
      {vault::unlock::UnlockMode::Password, "not the password", Ring::absent, ErrorCode::vault_locked},
      {vault::unlock::UnlockMode::PlatformAndPassword, pw, Ring::key, std::nullopt},
      {vault::unlock::UnlockMode::PlatformAndPassword, std::nullopt, Ring::key, ErrorCode::vault_locked},
      {vault::unlock::UnlockMode::PlatformAndPassword, pw, Ring::missing, ErrorCode::key_unavailable},
      {vault::unlock::UnlockMode::PlatformAndPassword, "not the password", Ring::key, ErrorCode::vault_locked},
  };
  // One vault per mode, made once (Argon2id is slow).
  std::map<vault::unlock::UnlockMode, std::pair<fs::path, std::vector<std::uint8_t>>> made;
  std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
  for (auto mode : {vault::unlock::UnlockMode::Platform, vault::unlock::UnlockMode::Password, vault::unlock::UnlockMode::PlatformAndPassword}) {
    dirs.push_back(std::make_unique<testsupport::TempDir>("korvane-matrix"));
    const fs::path d = dirs.back()->path();
    const RecordId id = RecordId::make();
    std::vector<std::uint8_t> key(32, 0x5a);
    vault::key_tree::Key32 k(key);
    vault::unlock::UnlockCredential cred = mode == vault::unlock::UnlockMode::Platform ? vault::unlock::UnlockCredential(vault::unlock::PlatformSecret{k})
                                   : mode == vault::unlock::UnlockMode::Password
                                       ? vault::unlock::UnlockCredential(vault::unlock::PasswordCredential{SecretString(pw)})
                                       : vault::unlock::UnlockCredential(vault::unlock::PlatformAndPassword{k, SecretString(pw)});
    fs::create_directories(vault_root(d));
    auto s = vault::storage::create(vault_root(d) / id.to_string(), id, cred, 1, vault::storage::platform_name());
    ASSERT_TRUE(s) << s.error().display();
    made[mode] = {d, key};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " password " << (c.password ? *c.password : "-")
                                      << " ring " << int(c.ring));
    auto& [d, key] = made[c.mode];
    auto found = vault_dir::locate(d);
    ASSERT_TRUE(found && *found);
    auto fake = std::make_shared<FakeKeyring>();
    const auto entry = keyring::vault_key_entry((*found)->to_string());
    if (c.ring == Ring::key) fake->entries[entry] = key;
    if (c.ring == Ring::short_key) fake->entries[entry] = std::vector<std::uint8_t>(31, 0x5a);
    if (c.ring == Ring::refusing) fake->refuse_get = true;
    auto r = open(make_core(d, c.ring == Ring::absent ? nullptr : fake), c.password);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().key;
    }
  }
}

// The recovery phrase opens a vault whose password is forgotten or whose
// keyring key is gone; a wrong phrase is refused like a wrong password.
TEST_F(OpenTest, TheRecoveryPhraseOpensInEveryMode) {
  const std::string pw = "a good vault password";
  std::vector<std::uint8_t> key(32, 0x5a);
  vault::key_tree::Key32 k(key);
  for (bool password_mode : {true, false}) {
    auto cred = password_mode ? vault::unlock::UnlockCredential(vault::unlock::PasswordCredential{SecretString(pw)})
                              : vault::unlock::UnlockCredential(vault::unlock::PlatformSecret{k});
    testsupport::TempDir d("korvane-phrase");
    const RecordId id = RecordId::make();
    fs::create_directories(vault_root(d.path()));
    std::string phrase;
    {
      auto s = vault::storage::create(vault_root(d.path()) / id.to_string(), id, cred, 1, vault::storage::platform_name());
      ASSERT_TRUE(s) << s.error().display();
      auto words = vault::unlock::recovery_phrase((*s)->device_keys());
      ASSERT_TRUE(words);
      phrase = std::string(words->view());
    }
    auto with = [&](std::string text) {
      std::optional<SecretString> p(SecretString(std::move(text)));
      return run(open_task(make_core(d.path(), nullptr), std::move(p), Entered::recovery_phrase));
    };
    std::string upper = "  " + phrase + "\n";
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // One phrase in 2048 ends in "zoo" itself: then another last word is the wrong one.
    const bool ends_in_zoo = phrase.ends_with(" zoo");
    auto wrong = phrase.substr(0, phrase.rfind(' ')) + (ends_in_zoo ? " abandon" : " zoo");
    EXPECT_EQ(with(wrong).error().code, ErrorCode::vault_locked);
    EXPECT_EQ(with(pw).error().code, ErrorCode::vault_locked);  // the password is no phrase
    EXPECT_EQ(with("").error().code, ErrorCode::invalid_input);
    auto book = with(upper);  // case and spacing are the user's
    ASSERT_TRUE(book) << book.error().key;
  }
  // Nothing to recover in an empty folder: no vault is made from a phrase.
  std::optional<SecretString> p(SecretString("abandon abandon"));
  auto none = run(open_task(make_core(data, ring), std::move(p), Entered::recovery_phrase));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::vault_locked);
  EXPECT_TRUE(ring->entries.empty());
  EXPECT_EQ(vault_names(data), std::vector<std::string>{"creation.lock"});
}

TEST_F(OpenTest, AVaultOfANewerWriterStillOpens) {
  auto core = make_core(data, ring);
  {
    auto book = open(core);
    ASSERT_TRUE(book);
    auto raised = run((*book)->with_vault([](vault::storage::Storage& s) {
      return vault::storage::journal::commit(s, [](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        auto m = vd.doc.root("meta").get_map("schema")->child_map("min_writer");
        if (!m || !m->set("2", true)) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::invalid));
        return {};
      });
    }));
    ASSERT_TRUE(raised) << raised.error().key;
  }
  core.reset();
  auto reopened = open(make_core(data, ring));
  ASSERT_TRUE(reopened) << reopened.error().key;  // the device row refresh failed and was let go
  auto renamed = run((*reopened)->with_vault([](vault::storage::Storage& s) {
    return ::korvane::sync::membership::refresh_own_device(s, {"x", "linux"}, 5);
  }));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, ErrorCode::unsupported);
}

TEST_F(OpenTest, TheFacadeGuardNeedsTheCoreAndAnOpenVault) {
  auto core = make_core(data, ring);
  std::weak_ptr<CoreContext> weak = core;
  EXPECT_EQ(run(open_host_book(weak)).error().code, ErrorCode::vault_locked);  // before the first open
  EXPECT_EQ(ring->calls, 0);
  auto book = open(core);
  ASSERT_TRUE(book);
  auto guarded = run(open_host_book(weak));
  ASSERT_TRUE(guarded);
  EXPECT_EQ(guarded->get(), book->get());
  core.reset();
  book = Result<std::shared_ptr<hostbook::HostBook>>(std::unexpected(CodedError::internal()));
  guarded = book;
  EXPECT_EQ(run(open_host_book(weak)).error().code, ErrorCode::cancelled);
}

// The lock: nothing hands the book out, every handle to its cell is refused
// as locked (a session's agent among them), and the next unlock fills the
// same book again, so those handles work once more.
TEST_F(OpenTest, ALockEmptiesTheBookUntilTheNextUnlock) {
  auto core = make_core(data, nullptr);
  const std::string pw = "a good vault password";
  auto book = open(core, pw);
  ASSERT_TRUE(book) << book.error().key;
  std::weak_ptr<hostbook::HostBook::Cell> held = (*book)->cell();
  auto hosts_before = run((*book)->list_hosts());
  ASSERT_TRUE(hosts_before);

  ASSERT_TRUE(run(lock_task(core)));
  EXPECT_EQ(vault_status(*core->boot).state, VaultState::locked);
  EXPECT_EQ(run(open_host_book(core)).error().code, ErrorCode::vault_locked);
  EXPECT_EQ(run((*book)->list_hosts()).error().code, ErrorCode::vault_locked);
  auto direct = held.lock()->run_locked([](std::unique_ptr<vault::storage::Storage>& s) -> Result<int> {
    return int(s->current_seq());
  });
  EXPECT_EQ(direct.error().code, ErrorCode::vault_locked);
  // A second lock finds nothing open.
  EXPECT_TRUE(run(lock_task(core)));

  // Without the password a password vault stays locked; with it, the same book opens.
  EXPECT_EQ(open(core).error().code, ErrorCode::vault_locked);
  EXPECT_EQ(open(core, "not the password").error().code, ErrorCode::vault_locked);
  EXPECT_EQ(run((*book)->list_hosts()).error().code, ErrorCode::vault_locked);
  auto reopened = open(core, pw);
  ASSERT_TRUE(reopened) << reopened.error().key;
  EXPECT_EQ(reopened->get(), book->get());
  EXPECT_EQ(vault_status(*core->boot).state, VaultState::open);
  EXPECT_TRUE(run((*book)->list_hosts()));
  EXPECT_TRUE(held.lock()->run_locked([](std::unique_ptr<vault::storage::Storage>& s) -> Result<int> {
    return int(s->current_seq());
  }));
  EXPECT_EQ(run(open_host_book(core))->get(), book->get());
}

// The hash's memory made ready while the password is typed: kept through a
// wrong password, gone once the vault is open, never made for an open vault
// or one the keyring opens.
TEST_F(OpenTest, TheHashMemoryMadeReadyIsKeptUntilTheVaultOpens) {
  auto core = make_core(data, nullptr);
  const std::string pw = "a good vault password";
  ASSERT_TRUE(open(core, pw));
  auto ready = [&] {
    std::lock_guard l(core->boot->hash_memory_mutex);
    return core->boot->hash_memory;
  };
  run(prepare_password_open(core));
  EXPECT_FALSE(ready()) << "made for an open vault";

  ASSERT_TRUE(run(lock_task(core)));
  run(prepare_password_open(core));
  auto memory = ready();
  ASSERT_TRUE(memory);
  EXPECT_GE(memory->size(), std::size_t{vault::unlock::kDefaultKdf.m_kib} * 1024);
  run(prepare_password_open(core));
  EXPECT_EQ(ready(), memory) << "a second ask makes no second region";

  EXPECT_EQ(open(core, "not the password").error().code, ErrorCode::vault_locked);
  EXPECT_EQ(ready(), memory);
  auto opened = open(core, pw);
  ASSERT_TRUE(opened) << opened.error().key;
  EXPECT_FALSE(ready());
  EXPECT_TRUE(run((*opened)->list_hosts()));

  // A keyring vault's open has no password to hash.
  testsupport::TempDir other("korvane-open-ring");
  auto ring_core = make_core(other.path() / "data", ring);
  ASSERT_TRUE(open(ring_core));
  ASSERT_TRUE(run(lock_task(ring_core)));
  run(prepare_password_open(ring_core));
  std::lock_guard l(ring_core->boot->hash_memory_mutex);
  EXPECT_FALSE(ring_core->boot->hash_memory);
}

// Locking a core that never opened the vault, or has no storage, is nothing to do.
TEST_F(OpenTest, LockingWithoutAnOpenVaultSucceeds) {
  EXPECT_TRUE(run(lock_task(nullptr)));
  auto bare = std::make_shared<CoreContext>();
  EXPECT_TRUE(run(lock_task(bare)));
  auto core = make_core(data, ring);
  EXPECT_TRUE(run(lock_task(core)));
  EXPECT_EQ(vault_status(*core->boot).state, VaultState::unknown);
  // The first open after it still creates the vault.
  EXPECT_TRUE(open(core));
}

// The real Secret Service: the key is stored where secret-tool finds it, and
// the next start reads it back.
TEST(OpenWithGnomeKeyring, FirstStartStoresTheKeyInTheSecretService) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available() && testsupport::find_program("secret-tool"),
                       "dbus-daemon, gnome-keyring-daemon, secret-tool");
  testsupport::DbusSession session;
  testsupport::ScopedEnv env(session.env());
  testsupport::TempDir tmp{"korvane-open-gk"};
  auto ring = std::make_shared<keyring::Keyring>();
  auto core = make_core(tmp.path(), ring);
  auto book = open(core);
  ASSERT_TRUE(book) << book.error().key;
  const std::string id = vault_status(*core->boot).vault_id->to_string();
  auto looked = testsupport::run(std::vector<std::string>{"secret-tool", "lookup", "application", "korvane", "key", keyring::vault_key_entry(id)},
                                 std::nullopt, session.env());
  EXPECT_EQ(looked.status, 0);
  // The raw key, byte for byte what our own client reads back.
  auto ours = keyring::Keyring::get_now(keyring::vault_key_entry(id));
  ASSERT_TRUE(ours && *ours);
  ASSERT_EQ((*ours)->size(), 32u);
  EXPECT_EQ(looked.output, std::string(reinterpret_cast<const char*>((*ours)->data()), (*ours)->size()));
  book = Result<std::shared_ptr<hostbook::HostBook>>(std::unexpected(CodedError::internal()));
  core.reset();
  auto restarted = open(make_core(tmp.path(), ring));
  EXPECT_TRUE(restarted) << restarted.error().key;
  // Removing the entry behind our back makes the key unavailable, not a new vault.
  ASSERT_TRUE(keyring::Keyring::remove_now(keyring::vault_key_entry(id)));
  auto lost = open(make_core(tmp.path(), ring));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, ErrorCode::key_unavailable);
}

}  // namespace
}  // namespace korvane::core::boot
