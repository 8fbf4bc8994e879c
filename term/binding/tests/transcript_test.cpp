// Recording a terminal's text: tracking starts at the cursor's row, the
// transcript is what the primary screen shows from there on.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "term/binding/tests/binding_support.h"
#include "testsupport/testsupport.h"

namespace korvane::term {
namespace {

using testing::Rig;

// Records terminal text into a temporary file and compares the file with what the screen should
// have shown. start() sends a barrier that carries the sink and waits until tracking has begun;
// stop() asks for the transcript and waits for its status, so the file can be read as soon as it
// returns. Output fed between the two is what should be recorded.
struct Recording {
  testsupport::TempDir dir{"korvane-transcript"};
  // Built from dir, which therefore has to be declared first.
  std::filesystem::path file = dir.path() / "rec.txt";

  // Opening truncates the file, so each call discards a transcript written earlier.
  std::shared_ptr<FdTextSink> sink() const {
    return std::make_shared<FdTextSink>(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  std::string text() const {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Waits for the worker, so output fed afterwards falls inside the recording. The barrier's promise
// carries no status.
void start(Rig& r, std::shared_ptr<TextSink> sink) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  ASSERT_EQ(r.t().perform(op::Barrier{done, std::move(sink)}), TermStatus::done);
  f.wait();
}

// A refused operation returns at once, as waiting on its promise could block for good. Without a
// sink the transcript goes to the one given at the start.
TermStatus stop(Rig& r, std::shared_ptr<TextSink> sink = nullptr) {
  auto done = std::make_shared<std::promise<TermStatus>>();
  auto f = done->get_future();
  if (auto st = r.t().perform(op::Transcript{std::move(sink), done}); st != TermStatus::done) return st;
  return f.get();
}

// Lines end in CR LF because a bare LF would leave the cursor in its column.
std::string numbered(const char* word, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(word) + " " + std::to_string(i) + "\r\n";
  return s;
}

TEST(Transcript, HoldsWhatCameAfterTheStartThroughScrollingAndAResize) {
  Rig r(40, 5);
  Recording rec;
  r.feed(numbered("old", 1, 30));
  start(r, rec.sink());
  r.feed(numbered("rec", 1, 12));
  // Narrower: the long line reflows onto two rows, each its own line.
  r.feed(std::string(30, 'x') + "\r\n\r\n\r\nend");
  // At 20 columns the 30 x's wrap into rows of 20 and 10. The expected text has no lines for the
  // two blank rows before "end".
  ASSERT_EQ(r.t().resize(GridSize{20, 5, 8, 17}.packed()), TermStatus::done);
  ASSERT_EQ(stop(r), TermStatus::done);
  std::string want;
  for (int i = 1; i <= 12; ++i) want += "rec " + std::to_string(i) + "\n";
  EXPECT_EQ(rec.text(), want + std::string(20, 'x') + "\n" + std::string(10, 'x') + "\nend\n");
  // The tracking ended with the transcript.
  EXPECT_EQ(stop(r, rec.sink()), TermStatus::rejected);
}

TEST(Transcript, AStartOfItsOwnAnswersWithItsStatus) {
  Rig r(40, 5);
  Recording rec;
  // Unlike the barrier in start(), this operation answers with a status, so a missing sink is seen
  // as rejected.
  auto start_record = [&](std::shared_ptr<TextSink> sink) {
    auto done = std::make_shared<std::promise<TermStatus>>();
    auto f = done->get_future();
    if (auto st = r.t().perform(op::StartRecord{std::move(sink), done}); st != TermStatus::done) return st;
    return f.get();
  };
  EXPECT_EQ(start_record(nullptr), TermStatus::rejected);
  EXPECT_EQ(stop(r), TermStatus::rejected);  // nothing tracked
  r.feed("before\r\n");
  ASSERT_EQ(start_record(rec.sink()), TermStatus::done);
  r.feed("after\r\n");
  ASSERT_EQ(stop(r), TermStatus::done);
  EXPECT_EQ(rec.text(), "after\n");
}

TEST(Transcript, ANewStartReplacesTheOldAndTheAlternateScreenIsLeftOut) {
  Rig r(40, 6);
  Recording first, second;
  r.feed("before\r\n");
  start(r, first.sink());
  r.feed("one\r\n");
  // Starts again without a stop: "one" belongs to the replaced recording and reaches neither file.
  start(r, second.sink());
  // A full-screen program's screen is not the shell's text.
  r.feed("two\r\n\x1b[?1049h\x1b[2JFULL SCREEN\x1b[?1049lthree\r\n");
  ASSERT_EQ(stop(r), TermStatus::done);
  EXPECT_EQ(second.text(), "two\nthree\n");
  EXPECT_EQ(first.text(), "");
}

TEST(Transcript, AStartPrunedFromTheScrollbackBeginsAtTheOldestRowKept) {
  Rig r(20, 4);
  Recording rec;
  start(r, rec.sink());
  // Far more than the scrollback keeps; in pieces that operations do not overtake.
  for (int i = 0; i < 40; ++i) {
    r.feed(numbered("n", i * 1000 + 1, i * 1000 + 1000));
    r.sync();
  }
  ASSERT_EQ(stop(r), TermStatus::done);
  const std::string text = rec.text();
  EXPECT_TRUE(text.ends_with("n 39999\nn 40000\n")) << text.substr(text.size() > 40 ? text.size() - 40 : 0);
  EXPECT_FALSE(text.starts_with("n 1\n"));
  EXPECT_GT(text.size(), 1000u);
}

TEST(Transcript, ASinkThatFailsIsReportedAndWrittenNoFurther) {
  Rig r(20, 4);
  r.feed("text\r\n");
  // Without a start nothing is tracked.
  EXPECT_EQ(stop(r), TermStatus::rejected);
  // A descriptor opened only for reading makes each write fail, whatever the state of the disk.
  auto broken = std::make_shared<FdTextSink>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  start(r, broken);
  r.feed("more\r\nand more\r\n");
  // The start itself succeeded, so the failed write comes to light only in the status of the stop.
  EXPECT_EQ(stop(r), TermStatus::failed);
  EXPECT_NE(broken->error(), 0);
  EXPECT_FALSE(broken->write("x"));
}

}  // namespace
}  // namespace korvane::term
