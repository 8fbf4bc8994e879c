/*
 * Checks how acknowledgements, each a tunnel id paired with a listen endpoint, are parsed from
 * JSON, asked for and recorded. A table feeds texts straight to read_acks. The AckFile tests send
 * jobs through run_ack_job against a file in a temporary folder and read that file back, and
 * AckTask takes the same path one level up, through save_acks and a host book. Within a test the
 * order of the requests matters, because what one request records decides the answer to the next.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/hostbook/tests/book_fixture.h"
#include "core/tunnel/acks.h"
#include "testsupport/testsupport.h"

namespace korvane::core::tunnel {
namespace {

namespace rec = vault::records;

const std::string kId = "0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f60";
const std::string kOther = "0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f61";
// Dereferences the parse result unchecked, so it takes well-formed ids only. The id in capitals,
// which the reader must reject, goes into the JSON through entry as plain text instead.
RecordId id(const std::string& s) { return *RecordId::parse(s); }
rec::Endpoint tcp(std::string host, std::uint16_t port) { return rec::Endpoint{rec::TcpEndpoint{std::move(host), port}}; }
rec::Endpoint sock(std::string path) { return rec::Endpoint{rec::UnixEndpoint{std::move(path)}}; }

// `listen` is spliced in as raw JSON, so the caller chooses its shape: an object, an array, or a
// quoted string as in entry("\"tcp\""). Only `tunnel` gets its quotes here.
std::string entry(const std::string& listen, const std::string& tunnel = kId) {
  return "{\"tunnel\":\"" + tunnel + "\",\"listen\":" + listen + "}";
}

TEST(TunnelAcks, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    // nullopt means the whole text is rejected; an empty vector is a valid list that holds no
    // entries.
    std::optional<std::vector<Acknowledgement>> expected;
  };
  const std::vector<Acknowledgement> one_tcp{{id(kId), tcp("0.0.0.0", 8080)}};
  // Entries and endpoints may be objects with members in any order, or arrays read by position:
  // tunnel then listen, and type first. Unknown members are skipped even when nested, but a known
  // member given twice rejects the text, even if both values are equal. A port must be written as
  // an integer that fits 16 bits, so 22.0, -1 and 65536 all fail.
  const std::vector<Case> cases = {
      {"empty list", "[]", std::vector<Acknowledgement>{}},
      {"white space around", " \n\t[]\r\n", std::vector<Acknowledgement>{}},
      {"object form", "[" + entry(R"({"type":"tcp","host":"0.0.0.0","port":8080})") + "]", one_tcp},
      {"type after the fields", "[" + entry(R"({"host":"0.0.0.0","port":8080,"type":"tcp"})") + "]", one_tcp},
      {"array forms", "[[\"" + kId + R"(",["tcp","0.0.0.0",8080]]])", one_tcp},
      {"extra members skipped",
       "[{\"note\":[1,{}],\"tunnel\":\"" + kId + R"(","listen":{"type":"tcp","x":null,"host":"0.0.0.0","port":8080}}])",
       one_tcp},
      {"socket", "[" + entry(R"({"type":"unix","path":"/run/a.sock"})") + "," +
                     entry(R"(["unix","/run/b.sock"])", kOther) + "]",
       std::vector<Acknowledgement>{{id(kId), sock("/run/a.sock")}, {id(kOther), sock("/run/b.sock")}}},
      {"type in capitals", "[" + entry(R"({"type":"TCP","host":"h","port":22})") + "]", std::nullopt},
      {"port written as a fraction", "[" + entry(R"({"type":"tcp","host":"h","port":22.0})") + "]", std::nullopt},
      {"port too large", "[" + entry(R"({"type":"tcp","host":"h","port":65536})") + "]", std::nullopt},
      {"negative port", "[" + entry(R"({"type":"tcp","host":"h","port":-1})") + "]", std::nullopt},
      {"repeated type", "[" + entry(R"({"type":"tcp","type":"tcp","host":"h","port":22})") + "]", std::nullopt},
      {"repeated host", "[" + entry(R"({"type":"tcp","host":"h","host":"g","port":22})") + "]", std::nullopt},
      {"repeated tunnel", "[{\"tunnel\":\"" + kId + "\",\"tunnel\":\"" + kId + R"(","listen":["unix","/a"]}])",
       std::nullopt},
      {"no type", "[" + entry(R"({"host":"h","port":22})") + "]", std::nullopt},
      {"no port", "[" + entry(R"({"type":"tcp","host":"h"})") + "]", std::nullopt},
      {"tcp array too short", "[" + entry(R"(["tcp","h"])") + "]", std::nullopt},
      {"entry of three", "[[\"" + kId + R"(",["unix","/a"],1]])", std::nullopt},
      {"identifier in capitals", "[" + entry(R"(["unix","/a"])", "0190F3A2-7B3C-7D4E-8F5A-1B2C3D4E5F60") + "]",
       std::nullopt},
      {"no listen", "[{\"tunnel\":\"" + kId + "\"}]", std::nullopt},
      {"listen as text", "[" + entry("\"tcp\"") + "]", std::nullopt},
      {"an object at the top", "{}", std::nullopt},
      {"something after the list", "[] []", std::nullopt},
      {"not JSON", "[", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_acks(c.text), c.expected);
  }
}

// The answer, or none for an error.
std::optional<bool> answer(const Result<bool>& r) { return r ? std::optional<bool>(*r) : std::nullopt; }

// GoogleTest builds a new fixture for each test, so every test starts in its own folder with no
// file yet. `dir` must stay declared before `file`, whose initialiser uses it.
struct AckFile : ::testing::Test {
  testsupport::TempDir dir{"korvane-acks"};
  std::filesystem::path file = dir / std::string(kAcksFile);
  Result<bool> ask(const std::string& tunnel, rec::Endpoint listen, bool accept, bool persist) {
    return run_ack_job(AckJob{file, id(tunnel), std::move(listen), accept, persist});
  }
};

TEST_F(AckFile, AnswersAndRecords) {
  // Nothing is recorded and the caller does not accept, so the answer is no. The next request
  // accepts without persisting: it gets a yes, yet must leave no file behind.
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0", 8080), false, false)), std::optional<bool>(false));
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0", 8080), true, false)), std::optional<bool>(true));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0", 8080), true, true)), std::optional<bool>(true));
  // The exact text pins the written form: objects with type first, although the reader takes
  // arrays too.
  EXPECT_EQ(testsupport::read_file(file),
            "[{\"tunnel\":\"" + kId + R"(","listen":{"type":"tcp","host":"0.0.0.0","port":8080}}])");
  // Asked again: yes, whatever the flags, and the file is left alone.
  struct stat before {}, after {};
  ::stat(file.c_str(), &before);
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0", 8080), false, false)), std::optional<bool>(true));
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0", 8080), true, true)), std::optional<bool>(true));
  ::stat(file.c_str(), &after);
  // Replacing the file by renaming a new one over it would give the path another inode, so equal
  // numbers show that no such replacement took place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The endpoint is compared as written: another host text is another endpoint.
  EXPECT_EQ(answer(ask(kId, tcp("0.0.0.0 ", 8080), false, false)), std::optional<bool>(false));
}

TEST_F(AckFile, NewEndpointReplacesTheTunnelsEntry) {
  ASSERT_TRUE(ask(kOther, sock("/run/x.sock"), true, true));
  ASSERT_TRUE(ask(kId, tcp("0.0.0.0", 8080), true, true));
  ASSERT_TRUE(ask("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f62", tcp("::", 22), true, true));
  // The second record for kId drops its 8080 entry and adds the 8081 one at the end. That leaves
  // three entries, not four, and moves the tunnel from the second place to the last.
  ASSERT_TRUE(ask(kId, tcp("0.0.0.0", 8081), true, true));
  auto acks = read_acks(testsupport::read_file(file));
  ASSERT_TRUE(acks);
  ASSERT_EQ(acks->size(), 3u);
  EXPECT_EQ((*acks)[0], (Acknowledgement{id(kOther), sock("/run/x.sock")}));
  EXPECT_EQ((*acks)[1].tunnel, id("0190f3a2-7b3c-7d4e-8f5a-1b2c3d4e5f62"));
  EXPECT_EQ((*acks)[2], (Acknowledgement{id(kId), tcp("0.0.0.0", 8081)}));
  // read_acks would accept the array form as well, so only a search in the raw text shows that a
  // socket is written as an object.
  EXPECT_NE(testsupport::read_file(file).find(R"({"type":"unix","path":"/run/x.sock"})"), std::string::npos);
}

TEST_F(AckFile, UnreadableContentCountsAsEmpty) {
  // One text has the wrong shape at the top; the other would be a valid record of this very
  // endpoint but for the capitals in its id, so a lenient reader would answer yes.
  for (const std::string& bad : std::vector<std::string>{"{}", "[" + entry(R"(["unix","/a"])", "0190F3A2-7B3C-7D4E-8F5A-1B2C3D4E5F60") + "]"}) {
    testsupport::write_file(file, bad);
    EXPECT_EQ(answer(ask(kId, sock("/a"), false, false)), std::optional<bool>(false));
    EXPECT_EQ(testsupport::read_file(file), bad);  // kept until the next record
    EXPECT_EQ(answer(ask(kId, sock("/a"), true, true)), std::optional<bool>(true));
    // The new record takes the place of the unreadable text as a whole; nothing of it is carried
    // over.
    EXPECT_EQ(read_acks(testsupport::read_file(file)), (std::vector<Acknowledgement>{{id(kId), sock("/a")}}));
  }
}

TEST_F(AckFile, FileSystemFailures) {
  // A temporary left behind by a write that died does not block the next one.
  testsupport::write_file(dir / (std::string(kAcksFile) + ".tmp"), "half");
  EXPECT_EQ(answer(ask(kId, sock("/a"), true, true)), std::optional<bool>(true));
  EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kAcksFile) + ".tmp")));
  // Something there that cannot be read: an error, and nothing written.
  std::filesystem::remove(file);
  // A directory at the file's path exists but cannot be read as a file. Unlike malformed text,
  // which counts as an empty list, this must come back as local_io.
  std::filesystem::create_directory(file);
  auto r = ask(kId, sock("/a"), true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::local_io);
}

struct AckTask : hostbook::testing::BookFixture {};

TEST_F(AckTask, RecordsInTheHostBookFolder) {
  // A request without a listen endpoint is turned down as invalid input, even with both flags set.
  auto none = hostbook::testing::run(save_acks(*book, AckRequest{id(kId), std::nullopt, true, true}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::invalid_input);
  auto r = hostbook::testing::run(save_acks(*book, AckRequest{id(kId), sock("/run/app.sock"), true, true}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_acks(testsupport::read_file(book->vault_dir() / std::string(kAcksFile))),
            (std::vector<Acknowledgement>{{id(kId), sock("/run/app.sock")}}));
  // Both flags are off, so the yes can only come from the entry recorded just before.
  auto again = hostbook::testing::run(save_acks(*book, AckRequest{id(kId), sock("/run/app.sock"), false, false}));
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace korvane::core::tunnel
