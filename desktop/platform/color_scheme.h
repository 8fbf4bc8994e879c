#pragma once
// The desktop's light or dark preference, read from the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting and followed through its
// SettingChanged signal. A thread of its own sets it up (the bus calls block)
// and then waits for bus messages; nothing polls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvane::desktop::platform::color_scheme {

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class Scheme : std::uint8_t { no_preference = 0, dark = 1, light = 2 };
// A value read off the bus; none for anything else (out of range, another type).
std::optional<Scheme> scheme_from(std::uint32_t value);
// Only a stated dark preference gives the dark theme.
inline bool is_dark(Scheme s) { return s == Scheme::dark; }

class Watcher {
public:
  // `changed` runs on the watcher's thread, once with the value read at the
  // start and after each change; it must only post.
  static std::unique_ptr<Watcher> spawn(std::function<void(Scheme)> changed);
  ~Watcher();  // stops and joins the thread
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Past its set-up (listening, or ended because the portal is not there).
  bool settled() const;
  bool listening() const;

  struct State;

private:
  Watcher() = default;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::desktop::platform::color_scheme
