#include "desktop/workspace/ui_clock.h"

#include <QTimer>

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
}  // namespace

std::unique_ptr<UiClock> qt_clock() { return std::make_unique<QtClock>(); }

}  // namespace korvane::desktop::workspace
