#pragma once
// The operations a terminal's worker applies, in the order they were queued.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "term/binding/transcript.h"
#include "term/vt/keys.h"

namespace korvane::term {

// Result of every entry point.
enum class [[nodiscard]] TermStatus : uint8_t {
  closed = 0,     // the terminal or its queue is closed or stopping
  rejected = 1,   // invalid argument
  busy = 2,       // 4096 operations queued
  timed_out = 3,  // a wait with a time limit (a barrier) ended first
  failed = 4,     // the worker answered with an error
  pending = 254,
  done = 255,
};

struct GridSize {
  uint16_t cols = 80, rows = 24, cell_width = 8, cell_height = 17;
  bool operator==(const GridSize&) const = default;
  uint64_t packed() const {
    return uint64_t(cols) | uint64_t(rows) << 16 | uint64_t(cell_width) << 32 | uint64_t(cell_height) << 48;
  }
  static GridSize unpack(uint64_t w) {
    return {uint16_t(w), uint16_t(w >> 16), uint16_t(w >> 32), uint16_t(w >> 48)};
  }
};

// Where encoded input and replies go (the session's channel, a pty).
class InputSink {
public:
  virtual ~InputSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void resize(const GridSize& size) { (void)size; }
};

// Wiped on release: it may hold typed or pasted text.
struct WipedBytes {
  std::string bytes;
  WipedBytes() = default;
  explicit WipedBytes(std::string b) : bytes(std::move(b)) {}
  WipedBytes(WipedBytes&& o) noexcept : bytes(std::move(o.bytes)) { o.wipe(); }
  WipedBytes& operator=(WipedBytes&& o) noexcept {
    wipe();
    bytes = std::move(o.bytes);
    o.wipe();
    return *this;
  }
  ~WipedBytes() { wipe(); }
  void wipe() {
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
  }
};

// A key as the view translated it.
struct KeyInput {
  vt::Key key = vt::Key::none;
  uint32_t codepoint = 0;  // the key's level-0 (unshifted) code point
  std::string text;
  uint16_t mods = 0;  // vt::KeyMod bits
  vt::KeyAction action = vt::KeyAction::press;
  bool level3_shift = false;  // AltGr alone
};

// Where a request's answer goes: called once, on the terminal's worker with
// the answer, or with `closed` and nothing when the request is dropped
// unanswered (the terminal closed first). An answer never times out.
template <class T>
class ReplyTo {
public:
  using Fn = std::function<void(TermStatus, std::optional<T>)>;
  ReplyTo() = default;
  explicit ReplyTo(Fn fn) : fn_(std::move(fn)) {}
  ReplyTo(ReplyTo&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
  ReplyTo& operator=(ReplyTo&& o) noexcept {
    if (this != &o) {
      drop();
      fn_ = std::exchange(o.fn_, nullptr);
    }
    return *this;
  }
  ~ReplyTo() { drop(); }
  void send(std::optional<T> value) {
    if (auto fn = std::exchange(fn_, nullptr)) fn(TermStatus::done, std::move(value));
  }

private:
  void drop() {
    if (auto fn = std::exchange(fn_, nullptr)) fn(TermStatus::closed, std::nullopt);
  }
  Fn fn_;
};

struct ScreenText {
  std::string text;
  bool bracketed_paste = false;
};

namespace op {
struct AttachSink { std::shared_ptr<InputSink> sink; std::shared_ptr<std::promise<void>> done; };
struct TypeText { WipedBytes text; };
struct InputText { bool submit = false; bool allow_unsafe = false; WipedBytes text; };
struct Key { KeyInput key; };
struct SetOverlay { uint32_t value = 0; WipedBytes text; };
struct ResizeView { GridSize size; };
struct Resize { GridSize size; };
struct InputBytes { bool confirmed = false; WipedBytes bytes; };
struct SelectRange { uint16_t c0 = 0, r0 = 0, c1 = 0, r1 = 0; };
struct SelectAt { uint8_t gesture = 2; uint16_t col = 0, row = 0; };
struct SelectRows { uint32_t count = 0; };
struct ClearScrollback {};
struct SetCursorStyle { uint8_t style = 0; };  // 0 block, 1 bar, 2 underline
struct SetColors { uint32_t fg = 0, bg = 0; std::optional<uint32_t> cursor; std::vector<uint32_t> palette; };
struct ApplySettings { uint32_t scrollback_lines = 10000; uint8_t alt_handling = 3; uint8_t cursor_style = 0; bool blink = false; };
// The scrollback limit alone (a changed setting on a running terminal).
struct SetScrollback { uint32_t lines = 10000; };
struct ClearSelection {};
struct CopySelection { ReplyTo<std::string> reply; };
struct ReadScreen { ReplyTo<ScreenText> reply; };
struct LinkAt { uint16_t col = 0, row = 0; ReplyTo<std::string> reply; };
struct Mouse { float x = 0, y = 0; uint16_t mods = 0; uint8_t action = 0, button = 0, clicks = 0; };
struct Focus { bool gained = false; };
struct ScrollBy { int64_t delta = 0; };
struct ScrollTo { uint64_t row = 0; };
struct Search { uint8_t action = 0; std::string text; };  // 0 set, 1 next, 2 previous, 3 end
// With `record`, the worker also starts tracking the primary screen from the
// cursor's row on, for a later Transcript into that sink.
struct Barrier { std::shared_ptr<std::promise<void>> done; std::shared_ptr<TextSink> record; };
// Starts tracking the primary screen from the cursor's row on, for a later
// Transcript into `sink`; a recording already tracked is replaced. `done` gets
// done, or rejected without a sink.
struct StartRecord { std::shared_ptr<TextSink> sink; std::shared_ptr<std::promise<TermStatus>> done; };
// The primary screen's rows from the tracked row to the end, blank rows left
// out, one line feed after each, into `sink` (or the tracked sink when none is
// given), then flushed; the tracking ends. `done` gets done, rejected when
// nothing was tracked, or failed when the sink failed.
struct Transcript { std::shared_ptr<TextSink> sink; std::shared_ptr<std::promise<TermStatus>> done; };
struct PasswordHint { bool on = false; };
// The default cursor's blink, the style kept as it is.
struct SetCursorBlink { bool blink = false; };
}  // namespace op

using TerminalOp =
    std::variant<op::AttachSink, op::TypeText, op::InputText, op::Key, op::SetOverlay, op::ResizeView, op::Resize,
                 op::InputBytes, op::SelectRange, op::SelectAt, op::SelectRows, op::ClearScrollback,
                 op::SetCursorStyle, op::SetColors, op::ApplySettings, op::ClearSelection, op::CopySelection,
                 op::ReadScreen, op::LinkAt, op::Mouse, op::Focus, op::ScrollBy, op::ScrollTo, op::Search,
                 op::Barrier, op::Transcript, op::PasswordHint, op::StartRecord, op::SetCursorBlink, op::SetScrollback>;

// Input kinds pass the input gate; only they are dropped while it is shut.
inline bool is_input(const TerminalOp& o) {
  return std::holds_alternative<op::TypeText>(o) || std::holds_alternative<op::InputText>(o) ||
         std::holds_alternative<op::Key>(o) || std::holds_alternative<op::SetOverlay>(o) ||
         std::holds_alternative<op::InputBytes>(o) || std::holds_alternative<op::Mouse>(o) ||
         std::holds_alternative<op::Focus>(o);
}

}  // namespace korvane::term
