#pragma once
// How a page receives the parts of the window it uses: its constructor takes
// `WindowParts<WaitLayer, Navigation>` (say), which the composition root and the
// tests fill from the whole Workspace, so the page itself never sees more.
#include <tuple>
#include <type_traits>

namespace korvane::desktop::workspace {

template <class... Part>
class WindowParts {
public:
  template <class Whole>
    requires(std::is_convertible_v<Whole&, Part&> && ...)
  WindowParts(Whole& whole) : parts_(static_cast<Part&>(whole)...) {}  // NOLINT: converts on purpose

  // A page hands the parts one of its own pieces uses on from its own.
  template <class... Other>
  WindowParts(const WindowParts<Other...>& other) : parts_(other.template get<Part>()...) {}  // NOLINT

  template <class P>
  P& get() const {
    return std::get<P&>(parts_);
  }

private:
  std::tuple<Part&...> parts_;
};

}  // namespace korvane::desktop::workspace
