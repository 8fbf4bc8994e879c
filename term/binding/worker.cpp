// The terminal's worker: takes output and operations in queue order, applies
// them to the emulator, sends replies and encoded input to the input sink,
// and publishes frames at the configured pace.
#include <fmt/format.h>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through __SANITIZE_ADDRESS__ and Clang through __has_feature.
// Both end in this one macro, which trim() tests before it touches glibc's heap.
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

#include <algorithm>
#include <chrono>

#include "term/binding/shared.h"
#include "term/vt/mouse.h"
#include "term/vt/text_util.h"

namespace korvane::term {
namespace {

using Clock = std::chrono::steady_clock;

// After this much output, and once it has been quiet for a moment, the heap's
// free pages go back to the system: a burst leaves megabytes of freed chunk
// copies, row encodings and render buffers spread over the threads' arenas,
// which the allocator would otherwise keep for the life of the program. The
// first output (a shell's start, which comes with the window's own) counts too.
constexpr size_t kTrimAfterBytes = 4u << 20;
// Counted from the last item that armed the trim, so steady output keeps pushing it back and the
// work falls into a real pause.
constexpr auto kTrimQuiet = std::chrono::milliseconds(500);
// History rows are packed once output pauses, a batch per turn of the loop.
constexpr size_t kPackAfterRows = 64;
constexpr size_t kPackBatch = 1024;  // per turn, so input never waits long behind it

// Collects what the emulator reports during one write.
class Collector : public vt::Sink {
public:
  // Filled while t_->write() runs and drained by feed() right after it. Nothing is sent or emitted
  // from inside the emulator's callbacks.
  std::string replies;
  std::vector<TerminalEvent> events;
  Clock::time_point last_bell{};
  bool had_bell = false;
  vt::ProgramStatus last_status;

  void reply(std::string_view b) override { replies += b; }
  void bell() override {
    const auto now = Clock::now();
    // Measured from the last bell reported, not the last one rung, so constant ringing still gets
    // through at a limited rate. Bells at 0, 60 and 120 ms give events at 0 and 120.
    if (had_bell && now - last_bell < std::chrono::milliseconds(100)) return;
    had_bell = true;
    last_bell = now;
    events.emplace_back(event::Bell{});
  }
  void title(std::string_view t) override { events.emplace_back(event::Title{vt::sanitize_utf8(t, 1024)}); }
  void working_directory(std::string_view u) override {
    events.emplace_back(event::WorkingDirectory{vt::sanitize_utf8(u, 4096)});
  }
  void prompt(vt::PromptMark mark, std::string_view command, std::optional<int32_t> exit_code) override {
    event::PromptMark m;
    m.mark = uint8_t(mark);
    // The command text is kept only for output_start and the exit code only for command_end.
    // has_exit_code tells a reported 0 from no code at all.
    if (mark == vt::PromptMark::output_start && !command.empty()) m.command = vt::sanitize_utf8(command, 4096);
    if (mark == vt::PromptMark::command_end && exit_code) {
      m.has_exit_code = true;
      m.exit_code = *exit_code;
    }
    events.emplace_back(std::move(m));
  }
  void program_status(const vt::ProgramStatus& st) override {
    static constexpr std::string_view kStates[] = {"idle", "working", "done", "blocked", "error", "clear"};
    static constexpr std::string_view kKinds[] = {"", "permission", "question", "auth"};
    // Both values index the tables above, six states and four kinds. A number outside them drops
    // the whole event instead of reading past an array.
    if (st.state > 5 || st.kind > 3) return;
    event::AgentStatus a;
    a.status = std::string(kStates[st.state]);
    a.kind = std::string(kKinds[st.kind]);
    a.progress = st.progress;
    a.id = std::string(st.id);
    a.app = std::string(st.app);
    a.title = std::string(st.title);
    a.message = std::string(st.message);
    events.emplace_back(std::move(a));
  }
  // OSC 52 writes stay inside the terminal: the binding has no clipboard.
  void notification(int code, std::string_view text) override {
    events.emplace_back(event::Notification{uint32_t(code), std::string(text)});
  }
  void reset() override { events.emplace_back(event::Reset{}); }
};

// Counts a last line without a newline too: "a\nb" and "a\nb\n" both give 2, and empty text gives
// 1. The 64-bit count is clamped, so it cannot wrap in the event's 32-bit field.
uint32_t count_lines(std::string_view t) {
  uint64_t n = 0;
  for (char c : t) n += c == '\n';
  if (t.empty() || t.back() != '\n') ++n;
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// n counts code points, not bytes. Sanitizing comes first so that the cut falls between whole
// characters: with n = 1, a text starting with a two-byte letter is cut after byte 2.
std::string first_chars(std::string_view t, size_t n) {
  std::string s = vt::sanitize_utf8(t, t.size());
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    (void)vt::next_utf8(s, i);
    ++k;
  }
  s.resize(std::min(i, s.size()));
  return s;
}

// Owns the emulator outright and runs on one thread, so emulator calls need no lock. What other
// threads touch lives in Shared: the queues under qmu, the frame data under frames.mu, the
// listeners under listeners_mu.
class Worker {
public:
  // The configured scrollback is what every resize keeps, until a setting changes it.
  Worker(std::shared_ptr<Shared> s, std::unique_ptr<vt::Terminal> t)
      : s_(std::move(s)), t_(std::move(t)), scrollback_lines_(s_->config.vt.scrollback_lines) {}

  // Publishes a first frame before taking any item, then does one item or timeout per turn: apply
  // it, pass on a settled size, publish if due. Each exit from the loop runs the same teardown
  // below it.
  void run() {
    t_->set_sink(&collector_);
    capture_due_ = true;
    capture();
    for (;;) {
      auto item = next_item(deadline());
      const auto now = Clock::now();
      if (item.kind == Item::closed) break;
      // next_item() looks at the stop reason only when both queues are empty, so ProcessExit
      // follows the output and operations queued before it. A closed queue skips this event and
      // goes straight to Exited.
      if (item.kind == Item::stopped) {
        emit(event::ProcessExit{item.reason.first, item.reason.second});
        break;
      }
      // Once the terminal is closed, items still queued are taken and dropped without being
      // applied. An operation dies with its Item, along with any reply or promise it holds.
      if (s_->term_closed.load()) {
        if (item.kind == Item::output) WipedBytes w(std::move(item.bytes));
        continue;
      }
      // Only a timeout may trim: it means next_item() found nothing queued, so housekeeping does
      // not delay an item that is already waiting.
      if (item.kind == Item::timeout && trim_at_ && now >= *trim_at_) trim();
      if (item.kind == Item::output) feed(item.bytes);
      else if (item.kind == Item::operation) apply(std::move(item.op));
      // New history rows, or a reflow's, are packed once things are quiet.
      if (item.kind != Item::timeout && t_->primary().unpacked_history() >= kPackAfterRows) trim_at_ = now + kTrimQuiet;
      if (size_pending_ && now >= size_at_) {
        size_pending_ = false;
        if (sink_) sink_->resize(current_size());
      }
      maybe_capture();
      if (failed_) break;
    }
    s_->close_queue();
    s_->term_closed = true;
    // The worker's hold on the input sink goes before Exited is emitted, so a handler of that
    // event no longer finds the worker using it. The emulator is freed last.
    sink_.reset();
    emit(event::Exited{});
    t_.reset();
  }

private:
  struct Item {
    // timeout is the default, so next_item() can return an untouched Item when its wait runs out.
    enum Kind { closed, stopped, timeout, output, operation } kind = timeout;
    std::string bytes;
    TerminalOp op;
    std::pair<bool, int32_t> reason{};
  };

  // The earliest moment at which something must happen without new input; empty means sleep until
  // notified. A due frame is left out while rendering is held, because its time may already have
  // passed and the loop would spin. sync_deadline_ bounds that wait instead.
  std::optional<Clock::time_point> deadline() const {
    std::optional<Clock::time_point> d;
    auto take = [&](Clock::time_point t) { d = d ? std::min(*d, t) : t; };
    if (size_pending_) take(size_at_);
    if (sync_deadline_) take(*sync_deadline_);
    if (capture_due_ && !t_->rendering_held()) take(last_capture_ + s_->config.frame_interval);
    if (trim_at_) take(*trim_at_);
    return d;
  }

  // Order of precedence: closed queue, operation, output, stop reason, timeout. Operations and
  // chunks carry sequence numbers, and the lower one goes first. With chunk 5 and operation 7 in
  // front, the chunk wins, unless more than kOvertakeAbove bytes are queued; then the operation
  // overtakes. AttachSink never overtakes, since replies to the earlier output would then go to
  // the new sink. Operations keep their order among themselves.
  Item next_item(std::optional<Clock::time_point> until) {
    std::unique_lock l(s_->qmu);
    for (;;) {
      Item it;
      if (s_->qclosed) {
        it.kind = Item::closed;
        return it;
      }
      if (!s_->ops.empty() &&
          (s_->chunks.empty() || s_->ops.front().first < s_->chunks.front().first ||
           (s_->queued_bytes > kOvertakeAbove && !std::holds_alternative<op::AttachSink>(s_->ops.front().second)))) {
        it.kind = Item::operation;
        it.op = std::move(s_->ops.front().second);
        s_->ops.pop_front();
        return it;
      }
      if (!s_->chunks.empty()) {
        it.kind = Item::output;
        it.bytes = std::move(s_->chunks.front().second);
        s_->chunks.pop_front();
        s_->queued_bytes -= it.bytes.size();
        // The flag is cleared under the lock, so one crossing of the mark wakes the producers
        // once. The callbacks are swapped out and run after unlocking, because one that takes qmu
        // itself would otherwise deadlock.
        if (s_->queued_bytes <= kWakeProducersAt && s_->producers_waiting) {
          s_->producers_waiting = false;
          std::vector<std::function<void()>> wake;
          wake.swap(s_->space_waiters);
          l.unlock();
          s_->producer_cv.notify_all();
          for (auto& w : wake) w();
        }
        return it;
      }
      if (s_->stop_reason) {
        // Marks the queue closed in the same locked step that reports the stop, so nothing can be
        // taken after it.
        s_->qclosed = true;
        it.kind = Item::stopped;
        it.reason = *s_->stop_reason;
        return it;
      }
      if (until) {
        // Any other wake-up, spurious ones included, goes round and checks the queues again. An
        // item arriving just as the time runs out is found at the start of the next call.
        if (s_->worker_cv.wait_until(l, *until) == std::cv_status::timeout) return it;
      } else {
        s_->worker_cv.wait(l);
      }
    }
  }

  void emit(TerminalEvent e) {
    if (s_->config.events) s_->config.events->on_terminal_event(std::move(e));
  }

  // Consumes the caller's string whether or not a sink is attached; without one the bytes are
  // dropped. Callers must not rely on its contents afterwards.
  void send(std::string& bytes) {
    if (!bytes.empty() && sink_) sink_->write(bytes);
    WipedBytes w(std::move(bytes));
  }

  GridSize current_size() const {
    return GridSize{uint16_t(t_->cols()), uint16_t(t_->rows()), uint16_t(t_->cell_width()),
                    uint16_t(t_->cell_height())};
  }

  // Works in steps across turns. While compact() reports work, the trim is re-armed for the
  // present moment, which makes next_item() time out at once if the queues are empty and serve
  // them first if not. The heap is considered only once packing has nothing left.
  void trim() {
    trim_at_.reset();
    vt::Grid& history = t_->mutable_primary();
    const size_t pages = history.cell_pages();
    if (history.compact(kPackBatch) > 0) {
      trim_at_ = Clock::now();  // the rest after any input waiting
      return;
    }
    // The cell pages packing let go are free heap; the trim hands them back.
    if (history.cell_pages() < pages) heap_due_ = true;
    if (!heap_due_) return;
    heap_due_ = false;
    fed_since_trim_ = 0;
    trimmed_once_ = true;
    // Under AddressSanitizer the heap is the sanitizer's: glibc's trim would only
    // set up glibc's own arenas, whose bookkeeping then fails at thread exit.
#if defined(__GLIBC__) && !defined(KORVANE_ASAN)
    (void)malloc_trim(0);
#endif
  }

  void feed(std::string& bytes) {
    fed_since_trim_ += bytes.size();
    const auto now = Clock::now();
    // Until the first heap trim a single byte is enough to arm it; later it takes 4 MiB since the
    // last one. After 3 MiB, another 1 MiB arms it, and each further chunk moves it to 500 ms
    // after that chunk.
    if (fed_since_trim_ >= kTrimAfterBytes || !trimmed_once_) {
      heap_due_ = true;
      trim_at_ = now + kTrimQuiet;
    }
    t_->write(bytes);
    WipedBytes w(std::move(bytes));
    if (!collector_.replies.empty()) {
      if (s_->config.vt.replies) send(collector_.replies);
      // Drops the replies when the configuration turns them off. When they were sent, the string
      // has been moved from, and clearing gives it a known state for the next write.
      collector_.replies.clear();
    }
    // Events go out only after the write has returned and its replies were sent, so a handler does
    // not run in the middle of an emulator update. The local copy leaves the collector empty
    // before the first handler runs.
    auto events = std::move(collector_.events);
    collector_.events.clear();
    for (auto& e : events) emit(std::move(e));
    capture_due_ = true;
  }

  void preview(std::string_view text) {
    emit(event::InputPreview{first_chars(text, 200), count_lines(text)});
  }

  void paste(std::string_view text, bool allow_unsafe) {
    std::string out;
    const bool bracketed = t_->mode(vt::Mode::bracketed_paste);
    if (text.size() > SIZE_MAX - 16) return;
    if (vt::encode_paste(text, bracketed, allow_unsafe, out) == vt::PasteResult::refused) {
      preview(text);  // the user is asked first
      return;
    }
    send(out);
  }

  void type_text(std::string_view text) {
    std::string out = vt::encode_text(text, key_modes());
    send(out);
  }

  vt::KeyModes key_modes() const {
    vt::KeyModes m = vt::key_modes(*t_);
    // Setting 0 overrides the emulator's mode for typed text and keys alike; other values leave it
    // as it is.
    if (alt_handling_ == 0) m.alt_sends_escape = false;
    return m;
  }

  void key(const KeyInput& k) {
    const vt::KeyModes m = key_modes();
    std::string out;
    // One plus a bit mask, as key escape sequences encode modifiers: none is 1, Shift 2,
    // Ctrl+Shift 1 + 1 + 4 = 6.
    const int mod = 1 + ((k.mods & vt::kModShift) ? 1 : 0) + ((k.mods & vt::kModAlt) ? 2 : 0) +
                    ((k.mods & vt::kModCtrl) ? 4 : 0) + ((k.mods & vt::kModSuper) ? 8 : 0);
    if (k.level3_shift || k.key == vt::Key::none) {
      // With "report all keys" AltGr is a key of its own (ISO level-3 shift).
      if (!(m.kitty_flags & 8)) return;
      const int type = k.action == vt::KeyAction::press ? 1 : k.action == vt::KeyAction::repeat ? 2 : 3;
      if (type == 3 && !(m.kitty_flags & 2)) return;
      out = "\x1b[57453";
      // A plain press stays short, "57453u". Shift adds ";2". The event type is appended only
      // under flag 2, and then the modifier field must be there even when it is 1: a bare release
      // gives ";1:3".
      if (mod != 1 || type != 1) out += type != 1 && (m.kitty_flags & 2) ? fmt::format(";{}:{}", mod, type) : fmt::format(";{}", mod);
      out += 'u';
      send(out);
      return;
    }
    vt::KeyEvent ev;
    ev.key = k.key;
    ev.codepoint = k.codepoint;
    ev.text = k.text;
    ev.mods = k.mods;
    ev.action = k.action;
    if (ev.key == vt::Key::character && ev.codepoint == 0 && !k.text.empty()) {
      size_t i = 0;
      ev.codepoint = vt::next_utf8(k.text, i);
    }
    // Ctrl+Shift+2 typing "@": without kitty keys it is plain Ctrl+@ (NUL).
    if ((k.mods & vt::kModCtrl) && (k.mods & vt::kModShift) && k.text == "@" && m.kitty_flags == 0) {
      ev.mods &= uint16_t(~vt::kModShift);
      ev.codepoint = '@';
    }
    out = vt::encode_key(ev, m);
    send(out);
  }

  void mouse(const op::Mouse& mo) {
    vt::MouseEvent ev;
    ev.action = mo.action == 0 ? vt::MouseAction::press : mo.action == 1 ? vt::MouseAction::release : vt::MouseAction::motion;
    static constexpr uint8_t kButtons[] = {vt::kButtonNone, vt::kButtonLeft, vt::kButtonRight, vt::kButtonMiddle,
                                           vt::kWheelUp, vt::kWheelDown};
    ev.button = mo.button < 6 ? kButtons[mo.button] : vt::kButtonNone;
    // A cell size of 0 would divide by zero below. With 10-pixel cells and 80 columns, x = 85 is
    // column 8, x = 805 is clamped from 80 to 79, and a negative x counts as 0.
    const int cw = std::max(1, t_->cell_width()), ch = std::max(1, t_->cell_height());
    ev.px = int(std::max(0.f, mo.x));
    ev.py = int(std::max(0.f, mo.y));
    ev.col = std::clamp(ev.px / cw, 0, t_->cols() - 1);
    ev.row = std::clamp(ev.py / ch, 0, t_->rows() - 1);
    ev.mods = mo.mods;
    std::string out = vt::encode_mouse(ev, *t_);
    send(out);
  }

  void resize(const GridSize& sz) {
    // An unchanged size costs no reflow and no frame. The input sink is not told here; ResizeView
    // and AttachSink see to that.
    if (sz == current_size()) return;
    if (!t_->resize(sz.cols, sz.rows, sz.cell_width, sz.cell_height)) return;
    capture_due_ = true;
  }

  void apply(TerminalOp o) {
    // Picks the apply_one overload for the operation's type, so a new alternative in TerminalOp
    // does not compile until it has one. The operation is held by value, which lets the overloads
    // move sinks and text out of it.
    std::visit([&](auto& x) { apply_one(x); }, o);
  }

  void apply_one(op::AttachSink& a) {
    sink_ = std::move(a.sink);
    // A new sink learns the size at once and before done is set, so whoever waits on done can
    // count on it. A null sink detaches the current one.
    if (sink_) sink_->resize(current_size());
    if (a.done) a.done->set_value();
  }
  void apply_one(op::TypeText& x) { type_text(x.text.bytes); }
  void apply_one(op::InputText& x) {
    const std::string_view text = x.text.bytes;
    const bool lines = text.find_first_of("\r\n") != std::string_view::npos;
    if (lines && s_->config.vt.confirm_multiline_paste && !x.allow_unsafe) {
      preview(text);
      return;
    }
    if (lines) paste(text, x.allow_unsafe);
    else type_text(text);
    if (x.submit) key(KeyInput{vt::Key::enter});
  }
  void apply_one(op::Key& x) { key(x.key); }
  void apply_one(op::SetOverlay& x) {
    {
      std::lock_guard l(s_->frames.mu);
      WipedBytes old(std::move(s_->frames.overlay_text));
      s_->frames.overlay_text = std::move(x.text.bytes);
      s_->frames.overlay_value = x.value;
      // The overlay is published without a new capture, as the emulator has not changed. The
      // generation rises under the same lock as the text, and the lock is released before
      // listeners run.
      s_->frames.generation.fetch_add(1);
    }
    frame_published();
  }
  void apply_one(op::ResizeView& x) {
    resize(x.size);
    // The emulator is resized at once, but the sink hears of it 50 ms after the last change.
    // Requests at 0, 30 and 40 ms lead to one call, at about 90 ms, with the final size.
    size_pending_ = true;
    size_at_ = Clock::now() + std::chrono::milliseconds(50);
  }
  void apply_one(op::Resize& x) { resize(x.size); }
  void apply_one(op::InputBytes& x) {
    // Every paste goes through the paste encoder: bracketed under mode 2004,
    // line breaks as CR otherwise, and unsafe text only once confirmed.
    const std::string_view text = x.bytes.bytes;
    const bool lines = text.find_first_of("\r\n") != std::string_view::npos;
    if (lines && s_->config.vt.confirm_multiline_paste && !x.confirmed) {
      preview(text);
      return;
    }
    paste(text, x.confirmed);
  }
  void apply_one(op::SelectRange& x) {
    (void)t_->select_range(x.c0, x.r0, x.c1, x.r1);
    capture_due_ = true;
  }
  void apply_one(op::SelectAt& x) {
    // Only 2 to 4 are cast to the emulator's gesture type; another number selects nothing.
    if (x.gesture >= 2 && x.gesture <= 4) (void)t_->select_at(vt::Terminal::Gesture(x.gesture), x.col, x.row);
    capture_due_ = true;
  }
  void apply_one(op::SelectRows& x) {
    (void)t_->select_rows(x.count);
    capture_due_ = true;
  }
  void apply_one(op::ClearScrollback&) {
    t_->clear_scrollback();
    capture_due_ = true;
  }
  void apply_one(op::SetCursorStyle& x) {
    static constexpr vt::CursorStyle kStyles[] = {vt::CursorStyle::block, vt::CursorStyle::bar, vt::CursorStyle::underline};
    t_->set_default_cursor(kStyles[std::min<uint8_t>(x.style, 2)], t_->cursor_blinking());
    capture_due_ = true;
  }
  void apply_one(op::SetCursorBlink& x) {
    t_->set_default_cursor(t_->cursor_style(), x.blink);
    capture_due_ = true;
  }
  void apply_one(op::SetColors& x) {
    t_->set_colors(x.fg, x.bg, x.cursor, x.palette);
    capture_due_ = true;
  }
  void apply_one(op::ApplySettings& x) {
    static constexpr vt::CursorStyle kStyles[] = {vt::CursorStyle::block, vt::CursorStyle::bar, vt::CursorStyle::underline};
    t_->set_default_cursor(kStyles[std::min<uint8_t>(x.cursor_style, 2)], x.blink);
    scrollback_lines_ = x.scrollback_lines;
    t_->set_scrollback_lines(scrollback_lines_);
    alt_handling_ = x.alt_handling;
    capture_due_ = true;
  }
  void apply_one(op::SetScrollback& x) {
    scrollback_lines_ = x.lines;
    t_->set_scrollback_lines(scrollback_lines_);
    capture_due_ = true;
  }
  void apply_one(op::ClearSelection&) {
    t_->clear_selection();
    capture_due_ = true;
  }
  void apply_one(op::CopySelection& x) {
    x.reply.send(t_->selection_text());
  }
  void apply_one(op::ReadScreen& x) {
    ScreenText st;
    // Each row adds exactly one newline, even a row that is not there, so line k of the text is
    // row k of the view.
    for (int y = 0; y < t_->rows(); ++y) {
      if (const vt::Row* r = t_->viewport_row(y)) st.text += t_->line_text(*r);
      st.text += '\n';
    }
    st.bracketed_paste = t_->mode(vt::Mode::bracketed_paste);
    x.reply.send(std::move(st));
  }
  void apply_one(op::LinkAt& x) {
    x.reply.send(t_->link_at(x.col, x.row));
  }
  void apply_one(op::Mouse& x) { mouse(x); }
  void apply_one(op::Focus& x) {
    if (!t_->mode(vt::Mode::focus_events)) return;
    std::string out = vt::encode_focus(x.gained);
    send(out);
  }
  void apply_one(op::ScrollBy& x) {
    t_->scroll_viewport(x.delta);
    capture_due_ = true;
  }
  void apply_one(op::ScrollTo& x) {
    t_->scroll_viewport_to(std::min<uint64_t>(x.row, uint64_t(INT64_MAX)));
    capture_due_ = true;
  }
  void apply_one(op::Search& x) {
    switch (x.action) {
      case 0: t_->search_set(x.text); break;
      case 1: (void)t_->search_next(); break;
      case 2: (void)t_->search_prev(); break;
      default: t_->search_end(); break;
    }
    capture_due_ = true;
  }
  void apply_one(op::Barrier& x) {
    // The frame goes out before done is set, so a waiter finds the effects of earlier items in it.
    // Forcing skips the frame pace, not a synchronized update still being held.
    maybe_capture(true);
    if (x.record) start_record(std::move(x.record));
    if (x.done) x.done->set_value();
  }
  void apply_one(op::StartRecord& x) {
    maybe_capture(true);
    TermStatus st = TermStatus::rejected;
    if (x.sink) {
      start_record(std::move(x.sink));
      st = TermStatus::done;
    }
    if (x.done) x.done->set_value(st);
  }
  void apply_one(op::Transcript& x) {
    const TermStatus st = transcript(x.sink);
    if (x.done) x.done->set_value(st);
  }

  // Tracks the primary screen from the cursor's row; a pin follows that row
  // through scrolling, pruning and reflow. A new recording replaces the old.
  void start_record(std::shared_ptr<TextSink> sink) {
    vt::Grid& g = t_->mutable_primary();
    if (record_pin_) g.unpin(*record_pin_);
    record_pin_ = g.pin(vt::Point{g.screen_top() + uint64_t(t_->primary_cursor_y()), 0});
    record_sink_ = std::move(sink);
  }
  TermStatus transcript(const std::shared_ptr<TextSink>& given) {
    if (!record_pin_) return TermStatus::rejected;
    vt::Grid& g = t_->mutable_primary();
    // A start row dropped from the scrollback since: from the oldest row kept.
    const auto at = g.pin_at(*record_pin_);
    // The position is read before the pin goes. From here the recording is over whatever the
    // outcome, and another Transcript is rejected until a new start.
    g.unpin(*record_pin_);
    record_pin_.reset();
    auto sink = given ? given : std::move(record_sink_);
    record_sink_.reset();
    if (!sink) return TermStatus::rejected;
    const uint64_t end = g.first_line() + g.total();
    bool ok = true;
    for (uint64_t line = at ? at->line : g.first_line(); ok && line < end; ++line) {
      const vt::Row* r = g.at(line);
      if (!r) continue;
      std::string text = t_->line_text(*r);
      // Rows without text leave no line in the transcript.
      if (text.empty()) continue;
      text += '\n';
      ok = sink->write(text);
      WipedBytes wipe(std::move(text));
    }
    ok = ok && sink->flush();
    return ok ? TermStatus::done : TermStatus::failed;
  }
  void apply_one(op::PasswordHint& x) { password_hint_ = x.on; }

  void maybe_capture(bool force = false) {
    if (!capture_due_) return;
    const auto now = Clock::now();
    if (t_->rendering_held()) {
      // Set once, when the hold is first seen, so further output cannot extend it. After one
      // second the mode is switched off and the frame goes out.
      if (!sync_deadline_) sync_deadline_ = now + std::chrono::seconds(1);
      if (now < *sync_deadline_ && !force) return;
      // A program that never ends its synchronized update is not waited for.
      if (now >= *sync_deadline_) t_->set_mode(vt::Mode::sync_output, false);
      else return;
    }
    sync_deadline_.reset();
    // The pace only folds frames a reader has not taken yet: once it has
    // taken the last one, the next is there at once (an echo, then the prompt
    // a moment later, each without waiting out the interval).
    const bool taken = s_->frames.watermark.load() >= s_->frames.generation.load();
    // A frame held back here stays due, and deadline() wakes the loop for it. With a 16 ms
    // interval and an untaken frame from 0 ms, output at 5 ms is published at 16.
    if (!force && !taken && now < last_capture_ + s_->config.frame_interval) return;
    capture();
  }

  void capture() {
    SearchStatus ss;
    ss.count = uint32_t(t_->search_match_count());
    if (auto c = t_->search_current()) {
      ss.has_current = true;
      ss.index = uint32_t(*c);
    }
    if (!cap_.capture(*t_, s_->frames, scrollback_lines_, ss)) {
      // Ends the run loop after the current turn. The dirty marks are left alone, since they may
      // be cleared only once a frame holds the changes.
      failed_ = true;
      return;
    }
    t_->clear_dirty();
    capture_due_ = false;
    last_capture_ = Clock::now();
    frame_published();
  }

  void frame_published() {
    emit(event::FrameReady{});
    std::vector<std::function<void()>> ls;
    {
      std::lock_guard l(s_->listeners_mu);
      // Copied so that the callbacks run without the lock and may change the list themselves. A
      // listener removed meanwhile can still be called once more.
      ls = s_->listeners;
    }
    for (auto& f : ls) f();
  }

  std::shared_ptr<Shared> s_;
  std::unique_ptr<vt::Terminal> t_;
  Collector collector_;
  FrameCapture cap_;
  std::shared_ptr<InputSink> sink_;
  uint32_t scrollback_lines_ = 10000;
  uint8_t alt_handling_ = 3;
  bool password_hint_ = false;
  // Set exactly while a recording runs; record_sink_ alone does not tell, as it may be null.
  std::optional<vt::Grid::PinId> record_pin_;
  std::shared_ptr<TextSink> record_sink_;
  bool capture_due_ = false;
  bool failed_ = false;
  bool size_pending_ = false;
  // Means something only while size_pending_ is true.
  Clock::time_point size_at_{};
  Clock::time_point last_capture_{};
  std::optional<Clock::time_point> sync_deadline_;
  size_t fed_since_trim_ = 0;
  bool trimmed_once_ = false;
  bool heap_due_ = false;
  std::optional<Clock::time_point> trim_at_;
};

}  // namespace

void run_worker(const std::shared_ptr<Shared>& s, std::unique_ptr<vt::Terminal> t) {
  // The Worker keeps its own reference to Shared, so the state survives even if an event handler
  // drops the last terminal handle on this thread. The call returns only when the worker has
  // ended.
  Worker w(s, std::move(t));
  w.run();
}

}  // namespace korvane::term
