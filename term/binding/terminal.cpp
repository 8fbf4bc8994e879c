/*
 * Queues output and operations for a terminal's one worker thread and copies frames and images
 * back out. Handles share one Shared object, in which the queues, the size, the frames and the
 * thread have a mutex each. An operation passes through perform or ask to offer, which checks and
 * gates it, then to perform_locked, which numbers it and wakes the worker. size_mu or the gate's
 * mutex is taken before qmu, not after it. Close or stop must come before join; Life closes and
 * joins when the last handle goes.
 */
#include "term/binding/terminal.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "common/coded_error.h"
#include "term/binding/shared.h"

namespace korvane::term {

std::string_view error_text(BindError e) {
  switch (e) {
    case BindError::operation_failed: return "Terminal operation failed";
    case BindError::capture_failed: return "Terminal frame capture failed";
    case BindError::frame_store_unavailable: return "Frame store unavailable";
    case BindError::link_unreadable: return "Could not read the link";
    case BindError::selection_unformattable: return "Could not format the selection";
    case BindError::selection_encoding: return "Invalid selection encoding";
    case BindError::paste_unencodable: return "Could not encode paste";
    case BindError::paste_too_large: return "Paste too large";
    case BindError::allocation_failed: return "Terminal allocation failed";
    case BindError::configuration_failed: return "Terminal configuration failed";
  }
  return "Terminal operation failed";
}

CodedError to_coded(BindError e) {
  CodedError c("term", ErrorCode::internal);
  c.details["reason"] = std::string(error_text(e));
  return c;
}

CodedError to_coded(TermStatus s) {
  switch (s) {
    case TermStatus::closed: return CodedError::core(ErrorCode::connection_lost);
    case TermStatus::rejected: return CodedError::core(ErrorCode::invalid_input);
    case TermStatus::busy: return CodedError::core(ErrorCode::resource_exhausted);
    case TermStatus::timed_out: return CodedError::core(ErrorCode::timeout);
    // failed, pending and done all land here, so convert a status only after checking that it is
    // not done.
    default: return CodedError::internal();
  }
}

void Shared::close_queue() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard l(qmu);
    qclosed = true;
    for (auto& [seq, c] : chunks) WipedBytes w(std::move(c));
    chunks.clear();
    // Destroying an unanswered request here settles it: its ReplyTo calls back with closed.
    ops.clear();
    queued_bytes = 0;
    // Taken out under qmu but run after its release: a callback that calls try_feed locks qmu
    // again and would deadlock.
    wake.swap(space_waiters);
  }
  worker_cv.notify_one();
  producer_cv.notify_all();
  for (auto& w : wake) w();
}

namespace {

// Workers whose last handle went on their own thread: joined by the next
// join made elsewhere, or at the end of the process.
struct EndedWorkers {
  std::mutex mu;
  std::vector<std::thread> threads;
  void add(std::thread t) {
    std::lock_guard l(mu);
    threads.push_back(std::move(t));
  }
  void join_all() {
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu);
      // Swapping the list out lets the joins run without mu, so a worker can still add itself
      // meanwhile.
      ts.swap(threads);
    }
    for (auto& t : ts)
      if (t.joinable()) t.join();
  }
  ~EndedWorkers() { join_all(); }
};

EndedWorkers& ended_workers() {
  static EndedWorkers e;
  return e;
}

}  // namespace

void Shared::join_worker() {
  std::unique_lock l(thread_mu);
  if (std::this_thread::get_id() == worker_id) {
    if (thread.joinable()) ended_workers().add(std::move(thread));
    return;
  }
  // Moving the thread out under the lock leaves one caller to join it; later callers find it
  // empty.
  std::thread t = std::move(thread);
  if (!t.joinable()) {
    // Another caller joins it: wait until the loop is over.
    ended_cv.wait(l, [&] { return ended; });
    return;
  }
  // The worker takes thread_mu once more after its loop to set ended, so joining with the lock
  // held would deadlock.
  l.unlock();
  t.join();
  ended_workers().join_all();
}

void join_ended_workers() { ended_workers().join_all(); }

namespace {

// Closes the terminal and joins its worker when the last handle goes.
struct Life {
  std::shared_ptr<Shared> s;
  ~Life() {
    if (!s) return;
    s->close_queue();
    s->join_worker();
  }
};

std::mutex g_png_mu;
vt::PngDecoder g_png;  // under g_png_mu

}  // namespace

void set_default_png_decoder(vt::PngDecoder decoder) {
  std::lock_guard l(g_png_mu);
  g_png = std::move(decoder);
}

vt::PngDecoder default_png_decoder() {
  std::lock_guard l(g_png_mu);
  return g_png;
}

Expected<Terminal, BindError> Terminal::start(TerminalConfig config) {
  auto s = std::make_shared<Shared>();
  s->gate = config.gate ? config.gate : std::make_shared<InputGate>();
  config.gate = s->gate;
  s->size = GridSize{uint16_t(config.vt.cols), uint16_t(config.vt.rows), uint16_t(config.vt.cell_width),
                     uint16_t(config.vt.cell_height)};
  auto vt = vt::Terminal::create(config.vt);
  if (!vt) return std::unexpected(BindError::allocation_failed);
  // Grapheme clustering (mode 2027) on by default.
  (*vt)->set_mode_default(vt::Mode::grapheme_cluster, true);
  // The default is read once, here; a later set_default_png_decoder does not reach this terminal.
  if (!config.png) config.png = default_png_decoder();
  if (config.png) (*vt)->set_png_decoder(config.png);
  s->config = std::move(config);
  {
    // Held until worker_id is stored: a worker that finishes at once must wait for this lock
    // before it can set ended, and join_worker cannot compare against an unset id.
    std::lock_guard l(s->thread_mu);
    try {
      // The thread's own copy of s keeps Shared alive while the worker runs, even when the last
      // handle is already gone.
      s->thread = std::thread([s, t = std::move(*vt)]() mutable {
        ::pthread_setname_np(::pthread_self(), "korvane-vt");
        run_worker(s, std::move(t));
        std::lock_guard done(s->thread_mu);
        s->ended = true;
        s->ended_cv.notify_all();
      });
    } catch (const std::system_error&) {
      return std::unexpected(BindError::allocation_failed);
    }
    s->worker_id = s->thread.get_id();
  }
  Terminal h(s);
  // Copies of the handle share this pointer, so Life's destructor runs once, with the last copy. A
  // failed start returns before this and has nothing to join.
  h.life_ = std::shared_ptr<void>(new Life{s}, [](void* p) { delete static_cast<Life*>(p); });
  return h;
}

TermStatus Terminal::perform(TerminalOp op) { return offer(op); }

TermStatus Terminal::offer(TerminalOp& op) {
  if (s_->term_closed.load()) return TermStatus::closed;
  if (auto* c = std::get_if<op::SetColors>(&op)) {
    const size_t n = c->palette.size();
    // A palette of 8 entries or a colour of 0x1000000 is rejected before anything is queued.
    bool ok = (n == 0 || n == 16 || n == 256) && c->fg <= 0xFFFFFF && c->bg <= 0xFFFFFF &&
              (!c->cursor || *c->cursor <= 0xFFFFFF);
    for (uint32_t p : c->palette) ok = ok && p <= 0xFFFFFF;
    if (!ok) return TermStatus::rejected;
  }
  if (is_input(op)) {
    // The gate's lock is held until the operation is queued. Once a thread has shut the gate under
    // that lock, no further input enters the queue; input queued earlier stays there.
    std::lock_guard g(s_->gate->mu);
    if (!s_->gate->open) return TermStatus::done;  // dropped by rule
    return perform_locked(op);
  }
  return perform_locked(op);
}

TermStatus Terminal::perform_locked(TerminalOp& op) {
  {
    std::lock_guard l(s_->qmu);
    if (s_->qclosed || s_->stop_reason) return TermStatus::closed;
    if (s_->ops.size() >= kMaxQueuedOps) {
      // With the queue full, a mouse operation with action 2 is dropped yet reported as done;
      // other operations get busy and stay intact in op.
      if (auto* m = std::get_if<op::Mouse>(&op); m && m->action == 2) return TermStatus::done;
      return TermStatus::busy;
    }
    // Output draws from the same counter, which orders the two queues against each other. A
    // refused operation uses up no number.
    s_->ops.emplace_back(s_->next_seq++, std::move(op));
  }
  s_->worker_cv.notify_one();
  return TermStatus::done;
}

namespace {
bool size_ok(const GridSize& g) {
  return g.cols >= 1 && g.cols <= 1000 && g.rows >= 1 && g.rows <= 500 && g.cell_width && g.cell_height;
}
}  // namespace

TermStatus Terminal::resize(uint64_t packed) {
  // Held across the queueing, so that concurrent resizes are queued in the same order as they are
  // stored, and size() does not show a refused one.
  std::lock_guard l(s_->size_mu);
  GridSize g = GridSize::unpack(packed);
  // Filled in before the check: 100 by 30 with cells 0 by 0, over stored cells of 8 by 17, is
  // queued as 100, 30, 8, 17.
  if (!g.cell_width) g.cell_width = s_->size.cell_width;
  if (!g.cell_height) g.cell_height = s_->size.cell_height;
  if (!size_ok(g)) return TermStatus::rejected;
  const TermStatus st = perform(op::Resize{g});
  if (st == TermStatus::done) s_->size = g;
  return st;
}

TermStatus Terminal::resize_view(uint64_t packed) {
  std::lock_guard l(s_->size_mu);
  const GridSize g = GridSize::unpack(packed);
  // Unlike in resize, a cell size of 0 is not replaced and is rejected.
  if (!size_ok(g)) return TermStatus::rejected;
  const TermStatus st = perform(op::ResizeView{g});
  if (st == TermStatus::done) {
    if (s_->config.view_sets_size) {
      s_->size = g;
    } else {
      s_->size.cell_width = g.cell_width;
      s_->size.cell_height = g.cell_height;
    }
  }
  return st;
}

GridSize Terminal::size() const {
  std::lock_guard l(s_->size_mu);
  return s_->size;
}

void Terminal::stop(bool has_code, int32_t code) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard l(s_->qmu);
    // The first stop wins; a later one, or one after close, changes no status. From here on new
    // output and operations are answered with closed, while queued ones stay for the worker.
    if (!s_->qclosed && !s_->stop_reason) s_->stop_reason = std::pair{has_code, code};
    wake.swap(s_->space_waiters);
  }
  s_->worker_cv.notify_one();
  s_->producer_cv.notify_all();
  for (auto& w : wake) w();
}

void Terminal::close() { s_->close_queue(); }

bool Terminal::closed() const {
  if (s_->term_closed.load()) return true;
  std::lock_guard l(s_->qmu);
  return s_->qclosed;
}

std::shared_ptr<InputGate> Terminal::gate() const { return s_->gate; }

Terminal::FeedResult Terminal::try_feed(std::string_view bytes) {
  FeedResult r;
  {
    std::lock_guard l(s_->qmu);
    if (s_->qclosed || s_->stop_reason) {
      r.closed = true;
      return r;
    }
    // Once one producer is refused, all are until the flag is cleared, so a small later write
    // cannot slip ahead of the refused one. For example, 1,000,000 queued bytes plus 65,536 exceed
    // 1,048,576 and set the flag.
    if (s_->producers_waiting || s_->queued_bytes + bytes.size() > kMaxQueuedOutput) {
      s_->producers_waiting = true;
      return r;
    }
    const uint64_t seq = s_->next_seq++;
    s_->queued_bytes += bytes.size();
    auto& chunks = s_->chunks;
    // Coalesce with the newest chunk when nothing came between them.
    if (!chunks.empty() && chunks.back().first + 1 == seq && chunks.back().second.size() + bytes.size() <= kMaxChunk) {
      // The merged chunk takes the newest number. After a chunk numbered 7, output numbered 8
      // joins it and the chunk becomes 8. Had an operation taken 8, the output would be 9 and
      // start a new chunk, so it is not moved ahead of that operation.
      chunks.back().second.append(bytes);
      chunks.back().first = seq;
    } else {
      chunks.emplace_back(seq, std::string(bytes));
    }
    r.accepted = true;
  }
  s_->worker_cv.notify_one();
  return r;
}

void Terminal::on_space(std::function<void()> wake) {
  {
    std::lock_guard l(s_->qmu);
    // The flag may have been cleared since the refusal; a callback stored now could miss its
    // wake-up, so it runs at once instead.
    if (!s_->qclosed && s_->producers_waiting) {
      s_->space_waiters.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

TermStatus Terminal::feed_blocking(std::string_view bytes) {
  while (!bytes.empty()) {
    // A single write above 1 MiB would be refused every time, hence the pieces: 150,000 bytes go
    // as 65,536, 65,536 and 18,928.
    const std::string_view piece = bytes.substr(0, kMaxChunk);
    for (;;) {
      auto r = try_feed(piece);
      if (r.closed) return TermStatus::closed;
      if (r.accepted) break;
      std::unique_lock l(s_->qmu);
      // The flag is tested under qmu, so a wake-up between the refusal and this wait is not lost.
      // Another producer may take the space first, hence the loop.
      s_->producer_cv.wait(l, [&] { return s_->qclosed || s_->stop_reason || !s_->producers_waiting; });
    }
    bytes.remove_prefix(piece.size());
  }
  return TermStatus::done;
}

size_t Terminal::queued_output() const {
  std::lock_guard l(s_->qmu);
  return s_->queued_bytes;
}

uint64_t Terminal::frame_generation() const { return s_->frames.generation.load(); }

Expected<uint64_t, BindError> Terminal::read_frame(uint64_t base, std::vector<uint8_t>& buffer) {
  std::lock_guard l(s_->frames.mu);
  size_t need = compose_frame(s_->frames, base, buffer);
  // compose_frame returns the size it needs. The second attempt runs under the same lock, so the
  // need should not have changed, and the last resize trims a buffer that was too large.
  if (need > buffer.size()) {
    buffer.resize(need, 0);
    need = compose_frame(s_->frames, base, buffer);
    if (need > buffer.size()) return std::unexpected(BindError::frame_store_unavailable);
  }
  buffer.resize(need);
  const uint64_t gen = s_->frames.generation.load();
  uint64_t w = s_->frames.watermark.load();
  // Raises the watermark, never lowers it: with gen 8, a watermark of 5 becomes 8 and one of 9
  // stays. A failed exchange reloads w.
  while (w < gen && !s_->frames.watermark.compare_exchange_weak(w, gen)) {
  }
  return gen;
}

std::shared_ptr<const ImageCopy> Terminal::image(uint32_t id) const {
  std::lock_guard l(s_->frames.mu);
  auto it = s_->frames.images.find(id);
  return it == s_->frames.images.end() ? nullptr : it->second;
}

void Terminal::add_frame_listener(std::function<void()> listener) {
  std::lock_guard l(s_->listeners_mu);
  s_->listeners.push_back(std::move(listener));
}

namespace {

// Waits on the calling thread for an answer that comes to a callback.
template <class A>
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<A> answer;
  void put(A a) {
    std::lock_guard l(mu);
    answer = std::move(a);
    cv.notify_all();
  }
  A wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return answer.has_value(); });
    return std::move(*answer);
  }
};

template <class A, class Start>
A wait_for_answer(Start start) {
  // Shared with the callback, because the worker may still be leaving put when wait returns. Do
  // not call this on the terminal's own worker, which would wait for an answer only it can give.
  auto w = std::make_shared<Waiter<A>>();
  start([w](A a) { w->put(std::move(a)); });
  return w->wait();
}

}  // namespace

// A refused request keeps its operation here: its reply is muted and the
// refusal answers instead.
template <class T, class Op, class Done>
void Terminal::ask(Op op, Done done) {
  auto fn = std::make_shared<Done>(std::move(done));
  // A refused operation is still in o and its ReplyTo sends closed when o is destroyed. With a
  // full queue, done gets busy; muting swallows that second call, which would otherwise break the
  // rule of one answer.
  auto muted = std::make_shared<bool>(false);
  op.reply = ReplyTo<T>([fn, muted](TermStatus st, std::optional<T> v) {
    if (!*muted) (*fn)(st, std::move(v));
  });
  TerminalOp o(std::move(op));
  if (const TermStatus st = offer(o); st != TermStatus::done) {
    *muted = true;
    (*fn)(st, std::nullopt);
  }
}

void Terminal::copy_selection(std::function<void(Answer)> done) {
  ask<std::string>(op::CopySelection{}, [done = std::move(done)](TermStatus st, std::optional<std::string> v) {
    done(Answer{st, std::move(v)});
  });
}

void Terminal::link_at(uint16_t col, uint16_t row, std::function<void(Answer)> done) {
  ask<std::string>(op::LinkAt{col, row, {}},
                       [done = std::move(done)](TermStatus st, std::optional<std::string> v) { done(Answer{st, std::move(v)}); });
}

void Terminal::read_screen(std::function<void(ScreenAnswer)> done) {
  ask<ScreenText>(op::ReadScreen{}, [done = std::move(done)](TermStatus st, std::optional<ScreenText> v) {
    done(ScreenAnswer{st, std::move(v)});
  });
}

Terminal::Answer Terminal::copy_selection() {
  return wait_for_answer<Answer>([this](auto put) { copy_selection(std::move(put)); });
}

Terminal::Answer Terminal::link_at(uint16_t col, uint16_t row) {
  return wait_for_answer<Answer>([this, col, row](auto put) { link_at(col, row, std::move(put)); });
}

Terminal::ScreenAnswer Terminal::read_screen() {
  return wait_for_answer<ScreenAnswer>([this](auto put) { read_screen(std::move(put)); });
}

TermStatus Terminal::barrier(std::chrono::milliseconds wait) {
  auto p = std::make_shared<std::promise<void>>();
  auto f = p->get_future();
  if (auto st = perform(op::Barrier{p}); st != TermStatus::done) return st;
  if (f.wait_for(wait) != std::future_status::ready) return TermStatus::timed_out;
  try {
    f.get();
  } catch (const std::future_error&) {
    return TermStatus::closed;
  }
  return TermStatus::done;
}

// Does not ask the worker to end, so without an earlier close or stop it waits as long as the
// worker runs.
void Terminal::join() { s_->join_worker(); }

}  // namespace korvane::term
