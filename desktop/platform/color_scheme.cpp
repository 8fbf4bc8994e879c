/*
 * Subscribes to the portal's change signal on the session bus, then reads the present value, and
 * passes both kinds of answer to one callback. Watcher::spawn builds a State, which gives its
 * BusWatch the setup() function to run. The signal handler and the first read both decode through
 * from_variant() and scheme_from(), so an unusable value from either causes no callback.
 */
#include "desktop/platform/color_scheme.h"

#include <string>

#include "desktop/platform/bus_watch.h"

namespace korvane::desktop::platform::color_scheme {

namespace {
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The value, possibly wrapped once more (Read answers a variant in a variant).
std::optional<Scheme> from_variant(const sdbus::Variant& v, int depth = 0) {
  try {
    if (v.containsValueOfType<std::uint32_t>()) return scheme_from(v.get<std::uint32_t>());
    // Unwraps one level at most: a number inside two further variants gives nullopt.
    if (depth == 0 && v.containsValueOfType<sdbus::Variant>()) return from_variant(v.get<sdbus::Variant>(), 1);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
}  // namespace

std::optional<Scheme> scheme_from(std::uint32_t value) {
  // Checked before the cast, which keeps the low eight bits: 257 would otherwise become 1, dark.
  if (value > 2) return std::nullopt;
  return Scheme(value);
}

struct Watcher::State {
  explicit State(std::function<void(Scheme)> f) : watch([f = std::move(f)](BusWatch& w) { setup(w, f); }) {}

  static void setup(BusWatch& w, const std::function<void(Scheme)>& changed) {
    w.adopt(sdbus::createSessionBusConnection());
    // Followed before it is read: a change in between is not lost.
    const std::string rule = std::string("type='signal',interface='") + kSettings +
                             "',member='SettingChanged',path='" + kPath + "',arg0='" + kNamespace + "',arg1='" + kKey + "'";
    // The handler holds its own copy of the callback, as it runs after setup() has returned.
    w.on_signal(rule, [changed](sdbus::Message& msg) {
      try {
        std::string ns, key;
        sdbus::Variant value;
        msg >> ns >> key >> value;
        if (ns != kNamespace || key != kKey) return;
        if (auto s = from_variant(value)) changed(*s);
      } catch (const std::exception&) {
      }
    });
    auto& proxy = w.keep(sdbus::createProxy(w.connection(), kPortal, kPath));
    std::optional<Scheme> now;
    try {
      sdbus::Variant v;
      proxy.callMethod("ReadOne").onInterface(kSettings).withArguments(std::string(kNamespace), std::string(kKey)).storeResultsTo(v);
      now = from_variant(v);
    } catch (const std::exception&) {
      // An older portal: only Read, whose answer is wrapped once more.
      sdbus::Variant v;
      // A failure of this second call is not caught here and leaves setup() as an exception.
      proxy.callMethod("Read").onInterface(kSettings).withArguments(std::string(kNamespace), std::string(kKey)).storeResultsTo(v);
      now = from_variant(v);
    }
    // Tests for a value, not for a preference: 0 is still reported, as no_preference.
    if (now) changed(*now);
  }

  BusWatch watch;
};

std::unique_ptr<Watcher> Watcher::spawn(std::function<void(Scheme)> changed) {
  auto w = std::unique_ptr<Watcher>(new Watcher);
  w->state_ = std::make_unique<State>(std::move(changed));
  return w;
}

// Defaulted here because deleting State through unique_ptr needs its full definition.
Watcher::~Watcher() = default;
bool Watcher::settled() const { return state_->watch.settled(); }
bool Watcher::listening() const { return state_->watch.listening(); }

}  // namespace korvane::desktop::platform::color_scheme
