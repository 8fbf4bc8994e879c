#pragma once
// The frame's notice line and the window's error line.
#include <functional>
#include <optional>
#include <string>

#include "desktop/i18n/local_text.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class Notices : public virtual WindowBase {
public:
  // A text as it stands (or none: the line goes).
  virtual void set_notice(std::optional<std::string> text) = 0;
  // A text made in the window's language, again after each switch while it stands.
  virtual void set_notice(i18n::LocalText text) = 0;
  // The notice as shown now, in the window's language.
  virtual std::optional<std::string> notice() const = 0;
  // The notice's button: `act` runs once, and the notice goes with it.
  virtual void set_notice_action(i18n::LocalText label, std::function<void()> act) = 0;
  virtual const std::optional<std::string>& error_text() const = 0;
  virtual void set_error_text(std::optional<std::string> t) = 0;

protected:
  ~Notices() = default;
};

}  // namespace korvane::desktop::workspace
