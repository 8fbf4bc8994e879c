/*
 * Turns signs of a screen lock from two D-Bus buses into one growing count. Watchers::spawn builds
 * two Watch objects over the same LockEvents, and each gives its setup function to a BusWatch of
 * its own. The setups connect to a bus and register handlers; a handler that recognises a lock
 * calls record_lock. That raises the count and then wakes the reader, so the count is the only
 * thing passed from the watchers to the reader.
 */
#include "desktop/platform/screen_lock.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "desktop/platform/bus_watch.h"

namespace korvane::desktop::platform::screen_lock {

void LockEvents::record_lock() {
  count_.fetch_add(1);
  // The count goes up first, so a reader woken here already finds the new value; an empty wake is
  // allowed.
  if (wake_) wake_();
}

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A variant that holds another type counts as false instead of throwing.
bool variant_is_true(const sdbus::Variant& v) {
  try {
    return v.containsValueOfType<bool>() && v.get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

// One watcher over the shared bus watch, with the count it reports to.
struct Watchers::Watch {
  using Setup = void (*)(BusWatch&, const std::shared_ptr<LockEvents>&);
  // The member events is declared before watch and so is filled first; the lambda copies that
  // member, which would not be set yet in the other order.
  Watch(std::shared_ptr<LockEvents> ev, Setup setup)
      : events(std::move(ev)), watch([events = events, setup](BusWatch& w) { setup(w, events); }) {}
  std::shared_ptr<LockEvents> events;
  BusWatch watch;  // last: its thread starts once the rest stands
};

namespace {

void setup_screen_saver(BusWatch& w, const std::shared_ptr<LockEvents>& events) {
  w.adopt(sdbus::createSessionBusConnection());
  // No sender or path: a true from any object counts. A name whose match fails is skipped.
  for (const char* iface : kScreenSaverInterfaces) {
    try {
      const std::string rule = std::string("type='signal',interface='") + iface + "',member='ActiveChanged'";
      w.on_signal(rule, [events](sdbus::Message& msg) {
        if (lone_boolean(msg) == true) events->record_lock();  // exactly one boolean, true
      });
    } catch (const std::exception&) {
    }
  }
}

void setup_logind(BusWatch& w, const std::shared_ptr<LockEvents>& events) {
  w.adopt(sdbus::createSystemBusConnection());
  auto& manager = w.keep(sdbus::createProxy(w.connection(), kLogind, "/org/freedesktop/login1"));
  sdbus::ObjectPath session;
  // This process's own id picks the session to follow. A failure here is not caught, so it leaves
  // the setup before a handler is registered.
  manager.callMethod("GetSessionByPID")
      .onInterface("org.freedesktop.login1.Manager")
      .withArguments(std::uint32_t(::getpid()))
      .storeResultsTo(session);
  auto* p = &w.keep(sdbus::createProxy(w.connection(), kLogind, session));
  const std::string path = session;
  // Registered before the property steps and outside their try block, so it stays in place when
  // they fail.
  w.on_signal(std::string("type='signal',sender='") + kLogind + "',path='" + path + "',interface='" +
                  kSessionInterface + "',member='Lock'",
              [events](sdbus::Message&) { events->record_lock(); });
  // LockedHint: every value true counts, the first load too (a session locked
  // before the start is reported). Its changes are followed before it is read.
  auto read_hint = [events, p] {
    try {
      sdbus::Variant v = p->getProperty("LockedHint").onInterface(kSessionInterface);
      if (variant_is_true(v)) events->record_lock();
    } catch (const std::exception&) {
    }
  };
  try {
    w.on_signal(
        std::string("type='signal',sender='") + kLogind + "',path='" + path + "',interface='" + kProperties +
            "',member='PropertiesChanged',arg0='" + kSessionInterface + "'",
        [events, read_hint](sdbus::Message& msg) {
          try {
            std::string iface;
            std::map<std::string, sdbus::Variant> changed;
            std::vector<std::string> invalidated;
            msg >> iface >> changed >> invalidated;
            // The new value is used when the signal carries it; when only the name is listed as
            // invalidated, the value is read from the session.
            if (auto it = changed.find("LockedHint"); it != changed.end()) {
              if (variant_is_true(it->second)) events->record_lock();
            } else if (std::find(invalidated.begin(), invalidated.end(), "LockedHint") != invalidated.end()) {
              read_hint();
            }
          } catch (const std::exception&) {
          }
        });
    std::map<std::string, sdbus::Variant> all;
    p->callMethod("GetAll").onInterface(kProperties).withArguments(std::string(kSessionInterface)).storeResultsTo(all);
    // One lock can add more than one: a Lock signal plus a LockedHint that turns true makes 2. The
    // count tells that a lock happened, not how many.
    if (auto it = all.find("LockedHint"); it != all.end() && variant_is_true(it->second)) events->record_lock();
  } catch (const std::exception&) {
    // Properties that cannot be loaded: the Lock signal still counts.
  }
}

}  // namespace

std::unique_ptr<Watchers> Watchers::spawn(std::shared_ptr<LockEvents> events) {
  auto w = std::unique_ptr<Watchers>(new Watchers);
  w->screen_saver_ = std::make_unique<Watch>(events, &setup_screen_saver);
  w->logind_ = std::make_unique<Watch>(events, &setup_logind);
  return w;
}

// Defined here, where Watch is a complete type, because unique_ptr needs that to delete it.
Watchers::~Watchers() = default;

bool Watchers::settled() const { return screen_saver_->watch.settled() && logind_->watch.settled(); }
bool Watchers::screen_saver_listening() const { return screen_saver_->watch.listening(); }
bool Watchers::logind_listening() const { return logind_->watch.listening(); }

}  // namespace korvane::desktop::platform::screen_lock
