#include "desktop/view/terminal_item.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGTexture>
#include <QTimer>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/view/input_method.h"

// The canvas's state and its terminal: frames in, colours, metrics and the
// grid size out. Painting is in terminal_paint.cpp, input in terminal_input.cpp.
namespace korvane::desktop::view {

// A closed terminal has ended and shows it. A full queue or a refused value
// loses the operation: the log says so once for each run of refusals.
void TerminalItem::note_refusal(term::TermStatus status) {
  if (status == term::TermStatus::done || status == term::TermStatus::closed) {
    refusal_told_ = false;
    return;
  }
  if (std::exchange(refusal_told_, true)) return;
  log::logger("korvane::view")->warn("the terminal refused an operation (status {})", int(status));
}

const QString& TerminalItem::font_family() {
  static const QString family = QStringLiteral("JetBrains Mono");
  return family;
}

TerminalItem::TerminalItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  setFlag(ItemIsFocusScope);
  setFlag(ItemAcceptsInputMethod);
  setAcceptedMouseButtons(Qt::AllButtons);
  setAcceptHoverEvents(true);
  setActiveFocusOnTab(false);  // Tab belongs to the program in the terminal
  clock_.start();
  frame_timings_ = qgetenv("KORVANE_FRAME_TIMINGS") == "1";
  blink_timer_ = new QTimer(this);
  blink_timer_->setInterval(530);
  connect(blink_timer_, &QTimer::timeout, this, [this] {
    blink_off_ = !blink_off_;
    update();
  });
}

namespace {
// Runs on the render thread, after its last use of the textures this frame.
class DeleteTextures final : public QRunnable {
public:
  DeleteTextures(std::vector<QSGTexture*> t, std::shared_ptr<SharedAtlas> atlas, QSGTexture* held)
      : textures_(std::move(t)), atlas_(std::move(atlas)), held_(held) {}
  void run() override {
    for (auto* t : textures_) delete t;
    if (atlas_) delete atlas_->release(held_);
    atlas_.reset();  // the last holder's atlas goes here too, with its textures
  }

private:
  std::vector<QSGTexture*> textures_;
  std::shared_ptr<SharedAtlas> atlas_;
  QSGTexture* held_;
};
}  // namespace

void TerminalItem::releaseResources() {
  std::vector<QSGTexture*> textures;
  for (auto& [key, e] : images_)
    if (e.texture) textures.push_back(std::exchange(e.texture, nullptr));
  auto* job = new DeleteTextures(std::move(textures), std::move(atlas_), std::exchange(atlas_texture_, nullptr));
  atlas_.reset();
  // The render thread may still draw the nodes that sample them this frame.
  if (window()) {
    window()->scheduleRenderJob(job, QQuickWindow::AfterSynchronizingStage);
  } else {
    job->run();
    delete job;
  }
}

TerminalItem::~TerminalItem() {
  *alive_ = 0;
  // Still here only when the item never left a window (its scene graph is gone by now).
  if (atlas_) delete atlas_->release(atlas_texture_);
  for (auto& [key, e] : images_) delete e.texture;
}

void TerminalItem::attach(term::Terminal terminal) {
  term_.emplace(std::move(terminal));
  std::weak_ptr<int> alive = alive_;
  QPointer<TerminalItem> self(this);
  // One pull per burst of frames: the worker posts only while none is queued.
  auto queued = frame_queued_;
  term_->add_frame_listener([alive, self, queued] {
    if (alive.expired() || queued->exchange(true)) return;
    bridge::ui_executor().execute([self, queued] {
      queued->store(false);
      if (self) self->on_frame();
    });
  });
  apply_colors();
  grid_.reset();
  polish();
  on_frame();
}

void TerminalItem::set_resize_handler(ResizeHandler h) {
  resize_ = std::move(h);
  grid_.reset();
  polish();
}

void TerminalItem::on_frame() {
  if (!term_) return;
  if (term_->frame_generation() == frame_.generation) return;
  auto g = term_->read_frame(frame_.generation, frame_buffer_);
  if (!g) return;
  if (frame_.apply(frame_buffer_)) {
    if (frame_timings_) {
      frame_pulled_ns_ = clock_.nsecsElapsed();
      frame_rows_ = frame_.applied_rows;
    }
    emit frameChanged();
    update();
    refresh_accessibility();
    sync_blink();
  }
}

void TerminalItem::sync_blink(bool restart) {
  const bool blinks = focused_ && (frame_.cursor_flags & 2) && frame_.cursor_visible() && term_ && !term_->closed();
  if (!blinks || restart) {
    if (blink_off_) update();
    blink_off_ = false;
    blink_timer_->stop();
  }
  if (blinks && !blink_timer_->isActive()) blink_timer_->start();
}

namespace {
std::optional<bool> g_a11y_override;
}
bool TerminalItem::accessibility_active() { return g_a11y_override.value_or(QAccessible::isActive()); }
void TerminalItem::override_accessibility(std::optional<bool> on) { g_a11y_override = on; }

void TerminalItem::set_title(const QString& t) {
  if (t == title_) return;
  title_ = t;
  if (!accessibility_active()) return;
  QAccessibleEvent ev(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&ev);
}

void TerminalItem::refresh_accessibility() {
  if (!accessibility_active() || a11y_.generation == frame_.generation) return;
  const qint64 now = clock_.elapsed();
  // At most one publication per 250 ms; a burst is folded into one.
  if (a11y_published_ms_ >= 0 && now - a11y_published_ms_ < 250) {
    if (!a11y_timer_) {
      a11y_timer_ = true;
      QPointer<TerminalItem> self(this);
      QTimer::singleShot(int(250 - (now - a11y_published_ms_)), this, [self] {
        if (!self) return;
        self->a11y_timer_ = false;
        self->refresh_accessibility();
      });
    }
    return;
  }
  a11y_.publish(frame_);
  a11y_published_ms_ = now;
  QAccessibleTextUpdateEvent ev(this, 0, QString(), a11y_.all());
  QAccessible::updateAccessibility(&ev);
  QAccessibleTextCursorEvent cur(this, a11y_.caret());
  QAccessible::updateAccessibility(&cur);
}

void TerminalItem::set_roles(const QVariantMap& m) {
  roles_ = m;
  apply_colors();
  emit themeChanged();
}
void TerminalItem::set_terminal_colors(const QVariantMap& m) {
  terminal_colors_ = m;
  apply_colors();
  emit themeChanged();
}
void TerminalItem::set_dark(bool d) {
  dark_ = d;
  apply_colors();
  emit themeChanged();
}

void TerminalItem::apply_colors() {
  colors_ = ViewColors::from_theme(roles_, terminal_colors_, dark_);
  ++colours_version_;
  if (!colors_.valid) return;
  if (term_) perform(term::op::SetColors{colors_.foreground, colors_.background, colors_.cursor, colors_.palette});
  update();
}

void TerminalItem::set_font_size(int size) {
  size = std::clamp(size, 8, 72);
  if (size == font_size_) return;
  font_size_ = size;
  grid_.reset();
  polish();
  update();
  emit fontSizeChanged();
}

void TerminalItem::update_metrics() {
  dpr_ = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  QFont f(font_family());
  f.setPixelSize(font_size_);
  QFontMetricsF fm(f);
  qreal adv = fm.horizontalAdvance(QLatin1Char('M'));
  if (adv <= 0) adv = 0.6 * font_size_;
  cell_w_ = std::max<uint32_t>(1, uint32_t(std::lround(adv * dpr_)));
  cell_h_ = std::max<uint32_t>(1, uint32_t(std::lround(font_size_ * 1.3076923 * dpr_)));
  // Centre the line box in the cell.
  QFont fd(font_family());
  fd.setPixelSize(std::max(1, int(std::lround(font_size_ * dpr_))));
  QFontMetricsF fmd(fd);
  ascent_ = (cell_h_ - (fmd.ascent() + fmd.descent())) / 2 + fmd.ascent();
}

void TerminalItem::geometryChange(const QRectF& n, const QRectF& o) {
  QQuickItem::geometryChange(n, o);
  polish();
}

void TerminalItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) {
    grid_.reset();
    polish();
  }
  if (change == ItemSceneChange && value.window) {
    // Each frame re-registers the input method while this canvas has the focus.
    bridge::ui_executor().execute([self = QPointer<TerminalItem>(this)] {
      if (self) follow_frames_for_input_method(self.data());
    });
  }
  QQuickItem::itemChange(change, value);
}

void TerminalItem::updatePolish() {
  update_metrics();
  if (!term_) return;
  const qreal lw = cell_w_ / dpr_, lh = cell_h_ / dpr_;
  term::GridSize g;
  g.cols = uint16_t(std::clamp<qreal>(std::floor(width() / lw), 1, 1000));
  g.rows = uint16_t(std::clamp<qreal>(std::floor(height() / lh), 1, 500));
  g.cell_width = uint16_t(cell_w_);
  g.cell_height = uint16_t(cell_h_);
  if (!grid_ || *grid_ != g) {
    const bool taken = resize_ ? resize_(g) : term_->resize_view(g.packed()) == term::TermStatus::done;
    if (taken) grid_ = g;
    // A full queue is tried again on a later frame (not from inside the
    // polish, which Qt takes for a loop); a closed terminal keeps its size.
    else if (!term_->closed()) QTimer::singleShot(16, this, [this] { polish(); });
  }
}

namespace {
// Kitty images sent as PNG, decoded on the terminal's worker. The header's
// size is checked before any pixel is decoded.
bool decode_png(std::string_view png, int& width, int& height, std::vector<uint8_t>& rgba) {
  constexpr int kMaxSide = 10000;
  QByteArray data = QByteArray::fromRawData(png.data(), qsizetype(png.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return false;
  QImage img;
  if (!reader.read(&img)) return false;
  img = img.convertToFormat(QImage::Format_RGBA8888);
  if (img.isNull()) return false;
  width = img.width();
  height = img.height();
  rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + size_t(y) * size_t(width) * 4, img.constScanLine(y), size_t(width) * 4);
  return true;
}
}  // namespace

void register_view_types() {
  term::set_default_png_decoder(decode_png);
  qmlRegisterType<TerminalItem>("Korvane.View", 1, 0, "TerminalItem");
  install_terminal_accessibility();
}

}  // namespace korvane::desktop::view
