// Remote edits against OpenSSH's sftp-server over pipes: the saved-edits
// file, opening within the size cap, the watcher writing settled changes
// back (and only real changes), conflicts and their three answers, ending an
// edit, and taking saved edits up again.
#include <atomic>
#include <sys/stat.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/session/edit/remote_edit.h"
#include "sftp/proto/tests/sftp_server.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::edit {
namespace {

namespace fs = std::filesystem;
using edit_store::SavedEdit;
using sftp::browser::RemotePath;

#define CO_ASSERT(cond)                     \
  do {                                      \
    if (!(cond)) {                          \
      ADD_FAILURE() << "assertion: " #cond; \
      co_return;                            \
    }                                       \
  } while (0)

const RecordId kHost = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8058");
const RecordId kOther = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8059");
constexpr auto kPeriod = std::chrono::milliseconds(40);

void write_file(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
RemotePath rp(const fs::path& p) { return *RemotePath::parse(p.string()); }

// The file work runs on the core's blocking pool, whose threads still hold a
// copy of io's executors a moment after handing the coroutine back; run_io
// waits for them before io goes.
constexpr auto& run = ssh::proto::testing::run_io;

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits up to ten seconds for the condition.
asio::awaitable<bool> until(std::function<bool()> f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) co_return true;
    co_await sleep(std::chrono::milliseconds(20));
  }
  co_return f();
}

struct Env {
  testsupport::TempDir tmp{"korvane-edits"};
  fs::path data = tmp / "data", remote = tmp / "remote";
  std::shared_ptr<bool> alive = std::make_shared<bool>(true), reachable = std::make_shared<bool>(true);
  bool sizeless = false;  // the server tells no sizes
  std::shared_ptr<int> clients = std::make_shared<int>(0);  // opened so far
  Env() {
    fs::create_directories(data);
    fs::create_directories(remote);
  }
  // Each client is a fresh sftp-server over the same files.
  EditLink link(asio::io_context& io, std::uint8_t peer = 7) const {
    EditLink l;
    auto ex = io.get_executor();
    l.open_client = [ex, up = reachable, sizeless = sizeless,
                     n = clients](Cancel) -> asio::awaitable<Result<std::shared_ptr<TransferClient>>> {
      if (!*up) co_return fail_core(ErrorCode::connection_lost);
      ++*n;
      auto stream = sftp::proto::testing::sftp_server_stream(ex, false);
      if (sizeless) stream = std::make_unique<sftp::proto::testing::DropSizes>(std::move(stream));
      auto b = co_await sftp::browser::Browser::open(std::move(stream), std::chrono::seconds(10), false);
      if (!b) co_return fail_core(ErrorCode::connection_lost);
      auto c = std::make_shared<TransferClient>();
      c->browser = std::move(*b);
      c->peer.fill(7);
      co_return c;
    };
    l.alive = [a = alive] { return *a; };
    l.peer.fill(peer);
    l.host = kHost;
    return l;
  }
  EditOptions fast() const { return EditOptions{kPeriod, {}}; }
  std::vector<SavedEdit> saved() const { return edit_store::load(data); }
  std::size_t folders() const {
    if (!fs::exists(data / "edit")) return 0;
    return std::size_t(std::distance(fs::directory_iterator(data / "edit"), fs::directory_iterator()));
  }
};

// Counts every published state from the moment it is made.
struct StateLog {
  std::shared_ptr<RemoteEdit> edit;
  std::uint64_t start;
  explicit StateLog(std::shared_ptr<RemoteEdit> e) : edit(std::move(e)), start(edit->state().get().version) {}
  std::uint64_t changes() const { return edit->state().get().version - start; }
};

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(sftp::proto::testing::sftp_server_available(), "OpenSSH sftp-server")

TEST(EditStore, ReadsOnlyWholeValidFiles) {
  testsupport::TempDir tmp{"korvane-edit-store"};
  const std::string rec =
      R"({"id":"01890a5d-ac96-774b-bcce-b302099a8058","host":"01890a5d-ac96-774b-bcce-b302099a8059",)"
      R"("peer":"07","remote":"2f61","sha256":"ab","changed_at":5)";
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    std::size_t records;
  };
  const Case cases[] = {
      {"no file", std::nullopt, 0},
      {"an empty list", "[]", 0},
      {"one object instead of a list", rec + "}", 0},
      {"size and time left out", "[" + rec + "}]", 1},
      {"size and time null, spaces around", " [" + rec + R"(,"size":null,"mtime":null}] )", 1},
      {"an unknown key", "[" + rec + R"(,"later":[1]}])", 1},
      {"a key given twice", "[" + rec + R"(,"peer":"08"}])", 0},
      {"no sha256", R"([{"id":"01890a5d-ac96-774b-bcce-b302099a8058","host":"01890a5d-ac96-774b-bcce-b302099a8059","peer":"07","remote":"2f61","changed_at":5}])", 0},
      {"text after the list", "[" + rec + "}]x", 0},
      {"a negative size", "[" + rec + R"(,"size":-1}])", 0},
  };
  for (const auto& c : cases) {
    fs::remove(tmp / "edits.json");
    if (c.text) write_file(tmp / "edits.json", *c.text);
    EXPECT_EQ(edit_store::load(tmp.path()).size(), c.records) << c.what;
  }
  // The positional form, and a round trip through save.
  write_file(tmp / "edits.json",
             R"([["01890a5d-ac96-774b-bcce-b302099a8058","01890a5d-ac96-774b-bcce-b302099a8059","07","2f61",3,null,"ab",9]])");
  auto one = edit_store::load(tmp.path());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size, std::optional<std::uint64_t>(3));
  EXPECT_EQ(one[0].mtime, std::nullopt);
  one[0].file = edit_store::hex_lower("notes.txt");
  ASSERT_TRUE(edit_store::save(tmp.path(), one));
  EXPECT_EQ(edit_store::load(tmp.path()), one);
  EXPECT_EQ(read_all(tmp / "edits.json").find(' '), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((tmp / "edits.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(tmp / "edits.json.tmp"));
  // An empty list removes the file; removing it again is no error.
  ASSERT_TRUE(edit_store::save(tmp.path(), {}));
  EXPECT_FALSE(fs::exists(tmp / "edits.json"));
  EXPECT_TRUE(edit_store::save(tmp.path(), {}));
}

TEST(EditStore, HexAndConflictNames) {
  EXPECT_EQ(edit_store::hex_decode("aB"), std::optional<std::string>("\xab"));
  EXPECT_EQ(edit_store::hex_decode("ab"), edit_store::hex_decode("AB"));
  EXPECT_EQ(edit_store::hex_decode("abc"), std::nullopt);
  EXPECT_EQ(edit_store::hex_decode("zz"), std::nullopt);
  EXPECT_EQ(edit_store::hex_decode(""), std::optional<std::string>(""));
  EXPECT_EQ(edit_store::hex_lower(std::string("\x00\xff/", 3)), "00ff2f");
  // 2026-03-04 05:06:07 UTC, whatever the local zone is.
  EXPECT_EQ(edit_store::conflict_copy_name("notes.txt", 1772600767), "notes.txt.konflikt-20260304-050607");
  EXPECT_EQ(edit_store::conflict_copy_name("a", -5), "a.konflikt-19700101-000000");
}

TEST(EditStore, TheWorkingCopyIsItsNamedRegularFile) {
  testsupport::TempDir tmp{"korvane-edit-copy"};
  SavedEdit e;
  e.id = kHost;
  const auto folder = edit_store::edit_path(tmp.path(), e.id);
  fs::create_directories(folder);
  write_file(folder / ".notes.txt.swp", "swap");
  write_file(tmp / "elsewhere", "secret");
  fs::create_symlink(tmp / "elsewhere", folder / "link.txt");
  write_file(folder / "notes.txt", "text");
  e.file = edit_store::hex_lower("notes.txt");
  EXPECT_EQ(edit_store::working_copy(tmp.path(), e), folder / "notes.txt");
  e.file = edit_store::hex_lower("link.txt");
  EXPECT_EQ(edit_store::working_copy(tmp.path(), e), std::nullopt);
  for (const char* bad : {"", "..", "a/b", "gone.txt"}) {
    e.file = edit_store::hex_lower(bad);
    EXPECT_EQ(edit_store::working_copy(tmp.path(), e), std::nullopt) << bad;
  }
  EXPECT_EQ(edit_store::file_sha256(tmp / "nothing"), std::nullopt);
  write_file(tmp / "empty", "");
  EXPECT_EQ(edit_store::hex_lower(std::string_view(reinterpret_cast<const char*>(edit_store::file_sha256(tmp / "empty")->data()), 32)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(EditStore, PruneKeepsOnlyCopiesWithChangesAndClearsTheRest) {
  testsupport::TempDir tmp{"korvane-edit-prune"};
  const fs::path dir = tmp.path();
  auto sha_of = [](std::string_view text) {
    testsupport::TempDir t{"korvane-edit-sha"};
    write_file(t / "f", text);
    auto d = edit_store::file_sha256(t / "f");
    return edit_store::hex_lower(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
  };
  struct Case {
    const char* id;
    const char* copy;      // the working copy's text; null: none in its folder
    const char* baseline;  // the text the record's digest is of
    bool named;            // the record names its copy (the older form does not)
    bool kept;
  };
  const Case cases[] = {
      {"01890a5d-ac96-774b-bcce-b302099a8001", "changed here", "server text", true, true},
      {"01890a5d-ac96-774b-bcce-b302099a8002", "server text", "server text", true, false},
      {"01890a5d-ac96-774b-bcce-b302099a8003", nullptr, "server text", true, false},
      {"01890a5d-ac96-774b-bcce-b302099a8004", "server text", "server text", false, true},
  };
  std::vector<SavedEdit> records;
  for (const auto& c : cases) {
    SavedEdit e;
    e.id = *RecordId::parse(c.id);
    e.host = kHost;
    e.sha256 = sha_of(c.baseline);
    if (c.named) e.file = edit_store::hex_lower("notes.txt");
    const auto folder = edit_store::edit_path(dir, e.id);
    fs::create_directories(folder);
    if (c.copy) write_file(folder / "notes.txt", c.copy);
    records.push_back(e);
  }
  ASSERT_TRUE(edit_store::save(dir, records));
  // Strays: a folder no record names, a file, and a link out of the tree.
  fs::create_directories(dir / "edit" / "stray" / "inner");
  write_file(dir / "edit" / "stray" / "inner" / "x", "x");
  write_file(dir / "edit" / "loose-file", "y");
  testsupport::TempDir outside{"korvane-edit-outside"};
  write_file(outside / "keep-me", "mine");
  fs::create_directory_symlink(outside.path(), dir / "edit" / "to-outside");

  edit_store::prune(dir);

  std::vector<std::string> left;
  for (const auto& e : edit_store::load(dir)) left.push_back(e.id.to_string());
  std::vector<std::string> want;
  for (const auto& c : cases)
    if (c.kept) want.push_back(c.id);
  EXPECT_EQ(left, want);
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir / "edit")) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, std::set<std::string>(want.begin(), want.end()));
  EXPECT_EQ(read_all(edit_store::edit_path(dir, *RecordId::parse(cases[0].id)) / "notes.txt"), "changed here");
  EXPECT_EQ(read_all(outside / "keep-me"), "mine");  // the link went, not what it pointed to

  // Nothing left to keep: the file goes too; a store without an edit folder is left alone.
  write_file(edit_store::edit_path(dir, *RecordId::parse(cases[0].id)) / "notes.txt", "server text");
  ASSERT_TRUE(edit_store::modify(dir, [](std::vector<SavedEdit>& v) {
    std::erase_if(v, [](const SavedEdit& e) { return e.file.empty(); });
    return true;
  }));
  edit_store::prune(dir);
  EXPECT_FALSE(fs::exists(dir / "edits.json"));
  EXPECT_TRUE(fs::is_empty(dir / "edit"));
  testsupport::TempDir bare{"korvane-edit-bare"};
  edit_store::prune(bare.path());
  EXPECT_TRUE(fs::is_empty(bare.path()));
}

TEST(RemoteEditOpen, RefusesWhatItCannotCopyAndLeavesNothing) {
  REQUIRE_SFTP_SERVER();
  Env env;
  {
    std::ofstream f(env.remote / "exact.bin", std::ios::binary);
    f.seekp(std::streamoff(kMaxEditBytes) - 1);
    f.put('x');
  }
  fs::copy_file(env.remote / "exact.bin", env.remote / "over.bin");
  fs::resize_file(env.remote / "over.bin", kMaxEditBytes + 1);
  fs::create_directories(env.remote / "folder");
  fs::create_directory_symlink(env.remote / "folder", env.remote / "folder-link");
  struct Case {
    const char* name;
    ErrorCode code;
  };
  const Case refused[] = {{"over.bin", ErrorCode::resource_exhausted},
                          {"folder", ErrorCode::invalid_input},
                          {"folder-link", ErrorCode::invalid_input},
                          {"missing", ErrorCode::invalid_input}};
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    for (const auto& c : refused) {
      auto r = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / c.name), Cancel(), env.fast());
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().code, c.code) << c.name;
      }
      EXPECT_EQ(env.folders(), 0u) << c.name;
    }
    EXPECT_TRUE(env.saved().empty());
    Cancel cancelled;
    cancelled.cancel();
    auto none = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "exact.bin"), cancelled,
                              env.fast());
    EXPECT_FALSE(none);
    EXPECT_EQ(env.folders(), 0u);
    auto r = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "exact.bin"), Cancel(), env.fast());
    CO_ASSERT(r);
    EXPECT_EQ(fs::file_size((*r)->copy()), kMaxEditBytes);
    (void)(*r)->stop();
  });
}

// A server that tells no sizes: a download needs the size to know where the
// file ends, so no copy is taken at all (never one past the cap), whatever
// the file's length, and nothing is left behind.
TEST(RemoteEditOpen, WithoutASizeNoCopyIsTakenAndNothingIsLeft) {
  REQUIRE_SFTP_SERVER();
  Env env;
  env.sizeless = true;
  for (auto [name, size] : {std::pair{"small.txt", std::uint64_t(5)}, std::pair{"exact.bin", kMaxEditBytes},
                            std::pair{"over.bin", kMaxEditBytes + 1}}) {
    std::ofstream(env.remote / name).put('x');
    fs::resize_file(env.remote / name, size);
  }
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    // The filter works: the server's answer has no size in it.
    auto client = co_await env.link(io).open_client(Cancel());
    CO_ASSERT(client);
    auto st = co_await (*client)->browser->session->stat((env.remote / "over.bin").string());
    CO_ASSERT(st);
    EXPECT_FALSE(st->size);
    for (const char* name : {"small.txt", "exact.bin", "over.bin"}) {
      auto r = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / name), Cancel(), env.fast());
      EXPECT_FALSE(r) << name;
      if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::transfer_failed) << name;
      }
      EXPECT_EQ(env.folders(), 0u) << name;
    }
    EXPECT_TRUE(env.saved().empty());
  });
}

TEST(RemoteEditOpen, CopiesPrivatelyAndRecordsTheEdit) {
  REQUIRE_SFTP_SERVER();
  Env env;
  write_file(env.remote / "run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((env.remote / "run.sh").c_str(), 0755);
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto a = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "run.sh"), Cancel(), env.fast());
    auto b = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "run.sh"), Cancel(), env.fast());
    CO_ASSERT(a && b);
    EXPECT_NE((*a)->id(), (*b)->id());
    EXPECT_EQ(env.folders(), 2u);
    EXPECT_EQ((*a)->copy().filename(), "run.sh");
    EXPECT_EQ(read_all((*a)->copy()), "#!/bin/sh\necho hi\n");
    struct stat st{};
    ::stat((*a)->copy().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a working copy is never executable";
    ::stat((*a)->folder().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto saved = env.saved();
    CO_ASSERT(saved.size() == 2);
    EXPECT_EQ(saved[0].id, (*a)->id());
    EXPECT_EQ(saved[0].host, kHost);
    EXPECT_EQ(saved[0].peer, edit_store::hex_lower(std::string(32, '\x07')));
    EXPECT_EQ(edit_store::hex_decode(saved[0].remote), (env.remote / "run.sh").string());
    EXPECT_EQ(saved[0].size, std::optional<std::uint64_t>(18));
    EXPECT_EQ(edit_store::hex_decode(saved[0].file), std::optional<std::string>("run.sh"));
    EXPECT_EQ((*a)->current(), EditState::open);
    // Ending one removes exactly its record and folder.
    EXPECT_TRUE((*a)->stop());
    EXPECT_EQ((*a)->current(), EditState::closed);
    EXPECT_EQ(env.saved().size(), 1u);
    EXPECT_EQ(env.saved()[0].id, (*b)->id());
    EXPECT_FALSE(fs::exists((*a)->folder()));
    EXPECT_TRUE((*b)->stop());
    EXPECT_FALSE(fs::exists(env.data / "edits.json"));
  });
}

// The watcher over one edit of remote/notes.txt.
class Watcher : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_SFTP_SERVER();
    write_file(env.remote / "notes.txt", "first\n");
  }
  // Settled means two unchanged polls: a few periods.
  static asio::awaitable<void> settle() { co_await sleep(kPeriod * 6); }
  std::string server() const { return read_all(env.remote / "notes.txt"); }
  // Another writer on the server, with a time the edit cannot have seen.
  void server_writes(std::string_view s) {
    write_file(env.remote / "notes.txt", s);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + ++writes_, 0}};
    ::utimensat(AT_FDCWD, (env.remote / "notes.txt").c_str(), times, 0);
  }
  asio::awaitable<std::shared_ptr<RemoteEdit>> opened(asio::io_context& io) {
    auto r = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "notes.txt"), Cancel(), env.fast());
    co_return r ? *r : nullptr;
  }
  Env env;
  int writes_ = 0;
};

TEST_F(Watcher, WritesBackOnceASettledChangeAndNothingForSameContent) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto e = co_await opened(io);
    CO_ASSERT(e);
    const auto copy = e->copy();
    // Touching the file, and replacing it by rename with the same bytes, upload nothing.
    StateLog quiet(e);
    ::utimensat(AT_FDCWD, copy.c_str(), nullptr, 0);
    co_await settle();
    write_file(copy.string() + ".new", "first\n");
    fs::rename(copy.string() + ".new", copy);
    co_await settle();
    EXPECT_EQ(quiet.changes(), 0u);
    // Written in three steps inside one period: one write-back once it settled.
    StateLog log(e);
    {
      std::ofstream f(copy, std::ios::binary);
      f << "sec";
      f.flush();
      f << "ond";
      f.flush();
      f << "\n";
    }
    CO_ASSERT(co_await until([&] { return server() == "second\n" && e->current() == EditState::open; }));
    co_await settle();
    EXPECT_EQ(log.changes(), 2u) << "uploading, then open: one write-back";
    // The record follows the new baseline.
    auto saved = env.saved();
    CO_ASSERT(saved.size() == 1);
    EXPECT_EQ(saved[0].size, std::optional<std::uint64_t>(7));
    EXPECT_EQ(saved[0].sha256, edit_store::hex_lower(std::string_view(
                                   reinterpret_cast<const char*>(edit_store::file_sha256(copy)->data()), 32)));
    EXPECT_TRUE(e->stop());
  });
}

// Each SFTP client is a channel opened on the session: the copy and its
// snapshot share one, and so do a write-back's check, upload and look after.
TEST_F(Watcher, AnOpeningAndEachWriteBackTakeOneClient) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto e = co_await opened(io);
    CO_ASSERT(e);
    EXPECT_EQ(*env.clients, 1);
    for (const char* text : {"second\n", "third, longer\n"}) {
      const int before = *env.clients;
      write_file(e->copy(), text);
      CO_ASSERT(co_await until([&] { return server() == text && e->current() == EditState::open; }));
      co_await settle();
      EXPECT_EQ(*env.clients - before, 1) << text;
    }
    EXPECT_TRUE(e->stop());
  });
}

TEST_F(Watcher, AServerChangeHoldsAConflictUntilAnswered) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto e = co_await opened(io);
    CO_ASSERT(e);
    // Answers outside a conflict are dropped.
    e->send(EditCommand::discard);
    co_await settle();
    EXPECT_EQ(e->current(), EditState::open);

    // discard: the server's file comes down again.
    server_writes("theirs 1\n");
    write_file(e->copy(), "mine 1\n");
    CO_ASSERT(co_await until([&] { return e->current() == EditState::conflict; }));
    EXPECT_EQ(server(), "theirs 1\n");
    write_file(e->copy(), "mine 1b\n");  // saves in conflict are not uploaded
    co_await settle();
    EXPECT_EQ(server(), "theirs 1\n");
    EXPECT_EQ(e->stop().error().code, ErrorCode::invalid_input) << "a conflict cannot be ended";
    e->send(EditCommand::discard);
    CO_ASSERT(co_await until([&] { return e->current() == EditState::open; }));
    EXPECT_EQ(read_all(e->copy()), "theirs 1\n");

    // overwrite: the copy goes over the server's file.
    server_writes("theirs 2\n");
    write_file(e->copy(), "mine 2\n");
    CO_ASSERT(co_await until([&] { return e->current() == EditState::conflict; }));
    e->send(EditCommand::overwrite);
    CO_ASSERT(co_await until([&] { return e->current() == EditState::open && server() == "mine 2\n"; }));

    // upload_copy: the copy goes beside it, the server's file comes down.
    server_writes("theirs 3\n");
    write_file(e->copy(), "mine 3\n");
    CO_ASSERT(co_await until([&] { return e->current() == EditState::conflict; }));
    e->send(EditCommand::upload_copy);
    CO_ASSERT(co_await until([&] { return e->current() == EditState::open; }));
    EXPECT_EQ(read_all(e->copy()), "theirs 3\n");
    std::vector<std::string> copies;
    for (const auto& d : fs::directory_iterator(env.remote))
      if (d.path().filename().string().starts_with("notes.txt.konflikt-")) copies.push_back(read_all(d.path()));
    EXPECT_EQ(copies, std::vector<std::string>{"mine 3\n"});
    EXPECT_EQ(server(), "theirs 3\n");
    EXPECT_TRUE(e->stop());
  });
}

TEST_F(Watcher, AServerFileGoneIsAConflictAndAnUnreachableServerPending) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto e = co_await opened(io);
    CO_ASSERT(e);
    fs::remove(env.remote / "notes.txt");
    write_file(e->copy(), "mine\n");
    CO_ASSERT(co_await until([&] { return e->current() == EditState::conflict; }));
    e->send(EditCommand::overwrite);
    CO_ASSERT(co_await until([&] { return e->current() == EditState::open && server() == "mine\n"; }));
    // The server cannot be reached: the change waits and is tried again.
    *env.reachable = false;
    write_file(e->copy(), "later\n");
    EXPECT_TRUE(co_await until([&] { return e->current() == EditState::pending; }));
    EXPECT_EQ(e->stop().error().code, ErrorCode::invalid_input) << "unsent changes cannot be ended";
    co_await settle();
    EXPECT_EQ(server(), "mine\n");
    *env.reachable = true;
    CO_ASSERT(co_await until([&] { return e->current() == EditState::open && server() == "later\n"; }));
    EXPECT_TRUE(e->stop());
  });
}

TEST_F(Watcher, ReleasedOrSessionGoneEndsTheWatcherAndKeepsTheRecord) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto e = co_await opened(io);
    CO_ASSERT(e);
    const auto copy = e->copy();
    *env.alive = false;
    write_file(copy, "while away\n");
    co_await settle();
    EXPECT_EQ(server(), "first\n");
    e.reset();
    co_await settle();
    EXPECT_EQ(env.saved().size(), 1u);
    EXPECT_TRUE(fs::exists(copy));
  });
}

// A running edit retires by itself once it stayed equal to the server for a
// week since its last change; one whose copy differs from the server stays.
TEST(RemoteEditWatch, AnUnchangedEditRetiresAfterAWeekWhileRunning) {
  REQUIRE_SFTP_SERVER();
  Env env;
  write_file(env.remote / "clean.txt", "clean\n");
  write_file(env.remote / "held.txt", "held\n");
  std::atomic<std::int64_t> clock = 5'000'000;
  EditOptions opts{kPeriod, [&] { return clock.load(); }};
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto clean = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "clean.txt"), Cancel(), opts);
    auto held = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / "held.txt"), Cancel(), opts);
    CO_ASSERT(clean && held);
    // The server is out of reach: the change to `held` stays here, pending.
    *env.reachable = false;
    write_file((*held)->copy(), "held, changed\n");
    CO_ASSERT(co_await until([&] { return (*held)->current() == EditState::pending; }));
    // A moment short of the week: nothing retires.
    clock += kRetireAfterMs - 1;
    co_await sleep(kPeriod * 4);
    EXPECT_EQ((*clean)->current(), EditState::open);
    EXPECT_EQ(env.saved().size(), 2u);
    clock += kRetireAfterMs;
    // Closed, then its working folder goes (the close removes it once the state is out).
    CO_ASSERT(co_await until([&] { return (*clean)->current() == EditState::closed; }));
    EXPECT_TRUE(co_await until([&] { return !fs::exists((*clean)->folder()); })) << "its working folder goes";
    co_await sleep(kPeriod * 4);
    std::vector<RecordId> left;
    for (const auto& s : env.saved()) left.push_back(s.id);
    EXPECT_EQ(left, std::vector<RecordId>{(*held)->id()}) << "the changed edit is never retired";
    EXPECT_EQ((*held)->current(), EditState::pending);
    EXPECT_TRUE(fs::exists((*held)->copy()));
  });
}

TEST(RemoteEditResume, TakesUpTheRecordsOfThisServerOnly) {
  REQUIRE_SFTP_SERVER();
  Env env;
  write_file(env.remote / "a.txt", "a\n");
  write_file(env.remote / "b.txt", "b\n");
  write_file(env.remote / "c.txt", "c\n");
  write_file(env.remote / "d.txt", "d\n");
  std::int64_t clock = 1'000'000;
  EditOptions opts{kPeriod, [&] { return clock; }};
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    std::vector<std::shared_ptr<RemoteEdit>> first;
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (const auto& n : names) {
      auto r = co_await open(io.get_executor(), env.link(io), env.data, rp(env.remote / n), Cancel(), opts);
      CO_ASSERT(r);
      first.push_back(*r);
    }
    // The program ends: the edits are released, their records stay.
    std::vector<RecordId> ids;
    for (auto& e : first) ids.push_back(e->id());
    std::vector<fs::path> copies;
    for (auto& e : first) copies.push_back(e->copy());
    first.clear();
    write_file(copies[1], "b changed\n");  // b: changed while not running
    fs::remove_all(copies[2].parent_path());  // c: its folder deleted by hand
    co_await sleep(kPeriod * 3);

    // Another server behind the same host takes up nothing.
    auto other = co_await resume(io.get_executor(), env.link(io, 9), env.data, std::vector<RecordId>(), opts);
    EXPECT_TRUE(other.empty());
    // d is already open: left out.
    std::vector<RecordId> already(1, ids[3]);
    auto back = co_await resume(io.get_executor(), env.link(io), env.data, already, opts);
    CO_ASSERT(back.size() == 2);
    EXPECT_EQ(back[0]->id(), ids[0]);
    EXPECT_EQ(back[0]->current(), EditState::open);
    EXPECT_EQ(back[1]->id(), ids[1]);
    EXPECT_EQ(back[1]->copy(), copies[1]);
    EXPECT_EQ(back[1]->current(), EditState::pending);
    EXPECT_EQ(env.saved().size(), 4u) << "the record without its folder stays";
    // The changed one goes up as soon as it settles.
    CO_ASSERT(co_await until([&] { return read_all(env.remote / "b.txt") == "b changed\n"; }));
    back.clear();
    co_await sleep(kPeriod * 3);
    write_file(copies[1], "b again\n");

    // A week later the clean ones retire instead of coming back; b changed later than that.
    clock += kRetireAfterMs;
    auto week = co_await resume(io.get_executor(), env.link(io), env.data, std::vector<RecordId>(), opts);
    std::vector<RecordId> left;
    for (const auto& s : env.saved()) left.push_back(s.id);
    EXPECT_EQ(left, (std::vector<RecordId>{ids[1], ids[2]}));
    EXPECT_FALSE(fs::exists(copies[0].parent_path()));
    CO_ASSERT(week.size() == 1);
    EXPECT_EQ(week[0]->id(), ids[1]);
  });
}

}  // namespace
}  // namespace korvane::core::session::edit
