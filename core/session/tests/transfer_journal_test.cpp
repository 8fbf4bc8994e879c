// The transfer journal: records as lines (a golden table), what the reader
// refuses, replay of a torn tail, the line limit and one byte more, the record
// checks, a failing write or data flush, and the scan at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "core/session/files/transfer_call.h"
#include "core/session/transfer_journal/journal.h"
#include "core/session/transfer_journal/scan.h"
#include "sftp/browser/remote_path.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::transfer_journal {
namespace {

// Covers the journal on two levels: to_json, parse_line, check_record and match_job work on values
// in memory, while the fixture tests run a real file under a temporary folder. Those go through
// create, record, close and then load or scan. Closing means moving the journal into a local that
// dies at once, and it has to come before a load, because an open journal holds a lock that makes
// load fail and a scan pass it over. Failing writes and flushes come from hooks shared by the
// whole process, so a test that sets one must put it back to null for the tests after it.
const RecordId kJob = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8057");
const RecordId kHost = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8058");
const RecordId kItem = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8059");

// Binary mode keeps the bytes as they are on disk, so line feeds can be counted and sizes
// compared. A file that can't be opened reads as an empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JournalLines, GoldenTable) {
  // The two definitions show the two ways of being absent: size and mtime are written as null,
  // while upload_target, peer_binding and partial_identity are left out of the line altogether.
  // The empty temporary still appears, as [].
  Definition bare;
  bare.item = kItem;
  bare.remote = bytes_of("/tmp");
  bare.local = bytes_of("/l");
  bare.temporary = {};
  bare.choice = ConflictChoice::keep_both;
  Definition full = bare;
  // Paths and targets are arrays of byte values, so a byte that is no valid text, here 255,
  // survives the round trip.
  full.upload_target = Bytes{255};
  full.peer_binding = PeerBinding{};
  full.partial_identity = PartialIdentity{7, 8, std::nullopt};
  full.size = 10;
  // A negative mtime is legal and must come back with its sign; an offset of -1 is refused in the
  // next test.
  full.mtime = -1000;
  const std::string id = "\"01890a5d-ac96-774b-bcce-b302099a8059\"";
  // The text of an all-zero binding: the first round adds "0", the other 31 add ",0", which gives
  // 32 values without a leading or trailing comma.
  std::string zeros;
  for (int i = 0; i < 32; ++i) zeros += i ? ",0" : "0";
  struct Case {
    Record r;
    std::string line;
  };
  // Whole strings are compared, so key order and spacing are part of what is fixed here. Changing
  // either in the writer fails this table even though the reader would still accept the line.
  const std::vector<Case> cases{
      {Header{1, kJob, kHost, TransferDirection::download},
       R"({"record":"header","version":1,"job":"01890a5d-ac96-774b-bcce-b302099a8057","host":"01890a5d-ac96-774b-bcce-b302099a8058","direction":"download"})"},
      {bare, R"({"record":"definition","item":)" + id +
                 R"(,"remote":[47,116,109,112],"local":[47,108],"temporary":[],"size":null,"mtime":null,"choice":"keep_both"})"},
      {full, R"({"record":"definition","item":)" + id +
                 R"(,"remote":[47,116,109,112],"local":[47,108],"temporary":[],"upload_target":[255],"peer_binding":[)" +
                 zeros + R"(],"partial_identity":{"volume":7,"file":8,"created_ns":null},"size":10,"mtime":-1000,"choice":"keep_both"})"},
      {ReplacePartial{kItem, PartialIdentity{1, 2, 3}, 5},
       R"({"record":"replace_partial","item":)" + id + R"(,"identity":{"volume":1,"file":2,"created_ns":3},"ts":5})"},
      {Source{kItem, 100, std::nullopt, 40, 9}, R"({"record":"source","item":)" + id + R"(,"size":100,"mtime":null,"offset":40,"ts":9})"},
      {Progress{kItem, 40, JobState::waiting_for_connection, 9},
       R"({"record":"progress","item":)" + id + R"(,"offset":40,"state":"waiting_for_connection","ts":9})"},
  };
  // Both directions are checked: the writer must give exactly this text, without a line feed, and
  // the reader must turn the text plus a line feed back into an equal record.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.r), c.line);
    auto back = parse_line(c.line + "\n");
    ASSERT_TRUE(back) << c.line;
    EXPECT_EQ(*back, c.r);
  }
  // The reader takes the keys in any order and white space between tokens.
  auto moved = parse_line(R"( { "item" : )" + id + R"(, "offset":1, "state":"paused", "ts":2, "record":"progress" } )");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::get<Progress>(*moved).state, JobState::paused);
  // A source without an mtime key reads like one with null. Leaving out size is different: the
  // next test expects that to be refused.
  auto no_mtime = parse_line(R"({"record":"source","item":)" + id + R"(,"size":1,"offset":0,"ts":0})");
  ASSERT_TRUE(no_mtime);
  EXPECT_FALSE(std::get<Source>(*no_mtime).mtime);
}

TEST(JournalLines, Refused) {
  const std::string id = "\"01890a5d-ac96-774b-bcce-b302099a8059\"";
  // Left without its closing brace so that an entry below can add a further key, or close it and
  // put text after the end.
  const std::string progress = R"({"record":"progress","item":)" + id + R"(,"offset":1,"state":"running","ts":2)";
  // Among the entries are an unknown key, a key given twice, a source without size, a byte value
  // of 256, a choice in the wrong letter case, a binding of 2 bytes instead of 32, an id in
  // capitals and one whose version digit is 4 instead of 7. Numbers must be plain integers: 1.0
  // and 1e3 are refused although their values are whole. The reader refuses such a line outright
  // and doesn't repair or ignore the odd part.
  const std::vector<std::string> refused{
      progress + R"(,"extra":1})",
      R"({"record":"progress","item":)" + id + R"(,"offset":1,"offset":2,"state":"running","ts":2})",
      R"({"record":"source","item":)" + id + R"(,"mtime":1,"offset":0,"ts":0})",
      R"({"record":"header","version":256,"job":"01890a5d-ac96-774b-bcce-b302099a8057","host":"01890a5d-ac96-774b-bcce-b302099a8058","direction":"upload"})",
      R"({"record":"definition","item":)" + id + R"(,"remote":[256],"local":[],"temporary":[],"choice":"ask"})",
      R"({"record":"definition","item":)" + id + R"(,"remote":[],"local":[],"temporary":[],"choice":"Keep_Both"})",
      R"({"record":"definition","item":)" + id + R"(,"remote":[],"local":[],"temporary":[],"peer_binding":[1,2],"choice":"ask"})",
      R"({"record":"progress","item":"01890A5D-AC96-774B-BCCE-B302099A8059","offset":1,"state":"running","ts":2})",
      R"({"record":"progress","item":"01890a5d-ac96-474b-bcce-b302099a8059","offset":1,"state":"running","ts":2})",
      R"({"record":"progress","item":)" + id + R"(,"offset":-1,"state":"running","ts":2})",
      R"({"record":"progress","item":)" + id + R"(,"offset":1.0,"state":"running","ts":2})",
      R"({"record":"source","item":)" + id + R"(,"size":1e3,"offset":0,"ts":0})",
      R"({"record":"nothing"})",
      R"({"item":1})",
      progress + "} x",
      "[1]",
  };
  for (const auto& line : refused) EXPECT_FALSE(parse_line(line)) << line;
  auto v2 = parse_line(R"({"record":"header","version":2,"job":"01890a5d-ac96-774b-bcce-b302099a8057","host":"01890a5d-ac96-774b-bcce-b302099a8058","direction":"upload"})");
  EXPECT_TRUE(v2) << "a later version is a header; the journal refuses it";
}

// gtest builds a new fixture for each test, so the journals a scan or load finds under base() are
// those the running test made itself.
class JournalFile : public ::testing::Test {
protected:
  testsupport::TempDir dir{"korvane-journal"};
  std::filesystem::path base() const { return dir.path(); }

  // A definition that a download journal accepts as it stands, so a test can spoil one field and
  // know what the refusal is for. The temporary is computed from the same local path, because the
  // record check refuses a partial file anywhere else; passing another local keeps the two in
  // step. No size is set, so an item has none until a source record or the test gives it one.
  Definition download_item(const RecordId& item, const std::string& local = "/home/u/a.txt") {
    Definition d;
    d.item = item;
    d.remote = bytes_of("/srv/a.txt");
    d.local = bytes_of(local);
    d.temporary = bytes_of(partial_path_of(local));
    d.partial_identity = PartialIdentity{1, 2, std::nullopt};
    d.peer_binding = PeerBinding{};
    d.choice = ConflictChoice::ask;
    return d;
  }
};

TEST_F(JournalFile, AppendReplayAndTornTail) {
  auto j = Journal::create(base(), kHost, TransferDirection::download);
  ASSERT_TRUE(j);
  // Taken while the journal is open: the move below empties j, and load finds the file by this id.
  const RecordId job = j->job();
  ASSERT_TRUE(j->record(download_item(kItem)));
  ASSERT_TRUE(j->record(Source{kItem, 100, 5000, 0, 1}));
  ASSERT_TRUE(j->record(Progress{kItem, 40, JobState::running, 2}));
  EXPECT_EQ(Journal::load(base(), job).error().key, "core.already_exists") << "locked while open";
  const auto path = j->path();
  { auto closed = std::move(*j); }
  // A torn last line is cut; the next record follows the last complete one.
  { std::ofstream(path, std::ios::app) << R"({"record":"progress","item":)"; }
  auto again = Journal::load(base(), job);
  ASSERT_TRUE(again);
  // The state comes from the replayed records: the last complete progress said running at 40, and
  // load keeps the offset but turns the state into waiting, since no transfer is running after a
  // restart.
  auto e = again->index().find(kItem);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, JobState::waiting_for_connection) << "a running item comes back waiting for its connection";
  EXPECT_EQ(e->offset, 40u);
  ASSERT_TRUE(again->set_state(kItem, JobState::paused));
  { auto closed = std::move(*again); }
  const std::string text = read_all(path);
  EXPECT_EQ(text.back(), '\n');
  // Header, definition, source, the progress at 40 and the one from set_state make 5. The torn
  // text left no line behind, and load wrote none for the state it changed in memory.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  auto third = Journal::load(base(), job);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->index().find(kItem)->state, JobState::paused) << "paused comes back as it is";
  EXPECT_EQ(Journal::load(base(), RecordId::make()).error().key, "core.local_io") << "no such journal";
}

TEST_F(JournalFile, RecordChecks) {
  auto j = Journal::create(base(), kHost, TransferDirection::download);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->record(download_item(kItem)));
  // The size of 99 is what later offsets are measured against: 100 is past it, done at 98 is short
  // of it, and done at 99 is accepted further down.
  ASSERT_TRUE(j->record(Source{kItem, 99, std::nullopt, 0, 1}));
  const std::string before = read_all(j->path());
  const std::uint64_t lines = std::count(before.begin(), before.end(), '\n');
  struct Case {
    const char* what;
    Record r;
  };
  // The spoiled definitions get fresh ids; with kItem they would be refused as a second definition
  // whatever their paths held.
  Definition relative = download_item(RecordId::make());
  relative.remote = bytes_of("srv/a");
  Definition dotdot = download_item(RecordId::make(), "/home/../etc/x");
  Definition wrong_temp = download_item(RecordId::make());
  wrong_temp.temporary = bytes_of("/home/u/other");
  Definition upload_target = download_item(RecordId::make());
  upload_target.upload_target = bytes_of("/srv/x");
  Definition too_long = download_item(RecordId::make());
  // One slash and 4096 letters make 4097 bytes.
  too_long.remote = bytes_of("/" + std::string(4096, 'r'));
  const std::vector<Case> refused{
      {"a header", Header{1, kJob, kHost, TransferDirection::download}},
      {"a second definition", download_item(kItem)},
      {"a relative remote path", relative},
      {"a 4097-byte remote path", too_long},
      {"a .. component", dotdot},
      {"a partial file elsewhere", wrong_temp},
      {"an upload target in a download journal", upload_target},
      {"past the size", Progress{kItem, 100, JobState::running, 1}},
      {"done short of the size", Progress{kItem, 98, JobState::done, 1}},
      {"an offset past the size", Source{kItem, 10, std::nullopt, 11, 1}},
      {"an unknown item", Progress{RecordId::make(), 0, JobState::running, 1}},
  };
  // A refusal must come before anything reaches the file or the index, which is why the line count
  // is compared afterwards.
  for (const auto& c : refused) EXPECT_EQ(j->record(c.r).error().key, "core.invalid_input") << c.what;
  const auto text = read_all(j->path());
  EXPECT_EQ(std::uint64_t(std::count(text.begin(), text.end(), '\n')), lines) << "nothing was written";
  // Refused input leaves the journal usable, unlike a failed write or flush, after which it takes
  // no more records.
  EXPECT_TRUE(j->record(Progress{kItem, 99, JobState::done, 1}));
  EXPECT_EQ(j->index().find(kItem)->state, JobState::done);
  // A long name's partial file is the cut one, and the check knows it.
  const std::string long_local = "/home/u/" + std::string(250, 'n');
  EXPECT_TRUE(j->record(download_item(RecordId::make(), long_local)));

  // The count is set by hand while the items stay empty, so the limit can be tested without
  // writing 200000 definitions. It also shows that the check goes by count and not by the number
  // of entries in the map.
  JournalIndex full;
  full.direction = TransferDirection::download;
  full.count = kMaxJournalItems - 1;
  EXPECT_TRUE(check_record(full, download_item(RecordId::make()))) << "the 200000th definition";
  full.count = kMaxJournalItems;
  EXPECT_FALSE(check_record(full, download_item(RecordId::make()))) << "one more";

  auto up = Journal::create(base(), kHost, TransferDirection::upload);
  ASSERT_TRUE(up);
  Definition u;
  u.item = kItem;
  u.remote = bytes_of("/srv/x");
  u.local = bytes_of("/home/u/x");
  u.upload_target = bytes_of("/srv/x");
  // An upload's temporary is a remote path beside the target and is derived from the item's id as
  // well; a download's is a local path derived from the local name alone. The definition must
  // carry the same id that went into the name.
  u.temporary = bytes_of(sftp::browser::RemotePath::temp_sibling(*sftp::browser::RemotePath::parse("/srv/x"), kItem.bytes())->text());
  EXPECT_TRUE(up->record(u));
  EXPECT_FALSE(up->record(ReplacePartial{kItem, PartialIdentity{}, 1})) << "an upload has no partial file";
}

// A definition whose JSON text is exactly `n` bytes: path bytes "a" add three
// bytes each ("97,"), "d" four ("100,").
Definition sized(std::size_t n) {
  Definition d;
  d.item = RecordId::make();
  d.remote = bytes_of("/r");
  d.local = bytes_of("/l");
  d.temporary = bytes_of("/t");
  // The local path already holds two bytes, so each byte added to it brings one comma along. The
  // length n must not be below that of the bare definition, or the subtraction wraps around.
  const std::size_t add = n - to_json(d).size();
  // Four leaves remainder 1 when divided by 3, so add % 3 four-byte values leave a rest that
  // three-byte values fill exactly. For add = 11: 11 % 3 = 2 fours take 8 bytes, and (11 - 8) / 3
  // = 1 three takes the last 3. An add of 1, 2 or 5 can't be split this way and would wrap; the
  // sizes used here are far larger.
  const std::size_t fours = add % 3, threes = (add - 4 * fours) / 3;
  // The filling goes into the local path, which an upload journal accepts at this length, so the
  // line limit alone decides between the two definitions below.
  d.local.insert(d.local.end(), fours, 'd');
  d.local.insert(d.local.end(), threes, 'a');
  return d;
}

TEST_F(JournalFile, LineLimit) {
  auto j = Journal::create(base(), kHost, TransferDirection::upload);
  ASSERT_TRUE(j);
  Definition fits = sized(kMaxJournalLine - 1);
  ASSERT_EQ(to_json(fits).size() + 1, kMaxJournalLine);
  EXPECT_TRUE(j->record(fits)) << "exactly 1 MiB with its line feed";
  // The text alone already fills the limit, so its line feed is the one byte too many.
  Definition over = sized(kMaxJournalLine);
  ASSERT_EQ(to_json(over).size(), kMaxJournalLine);
  EXPECT_EQ(j->record(over).error().key, "core.invalid_input");
  EXPECT_TRUE(j->record(Progress{fits.item, 0, JobState::paused, 1})) << "the journal stays usable";
  const auto path = j->path();
  const RecordId job = j->job();
  { auto closed = std::move(*j); }
  EXPECT_TRUE(Journal::load(base(), job)) << "a 1 MiB line loads";
  // The same record one byte over the limit, on disk, fails the replay.
  std::ofstream(path, std::ios::app) << to_json(over) << "\n";
  // This line ends in a line feed, so it doesn't count as a torn tail to be cut: the whole load
  // fails.
  EXPECT_EQ(Journal::load(base(), job).error().key, "core.invalid_input");
}

TEST_F(JournalFile, AFailedWriteOrFlushStopsTheJournal) {
  struct Case {
    const char* what;
    // A null hook leaves the real call in place, so each case breaks either the write or the flush
    // and not both.
    faults::Write write;
    faults::Sync sync;
    JobState after_replay;  // a line written but not flushed is still there
  };
  // The expected states follow from what is on disk. After a failed write only the definition is
  // complete and the item stays queued; after a failed flush the source line is there too, and
  // replaying it moves the item on to waiting.
  const std::vector<Case> cases{
      {"write", [](int, const void*, unsigned long) -> long { errno = ENOSPC; return -1; }, nullptr, JobState::queued},
      {"short write then error",
       [](int fd, const void* p, unsigned long n) -> long {
         // The first call writes half the line and reports that, so the journal has to call again
         // for the rest and then meets the error. This leaves half a line in the file. The counter
         // is static because the lambda captures nothing.
         static int calls = 0;
         if (calls++ % 2 == 0) return long(::write(fd, p, n / 2));
         errno = EIO;
         return -1;
       },
       nullptr, JobState::queued},
      {"data flush", nullptr, [](int) { errno = EIO; return -1; }, JobState::waiting_for_connection},
  };
  for (const auto& c : cases) {
    auto j = Journal::create(base(), kHost, TransferDirection::download);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->record(download_item(kItem)));
    // Set after the definition is stored, so the fault hits the source record and replay still
    // finds the item.
    faults::set_write(c.write);
    faults::set_sync(c.sync);
    EXPECT_EQ(j->record(Source{kItem, 10, std::nullopt, 0, 1}).error().key, "core.local_io") << c.what;
    EXPECT_EQ(j->index().find(kItem)->state, JobState::queued) << c.what << ": the index did not move";
    // Both hooks are cleared before the next record, so its refusal can come only from the journal
    // remembering the failure.
    faults::set_write(nullptr);
    faults::set_sync(nullptr);
    EXPECT_EQ(j->record(Progress{kItem, 0, JobState::paused, 1}).error().key, "core.local_io")
        << c.what << ": refused even after the disk recovered";
    const RecordId job = j->job();
    { auto closed = std::move(*j); }
    // Loading starts afresh from the file: the failure belonged to the closed journal, not to what
    // it had stored.
    auto back = Journal::load(base(), job);
    ASSERT_TRUE(back) << c.what << ": a partly written line is cut on replay";
    EXPECT_EQ(back->index().find(kItem)->state, c.after_replay) << c.what;
  }
}

// A group of records is flushed once; a failed flush of the group fails the
// journal like a failed flush of one line.
TEST_F(JournalFile, AGroupOfRecordsIsFlushedOnce) {
  // Static, because the hook captures nothing and still has to share these with the test body.
  static int syncs = 0;
  static bool broken = false;
  faults::set_sync([](int fd) {
    ++syncs;
    if (broken) {
      errno = EIO;
      return -1;
    }
    return ::fdatasync(fd);
  });
  for (bool fail_flush : {false, true}) {
    auto j = Journal::create(base(), kHost, TransferDirection::download);
    ASSERT_TRUE(j);
    // Reset after create, so the count covers the group alone.
    syncs = 0;
    broken = false;
    j->defer_sync();
    ASSERT_TRUE(j->record(download_item(kItem)));
    ASSERT_TRUE(j->record(Source{kItem, 100, 5000, 0, 1}));
    ASSERT_TRUE(j->record(Progress{kItem, 40, JobState::running, 2}));
    EXPECT_EQ(syncs, 0) << "nothing flushed inside the group";
    broken = fail_flush;
    auto synced = j->sync_deferred();
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(synced.has_value(), !fail_flush);
    // The flush works again from here, so a refusal of the next record comes from the journal and
    // not from the hook.
    broken = false;
    // After the group each record is flushed again; after a failed group nothing is written.
    auto next = j->record(Progress{kItem, 50, JobState::running, 3});
    EXPECT_EQ(next.has_value(), !fail_flush);
    // One flush for the group and one for the record after it make 2. After a failed group the
    // record is refused before a flush is tried, so the count stays at 1.
    EXPECT_EQ(syncs, fail_flush ? 1 : 2);
  }
  faults::set_sync(nullptr);
}

// A fresh upload item costs one flush, and it comes after the header, the
// definition and the source are all written: what a restart reads once the
// call returned holds the three. A failed flush there fails the item.
TEST_F(JournalFile, AFreshUploadItemIsFlushedOnceWithItsHeader) {
  static std::vector<std::int64_t> flushed_at;  // the file's size at each flush
  static bool broken = false;
  faults::set_sync([](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    // The size at the moment of the flush tells how much had been written before it. A count of
    // flushes alone could not show that the header and both records came first.
    flushed_at.push_back(st.st_size);
    if (broken) {
      errno = EIO;
      return -1;
    }
    return ::fdatasync(fd);
  });
  const Bytes target = bytes_of("/srv/up/a.bin");
  for (bool fail_flush : {false, true}) {
    flushed_at.clear();
    // Set before create, which is possible because create itself flushes nothing.
    broken = fail_flush;
    auto j = Journal::create(base(), kHost, TransferDirection::upload);
    ASSERT_TRUE(j);
    EXPECT_TRUE(flushed_at.empty()) << "the header waits for the first record";
    auto r = j->register_upload(kItem, target, bytes_of("/home/u/a.bin"), std::nullopt, target, PeerBinding{},
                                ConflictChoice::ask, 4096, 1000);
    ASSERT_EQ(flushed_at.size(), 1u);
    // The size at the flush equals the final size, so nothing was written after it; together with
    // the source line found below, that puts all three lines before the flush.
    EXPECT_EQ(flushed_at[0], std::int64_t(std::filesystem::file_size(j->path())));
    EXPECT_EQ(read_all(j->path()).find("\"record\":\"source\"") != std::string::npos, true);
    if (fail_flush) {
      EXPECT_FALSE(r);
      EXPECT_TRUE(j->failed());
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_TRUE(j->record(Progress{kItem, 4096, JobState::finalizing, 2}));
    EXPECT_EQ(flushed_at.size(), 2u) << "each later record is flushed on its own";
    const RecordId job = j->job();
    { auto closed = std::move(*j); }
    auto back = Journal::load(base(), job);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->index().find(kItem));
    // Finalizing is treated like running: after a restart the item waits for its connection.
    EXPECT_EQ(back->index().find(kItem)->state, JobState::waiting_for_connection);
  }
  faults::set_sync(nullptr);
}

// A record written unflushed costs no flush, also not inside a group of its
// own; the next flushed record carries it. A commit stays known across a
// restart (the item waits), and is forgotten once the item is written again.
TEST_F(JournalFile, AnUnflushedRecordGoesWithTheNextFlush) {
  static int syncs = 0;
  faults::set_sync([](int fd) {
    ++syncs;
    return ::fdatasync(fd);
  });
  const Bytes target = bytes_of("/srv/up/a.bin");
  const RecordId other = RecordId::make();
  auto j = Journal::create(base(), kHost, TransferDirection::upload);
  ASSERT_TRUE(j);
  for (const auto& item : {kItem, other})
    ASSERT_TRUE(j->register_upload(item, target, bytes_of("/home/u/a.bin"), std::nullopt, target, PeerBinding{},
                                   ConflictChoice::ask, 4096, 1000));
  // The finalizing record is what sets the finalized flag. It is flushed, so it outlasts the
  // unflushed done record that follows.
  ASSERT_TRUE(j->record(Progress{kItem, 4096, JobState::finalizing, 2}));
  EXPECT_TRUE(j->index().find(kItem)->finalized);
  syncs = 0;
  ASSERT_TRUE(j->record_unflushed(Progress{kItem, 4096, JobState::done, 3}));
  // A group holding nothing but an unflushed record owes no flush, so closing it must not cause
  // one.
  j->defer_sync();
  ASSERT_TRUE(j->record_unflushed(Progress{other, 0, JobState::skipped, 3}));
  ASSERT_TRUE(j->sync_deferred());
  EXPECT_EQ(syncs, 0) << "nothing owed a flush";
  EXPECT_EQ(j->index().find(kItem)->state, JobState::done);
  const RecordId job = j->job();
  { auto closed = std::move(*j); }
  faults::set_sync(nullptr);

  auto back = Journal::load(base(), job);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->index().find(kItem)->state, JobState::done) << "written, only not flushed";
  // The same journal as a crash may leave it: the done line lost.
  std::string text = read_all(back->path());
  { auto closed = std::move(*back); }
  // The quotes keep the search to the state value. The last match is the line written by
  // record_unflushed.
  const auto cut = text.rfind("\"done\"");
  ASSERT_NE(cut, std::string::npos);
  // Cuts from just after the line feed before the done line to the end of the text. The skipped
  // record of the other item comes later in the file and goes too, as it was never flushed either;
  // the finalizing line becomes the last.
  text.erase(text.rfind('\n', cut) + 1);
  std::ofstream(base() / "transfers" / (job.to_string() + ".jsonl"), std::ios::trunc | std::ios::binary) << text;
  auto crashed = Journal::load(base(), job);
  ASSERT_TRUE(crashed);
  const auto* e = crashed->index().find(kItem);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, JobState::waiting_for_connection);
  EXPECT_TRUE(e->finalized) << "the commit is what a resume looks for";
  // Running from offset 0 means the file is being written anew, so the earlier commit no longer
  // says anything about it.
  ASSERT_TRUE(crashed->record(Progress{kItem, 0, JobState::running, 4}));
  EXPECT_FALSE(crashed->index().find(kItem)->finalized);
}

// A journal cut short before its first record (an empty file) holds nothing
// to offer: the scan counts it as unreadable and leaves it, as it leaves the
// one a running job holds.
TEST_F(JournalFile, ScanLeavesAnEmptyJournal) {
  auto held = Journal::create(base(), kHost, TransferDirection::upload);
  ASSERT_TRUE(held);
  // The name is a valid record id, so the scan takes the file for a journal and has to judge its
  // content; a file with another kind of name is passed over without being counted.
  const auto empty = base() / "transfers" / (RecordId::make().to_string() + ".jsonl");
  { UniqueFd fd(::open(empty.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
  auto s = scan_journals(base());
  EXPECT_TRUE(s.jobs.empty());
  EXPECT_EQ(s.unreadable, 1u) << "the empty one; the held one is locked: a running job";
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_TRUE(std::filesystem::exists(held->path()));
}

TEST_F(JournalFile, ScanAtStart) {
  EXPECT_EQ(scan_journals(base()).unreadable, 0u) << "no folder yet";
  auto finished = Journal::create(base(), kHost, TransferDirection::download);
  ASSERT_TRUE(finished->record(download_item(kItem)));
  // Skipped counts as finished, and with its one item finished the whole job has nothing to offer.
  ASSERT_TRUE(finished->record(Progress{kItem, 0, JobState::skipped, 1}));
  auto mixed = Journal::create(base(), kHost, TransferDirection::download);
  const RecordId a = RecordId::make(), b = RecordId::make();
  const RecordId c = RecordId::make();
  ASSERT_TRUE(mixed->record(download_item(a)));
  // The size has to be in the definition, because b gets no source record and its 50 bytes should
  // still count toward the job.
  auto sized = [&](Definition d, std::uint64_t size) {
    d.size = size;
    return d;
  };
  ASSERT_TRUE(mixed->record(sized(download_item(b, "/home/u/b.txt"), 50)));
  ASSERT_TRUE(mixed->record(sized(download_item(c, "/home/u/c.txt"), 300)));
  // Of the three end states here, failed alone leaves an item worth offering; cancelled and done
  // items are dropped from the list.
  ASSERT_TRUE(mixed->record(Progress{a, 0, JobState::failed, 1}));
  ASSERT_TRUE(mixed->record(Progress{b, 0, JobState::cancelled, 1}));
  ASSERT_TRUE(mixed->record(Progress{c, 300, JobState::done, 1}));
  // Kept open across the scan, so its lock stands for a job still at work.
  auto running = Journal::create(base(), kHost, TransferDirection::download);
  ASSERT_TRUE(running->record(download_item(kItem)));
  const RecordId mixed_job = mixed->job(), finished_job = finished->job();
  const auto finished_path = finished->path();
  { auto c1 = std::move(*finished), c2 = std::move(*mixed); }
  // Neither name is that of a journal: one has the wrong ending, the other an id in capitals,
  // which the id parser refuses. Their content is no record, so reading them would raise the
  // unreadable count above 1.
  std::ofstream(base() / "transfers" / "notes.txt") << "x";
  std::ofstream(base() / "transfers" / "01890A5D-AC96-774B-BCCE-B302099A8057.jsonl") << "x";
  auto broken = Journal::create(base(), kHost, TransferDirection::download);
  const auto broken_path = broken->path();
  { auto c = std::move(*broken); }
  // The line is complete but has an unknown record kind. Ending in a line feed, it can't be cut as
  // a torn tail, and the journal counts as unreadable.
  std::ofstream(broken_path, std::ios::app) << "{\"record\":\"nonsense\"}\n";

  auto s = scan_journals(base());
  ASSERT_EQ(s.jobs.size(), 1u) << "the running job is locked and skipped, the finished one passed over";
  EXPECT_EQ(s.jobs[0].job, mixed_job);
  ASSERT_EQ(s.jobs[0].items.size(), 1u);
  EXPECT_TRUE(s.jobs[0].items.contains(a)) << "a failed item is offered";
  // The finished items dropped still count toward the job's amounts.
  EXPECT_EQ(s.jobs[0].finished_size, 350u);
  // The amount done is taken from the offsets: c reached 300, and b was cancelled at 0.
  EXPECT_EQ(s.jobs[0].finished_done, 300u);
  EXPECT_EQ(s.unreadable, 1u);
  // The scan only reads: every journal is where it was, the finished one and the broken one too.
  EXPECT_TRUE(std::filesystem::exists(finished_path));
  EXPECT_TRUE(std::filesystem::exists(broken_path));
  EXPECT_TRUE(std::filesystem::exists(base() / "transfers" / (mixed_job.to_string() + ".jsonl")));
  (void)finished_job;
  ::chmod((base() / "transfers").c_str(), 0755);
  EXPECT_EQ(scan_journals(base()).unreadable, 1u) << "a folder others may read";
}

// What a restart offers of a folder download: one entry named by the folders
// that hold all of its files and counting all of them, however few are left
// and whether or not the last one had begun; a single file stays a file.
TEST_F(JournalFile, AFolderDownloadIsOfferedAsTheFolderToItsLastFile) {
  // Local and remote get the same relative path below their own root, so the folder common to all
  // files is the tree on either side. The local path goes through download_item, which keeps the
  // temporary in step with it.
  auto file = [&](const RecordId& item, const std::string& rel, std::uint64_t size) {
    Definition d = download_item(item, "/home/u/tree/" + rel);
    d.remote = bytes_of("/srv/tree/" + rel);
    d.partial_identity.reset();  // a folder job defines its files before it begins them
    d.size = size;
    return d;
  };
  struct Case {
    std::string what;
    bool last_begun;  // the last file's partial file made before the stop
    int finished;     // of the three files before it
  };
  const std::vector<Case> cases{
      {"one file left, begun", true, 3},
      {"one file left, not begun", false, 3},
      {"two files left", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and host for each case, so left_transfers finds a single job.
    const testsupport::TempDir data{"korvane-left"};
    const RecordId host = RecordId::make();
    auto j = Journal::create(data.path(), host, TransferDirection::download);
    ASSERT_TRUE(j);
    // The paths part right below tree, so only all four together lead to it. The files left over
    // are d.bin, or c.bin and d.bin, whose own common folder is d1/deep; naming the entry from
    // them alone would give the wrong folder.
    const std::vector<std::string> rels{"d0/a.bin", "d1/b.bin", "d1/deep/c.bin", "d1/deep/d.bin"};
    std::vector<RecordId> items;
    for (std::size_t i = 0; i < rels.size(); ++i) {
      items.push_back(RecordId::make());
      // Sizes of 100, 200, 300 and 400 add up to the 1000 expected for the folder.
      ASSERT_TRUE(j->record(file(items.back(), rels[i], 100 * (i + 1))));
    }
    for (int i = 0; i < c.finished; ++i) {
      const std::uint64_t size = 100 * std::uint64_t(i + 1);
      // These definitions carry no partial identity, so beginning a file is recorded on its own
      // before its progress.
      ASSERT_TRUE(j->record(ReplacePartial{items[i], PartialIdentity{1, std::uint64_t(i), std::nullopt}, 1}));
      ASSERT_TRUE(j->record(Progress{items[i], size, JobState::done, 2}));
    }
    if (c.last_begun) {
      ASSERT_TRUE(j->record(ReplacePartial{items[3], PartialIdentity{1, 9, std::nullopt}, 1}));
      ASSERT_TRUE(j->record(Progress{items[3], 150, JobState::waiting_for_connection, 2}));
    }
    const RecordId job = j->job();
    { auto closed = std::move(*j); }

    const auto left = files::left_transfers(data.path(), host);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].folder);
    EXPECT_EQ(left[0].job, job);
    EXPECT_EQ(left[0].remote, "/srv/tree");
    EXPECT_EQ(left[0].local, "/home/u/tree");
    EXPECT_EQ(left[0].size, std::optional<std::uint64_t>(1000));
    // With the last file begun at 150 and three finished, 150 + 100 + 200 + 300 = 750; not begun
    // it is 600; with two files left it is 150 + 100 + 200 = 450.
    std::uint64_t done = c.last_begun ? 150 : 0;
    for (int i = 0; i < c.finished; ++i) done += 100 * std::uint64_t(i + 1);
    EXPECT_EQ(left[0].offset, done);
  }

  // A single file's download stays a row of its own.
  const testsupport::TempDir data{"korvane-left"};
  const RecordId host = RecordId::make();
  auto single = Journal::create(data.path(), host, TransferDirection::download);
  ASSERT_TRUE(single);
  ASSERT_TRUE(single->record(download_item(kItem, "/home/u/one.bin")));
  ASSERT_TRUE(single->record(Progress{kItem, 0, JobState::waiting_for_connection, 2}));
  { auto closed = std::move(*single); }
  const auto left = files::left_transfers(data.path(), host);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(left[0].folder);
  EXPECT_EQ(left[0].item, kItem);
  EXPECT_EQ(left[0].local, "/home/u/one.bin");
}

// An item can be resumed when job, item, binding and direction all agree and its state is paused
// or waiting. The index is filled by hand here, so no file or lock plays a part.
TEST(JournalIndexMatch, ResumableItems) {
  JournalIndex ix;
  ix.job = kJob;
  ix.direction = TransferDirection::download;
  Definition d;
  d.item = kItem;
  d.peer_binding = PeerBinding{};
  d.partial_identity = PartialIdentity{1, 2, {}};
  ix.items[kItem] = IndexEntry{d, {}, 10, JobState::paused};
  // One differing byte of the binding is enough to refuse the match.
  PeerBinding other{};
  other[0] = 1;
  EXPECT_TRUE(match_job(ix, kJob, kItem, PeerBinding{}, TransferDirection::download));
  EXPECT_FALSE(match_job(ix, kJob, kItem, other, TransferDirection::download)) << "another server, port or user";
  EXPECT_FALSE(match_job(ix, kJob, kItem, PeerBinding{}, TransferDirection::upload));
  // Running is refused as well. A job cut off while running still gets through after a restart,
  // because load turns that state into waiting first.
  for (auto s : {JobState::running, JobState::done, JobState::failed, JobState::cancelled, JobState::conflict}) {
    ix.items[kItem].state = s;
    EXPECT_FALSE(match_job(ix, kJob, kItem, PeerBinding{}, TransferDirection::download)) << text_of(s);
  }
  // Nothing but the state changes back, which shows that the state alone caused the refusals
  // above.
  ix.items[kItem].state = JobState::waiting_for_connection;
  EXPECT_TRUE(match_job(ix, kJob, kItem, PeerBinding{}, TransferDirection::download));
}

}  // namespace
}  // namespace korvane::core::session::transfer_journal
