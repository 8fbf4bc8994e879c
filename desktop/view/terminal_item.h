#pragma once
// The terminal canvas: a Qt Quick item that paints the frames of one
// term::Terminal through the scene graph (a glyph atlas texture and vertex
// geometry), and turns keys, the input method, the mouse and pastes into
// terminal operations. Overlays (search bar, paste confirmation) are QML
// bound to its properties.
#include <QElapsedTimer>
#include <QPointer>
#include <QImage>
#include <QQuickItem>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "desktop/view/accessible_text.h"
#include "desktop/view/cell_paint.h"
#include "desktop/view/glyph_atlas.h"
#include "desktop/view/key_translate.h"
#include "desktop/view/view_colors.h"
#include "term/binding/frame.h"
#include "term/binding/terminal.h"

class QSGTexture;
class QTimer;

namespace korvane::desktop::view {
namespace vt = term::vt;

class TerminalItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QVariantMap roles READ roles WRITE set_roles NOTIFY themeChanged)
  Q_PROPERTY(QVariantMap terminalColors READ terminal_colors WRITE set_terminal_colors NOTIFY themeChanged)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY themeChanged)
  Q_PROPERTY(int fontSize READ font_size WRITE set_font_size NOTIFY fontSizeChanged)
  Q_PROPERTY(QString hoveredUri READ hovered_uri NOTIFY hoveredUriChanged)
  Q_PROPERTY(bool pastePending READ paste_pending NOTIFY pasteChanged)
  Q_PROPERTY(QString pastePreview READ paste_preview NOTIFY pasteChanged)
  Q_PROPERTY(int pasteLines READ paste_lines NOTIFY pasteChanged)
  Q_PROPERTY(bool pasteHasControls READ paste_has_controls NOTIFY pasteChanged)
  Q_PROPERTY(int searchCount READ search_count NOTIFY frameChanged)
  Q_PROPERTY(int searchIndex READ search_index NOTIFY frameChanged)
  Q_PROPERTY(bool searchHasCurrent READ search_has_current NOTIFY frameChanged)
  // What the screen shows, rows joined by line feeds, trailing blanks dropped.
  Q_PROPERTY(QString screenText READ screen_text NOTIFY frameChanged)

public:
  explicit TerminalItem(QQuickItem* parent = nullptr);
  ~TerminalItem() override;

  void attach(term::Terminal terminal);
  // Where the grid size goes (the session, so the pty or channel follows); true
  // when taken. None: straight to the terminal.
  using ResizeHandler = std::function<bool(const term::GridSize&)>;
  void set_resize_handler(ResizeHandler h);
  // The grid size last taken; none before the first.
  const std::optional<term::GridSize>& grid() const { return grid_; }
  // Further terminals that receive every paste and committed text as well.
  void set_broadcast_targets(std::vector<term::Terminal> targets) { broadcast_ = std::move(targets); }
  const term::FrameState& frame() const { return frame_; }
  // The image cache: entries, those decoded, and pictures drawn by the last paint.
  struct ImageCacheState {
    std::size_t entries = 0, ready = 0, drawn = 0;
    uint64_t bytes = 0;
  };
  ImageCacheState image_cache() const;
  QSize cell_size() const { return {int(cell_w_), int(cell_h_)}; }  // device pixels
  // The glyph atlas this canvas draws from (shared by the window's canvases); none before the first paint.
  const SharedAtlas* atlas() const { return atlas_.get(); }
  // Accessibility text, kept only while QAccessible is active.
  const AccessibleText& accessible_text() const { return a11y_; }
  // QAccessible::isActive(), unless a test without an AT-SPI bus overrides it.
  static bool accessibility_active();
  static void override_accessibility(std::optional<bool> on);
  QString accessible_title() const { return title_.isEmpty() ? QStringLiteral("Terminal") : title_; }
  // The tab's title (the program's own or the host's): the terminal's name
  // for a screen reader, told to it when it changes.
  void set_title(const QString& t);
  bool frame_timings() const { return frame_timings_; }
  // For tests: the layout used for level-0 code points.
  void set_level0(std::unique_ptr<Level0> l) { level0_ = std::move(l); }

  QVariantMap roles() const { return roles_; }
  void set_roles(const QVariantMap& m);
  QVariantMap terminal_colors() const { return terminal_colors_; }
  void set_terminal_colors(const QVariantMap& m);
  bool dark() const { return dark_; }
  void set_dark(bool d);
  int font_size() const { return font_size_; }
  void set_font_size(int size);
  QString hovered_uri() const { return hovered_uri_; }
  bool paste_pending() const { return pending_paste_.has_value(); }
  QString paste_preview() const;
  int paste_lines() const;
  bool paste_has_controls() const;
  int search_count() const { return int(frame_.search.count); }
  int search_index() const { return int(frame_.search.index); }
  bool search_has_current() const { return frame_.search.has_current; }
  QString screen_text() const;

  // Pastes: text with line breaks or control characters waits for finishPaste.
  Q_INVOKABLE void paste(const QString& text);
  Q_INVOKABLE void finishPaste(int choice);  // 0 cancel, 1 as one line, 2 unchanged
  Q_INVOKABLE void pasteClipboard();
  Q_INVOKABLE void copySelection();
  // The screen and all of the scrollback selected; the scrollback emptied.
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void clearScrollback();
  Q_INVOKABLE void search(const QString& text);
  Q_INVOKABLE void searchStep(bool next);
  Q_INVOKABLE void endSearch();

signals:
  void themeChanged();
  void fontSizeChanged();
  void hoveredUriChanged();
  void pasteChanged();
  void frameChanged();
  void openUrlRequested(const QString& url);
  // A mouse button went down on the canvas (the user chose this terminal).
  void pressed();

protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
  // Leaving the window: the textures go on the render thread, after its last use of them.
  void releaseResources() override;
  void geometryChange(const QRectF& n, const QRectF& o) override;
  void updatePolish() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void hoverMoveEvent(QHoverEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

private:
  void on_frame();
  void apply_colors();
  void update_metrics();
  void send_key(QKeyEvent* e, vt::KeyAction action);
  void follow_input();
  void send_mouse(uint8_t action, uint8_t button, uint8_t clicks, QPointF pos, Qt::KeyboardModifiers m);
  QPoint cell_at(QPointF pos) const;
  void set_focus_state(bool on);
  void update_hover(QPointF pos);
  void copy_to_primary();
  template <class Op>
  void perform(Op op) {
    if (!term_) return;
    QElapsedTimer t;
    if (frame_timings_) t.start();
    note_refusal(term_->perform(std::move(op)));
    if (frame_timings_) std::fprintf(stderr, "terminal_call_us=%lld\n", (long long)(t.nsecsElapsed() / 1000));
  }
  void note_refusal(term::TermStatus status);
  bool refusal_told_ = false;
  static const QString& font_family();

  std::optional<term::Terminal> term_;
  ResizeHandler resize_;
  std::vector<term::Terminal> broadcast_;
  // The view's terminal first, then every broadcast target, each its own copy.
  template <class Make>
  void perform_all(Make make) {
    perform(make());
    for (auto& t : broadcast_) note_refusal(t.perform(make()));
  }
  term::FrameState frame_;
  std::vector<uint8_t> frame_buffer_;
  std::shared_ptr<std::atomic<bool>> frame_queued_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<int> alive_ = std::make_shared<int>(1);

  QVariantMap roles_, terminal_colors_;
  bool dark_ = true;
  ViewColors colors_;
  int font_size_ = 13;
  qreal dpr_ = 1;
  uint32_t cell_w_ = 8, cell_h_ = 17;
  qreal ascent_ = 13;
  std::optional<term::GridSize> grid_;
  // Taken in the paint step: the window's atlas, and the texture this canvas's
  // nodes draw with.
  std::shared_ptr<SharedAtlas> atlas_;
  QSGTexture* atlas_texture_ = nullptr;
  // Pictures of the placed images by (image id, generation), decoded off the
  // UI thread. Touched on the UI thread and in the paint step, which runs
  // while the UI thread waits.
  using ImageKey = std::pair<uint32_t, uint64_t>;
  struct ImageEntry {
    bool ready = false;
    QImage picture;
    QSGTexture* texture = nullptr;  // made from the picture in the paint step
    qint64 last_used = 0;
  };
  std::map<ImageKey, ImageEntry> images_;
  uint64_t image_bytes_ = 0;
  bool image_timer_pending_ = false;
  std::size_t images_drawn_ = 0;
  void decode_image(ImageKey key);
  // What the last paint built per row, and what it was built with.
  struct PaintedRow {
    std::shared_ptr<const term::FrameRow> row;
    int cursor_col = -1;                      // a block cursor drawn on the row
    uint32_t cursor_rgb = 0;
    std::optional<std::pair<int, int>> hover;  // the hovered link's columns on it
    RowGeometry geometry;
  };
  std::vector<PaintedRow> painted_;
  PaintSetting painted_setting_;  // without the cursor's place and the hovered link
  uint64_t colours_version_ = 1, painted_colours_ = 0;
  uint64_t painted_resets_ = 0;
  // The paint's steps (terminal_paint.cpp); the cells' own are CellPainter's.
  void take_atlas();
  PaintSetting paint_setting() const;
  void paint_composition(const PaintSetting& s, ColorQuads& box, TexQuads& text);
  void paint_rows(const PaintSetting& setting, ColorQuads& bg, TexQuads& glyphs, ColorQuads& top);
  void paint_images(const PaintSetting& s, QSGNode* const (&layers)[3]);
  void evict_images(qint64 now);
  void schedule_image_expiry(const std::vector<ImageKey>& placed, qint64 now);
  void print_frame_metrics(qint64 paint_us);
  void image_decoded(ImageKey key, QImage picture);
  QElapsedTimer clock_;

  std::unique_ptr<Level0> level0_;
  bool caps_lock_ = false;
  bool focused_ = false;
  // A blinking cursor (the terminal's own state says so) turns off and on while
  // the canvas has the focus; typing shows it again at once.
  QTimer* blink_timer_ = nullptr;
  bool blink_off_ = false;
  void sync_blink(bool restart = false);
  QString composition_;
  std::optional<std::string> pending_paste_;

  bool selecting_ = false;
  QPoint drag_anchor_;
  bool dragged_ = false;
  uint8_t reported_buttons_ = 0;
  int clicks_ = 0;
  qint64 last_click_ms_ = 0;
  QPoint last_click_cell_;
  float scroll_remainder_ = 0;
  float wheel_notches_ = 0;  // a wheel's part notches, for a program that reads the mouse
  QString hovered_uri_;
  std::optional<std::tuple<int, int, int>> hovered_span_;  // row, first col, end col
  bool frame_timings_ = false;
  qint64 frame_pulled_ns_ = -1;  // when the frame being painted was pulled in
  uint32_t frame_rows_ = 0;      // its row blocks
  AccessibleText a11y_;
  qint64 a11y_published_ms_ = -1;
  bool a11y_timer_ = false;
  QString title_;
  void refresh_accessibility();
};

// Makes TerminalItem known to QML as Korvane.View/TerminalItem.
void register_view_types();

}  // namespace korvane::desktop::view
