#pragma once
// The handle of one terminal. Its emulator lives on a worker thread of its
// own, which the producers wake; every other thread appends output and
// operations to the terminal's queues (one order by a shared sequence number)
// or copies frames out of the frame store. Producers never block on the
// worker, except feed_blocking and the blocking forms of the requests with
// reply (both for tests). The last handle closes
// the terminal and joins its worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "term/binding/events.h"
#include "term/binding/frame.h"
#include "term/binding/ops.h"
#include "term/vt/terminal.h"

namespace korvane {
class CodedError;
}

namespace korvane::term {

enum class BindError : uint8_t {
  operation_failed,
  capture_failed,
  frame_store_unavailable,
  link_unreadable,
  selection_unformattable,
  selection_encoding,
  paste_unencodable,
  paste_too_large,
  allocation_failed,
  configuration_failed,
};
std::string_view error_text(BindError e);
CodedError to_coded(BindError e);
CodedError to_coded(TermStatus s);

// Shared with the session: while shut, input operations are dropped.
struct InputGate {
  std::mutex mu;
  bool open = true;
};

struct TerminalConfig {
  vt::Config vt;
  std::chrono::milliseconds frame_interval{8};
  // resize_view stores the whole size (false: only the cell sizes).
  bool view_sets_size = true;
  std::shared_ptr<TerminalEventSink> events;
  std::shared_ptr<InputGate> gate;
  vt::PngDecoder png;  // kitty images in PNG; none: such images are refused
};

// The PNG decoder of kitty images for terminals whose config names none; the
// program supplies it (the core has no image library). Runs on the workers.
void set_default_png_decoder(vt::PngDecoder decoder);
vt::PngDecoder default_png_decoder();

inline constexpr size_t kMaxQueuedOps = 4096;
inline constexpr size_t kMaxQueuedOutput = 1u << 20;
inline constexpr size_t kMaxChunk = 64u << 10;
inline constexpr size_t kOvertakeAbove = 262143;
inline constexpr size_t kWakeProducersAt = 256u << 10;

// Joins the workers whose last handle went on their own thread (they cannot
// join themselves); every join elsewhere does it too.
void join_ended_workers();

struct Shared;

class Terminal {
public:
  static Expected<Terminal, BindError> start(TerminalConfig config);

  TermStatus perform(TerminalOp op);
  // Packed GridSize; cell sizes of 0 keep the stored ones.
  TermStatus resize(uint64_t packed);
  // The view's size change: the sink learns it 50 ms after the last one.
  TermStatus resize_view(uint64_t packed);
  GridSize size() const;
  // The program ended with this status: queued items are still applied.
  void stop(bool has_code, int32_t code);
  // Drops everything queued and ends the worker.
  void close();
  bool closed() const;
  std::shared_ptr<InputGate> gate() const;

  // Output. try_feed never waits: when refused for space, on_space callbacks
  // run once the backlog is down to 256 KiB.
  struct FeedResult {
    bool closed = false, accepted = false;
  };
  FeedResult try_feed(std::string_view bytes);
  // Called (from the worker) when refused producers may try again.
  void on_space(std::function<void()> wake);
  TermStatus feed_blocking(std::string_view bytes);
  size_t queued_output() const;

  // Frames.
  uint64_t frame_generation() const;
  Expected<uint64_t, BindError> read_frame(uint64_t base, std::vector<uint8_t>& buffer);
  std::shared_ptr<const ImageCopy> image(uint32_t id) const;
  // Called on the worker after every new frame; must not block.
  void add_frame_listener(std::function<void()> listener);

  // Requests with reply. The answer comes to `done` on the worker (or at once
  // with the refusal's status); it never times out, and a request the
  // terminal drops unanswered answers `closed`.
  struct Answer {
    TermStatus status = TermStatus::done;
    std::optional<std::string> text;
  };
  void copy_selection(std::function<void(Answer)> done);
  void link_at(uint16_t col, uint16_t row, std::function<void(Answer)> done);
  struct ScreenAnswer {
    TermStatus status = TermStatus::done;
    std::optional<ScreenText> screen;
  };
  void read_screen(std::function<void(ScreenAnswer)> done);
  // The same, waiting on the calling thread for the answer.
  Answer copy_selection();
  Answer link_at(uint16_t col, uint16_t row);
  ScreenAnswer read_screen();
  // Everything queued before has been applied (for tests and shutdown).
  TermStatus barrier(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Waits for the worker to end (after close or stop) and joins it.
  void join();

private:
  explicit Terminal(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  // Moves the operation out only when it is taken.
  TermStatus offer(TerminalOp& op);
  TermStatus perform_locked(TerminalOp& op);
  template <class T, class Op, class Done>
  void ask(Op op, Done done);
  std::shared_ptr<Shared> s_;
  std::shared_ptr<void> life_;  // the last handle closes the terminal
};

}  // namespace korvane::term
