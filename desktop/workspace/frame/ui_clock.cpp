#include "desktop/workspace/frame/ui_clock.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

namespace {
class QtClock final : public UiClock {
public:
  MonoClock::time_point now() const override { return MonoClock::now(); }
  std::shared_ptr<void> after(std::chrono::milliseconds d, std::function<void()> f) override {
    // The timer dies with the handle, so a dropped handle never fires.
    auto t = std::make_shared<QTimer>();
    t->setSingleShot(true);
    QObject::connect(t.get(), &QTimer::timeout, [f = std::move(f)] { f(); });
    t->start(d);
    return t;
  }
};

class WindowFocus final : public FocusHost {
public:
  explicit WindowFocus(QQuickWindow* w) : w_(w) {}
  std::optional<std::string> focused() const override {
    for (QQuickItem* i = w_ ? w_->activeFocusItem() : nullptr; i; i = i->parentItem())
      if (!i->objectName().isEmpty()) return i->objectName().toStdString();
    return std::nullopt;
  }
  // Of several items of one name, the one on screen; one not shown yet (a
  // page coming up with this change) still takes the focus for when it is.
  void focus(const std::string& id) override {
    if (!w_) return;
    const QString name = QString::fromStdString(id);
    if (auto* i = find_shown_item(w_->contentItem(), name)) return i->forceActiveFocus();
    // The host search on screen: the sidebar's, or the host list's own while
    // the list is in front and the sidebar's is hidden.
    if (id == kHostSearch)
      if (auto* i = find_shown_item(w_->contentItem(), QStringLiteral("host-list-search"))) return i->forceActiveFocus();
    if (auto* i = find_named_item(w_->contentItem(), name)) i->forceActiveFocus();
  }
  void blur() override { focus(kRootFocus); }

private:
  static QQuickItem* find_shown_item(QQuickItem* at, const QString& name) {
    if (!at || !at->isVisible()) return nullptr;
    if (at->objectName() == name) return at;
    for (auto* c : at->childItems())
      if (auto* f = find_shown_item(c, name)) return f;
    return nullptr;
  }
  QPointer<QQuickWindow> w_;
};
}  // namespace

std::unique_ptr<UiClock> qt_clock() { return std::make_unique<QtClock>(); }

std::unique_ptr<FocusHost> window_focus(QQuickWindow* window) { return std::make_unique<WindowFocus>(window); }

QQuickItem* find_named_item(QQuickItem* at, const QString& name) {
  if (!at) return nullptr;
  if (at->objectName() == name) return at;
  for (auto* c : at->childItems())
    if (auto* f = find_named_item(c, name)) return f;
  return nullptr;
}

}  // namespace korvane::desktop::workspace
