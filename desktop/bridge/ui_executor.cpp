#include "desktop/bridge/ui_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace korvane::desktop::bridge {
namespace {

const QEvent::Type kJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class JobEvent final : public QEvent {
public:
  explicit JobEvent(std::unique_ptr<detail::UiJob> job) : QEvent(kJobEvent), job(std::move(job)) {}
  std::unique_ptr<detail::UiJob> job;
};

class Dispatcher final : public QObject {
public:
  bool event(QEvent* e) override {
    if (e->type() != kJobEvent) return QObject::event(e);
    static_cast<JobEvent*>(e)->job->run();
    return true;
  }
};

// Lives on the main thread for the life of the process.
Dispatcher* dispatcher() {
  static Dispatcher* d = [] {
    auto* obj = new Dispatcher;
    if (auto* app = QCoreApplication::instance()) obj->moveToThread(app->thread());
    return obj;
  }();
  return d;
}

}  // namespace

namespace detail {
void post_to_ui(std::unique_ptr<UiJob> job) {
  // While the application goes down, Qt destroys the jobs still queued with its
  // event queue locked; a job whose destruction posts again (a coroutine frame
  // does) must not queue, or it waits for that lock for ever.
  if (QCoreApplication::closingDown() || !QCoreApplication::instance()) return;
  QCoreApplication::postEvent(dispatcher(), new JobEvent(std::move(job)));
}
asio::execution_context& ui_context() {
  static asio::execution_context context;
  return context;
}
}  // namespace detail

bool on_ui_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace korvane::desktop::bridge

namespace korvane::desktop::bridge {
void init_ui_executor() { (void)dispatcher(); }
}  // namespace korvane::desktop::bridge
