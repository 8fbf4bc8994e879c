#pragma once
// The Sessions page's rows as the tab ring walks them. The ring asks on every
// key, so it never walks a list the page no longer shows.
#include <optional>
#include <string>
#include <vector>

namespace korvane::desktop::workspace {

class SessionList {
public:
  // The rows' keys in the order the page lists them (the page's filter while
  // it is shown; all rows otherwise, as the page opens with all).
  virtual std::vector<std::string> ring_rows() const = 0;
  // The row chosen on the page while the page is shown.
  virtual std::optional<std::string> chosen_row() const = 0;
  // Shows the page with that row chosen, as a click on its card chooses it.
  virtual void choose_row(const std::string& key) = 0;

protected:
  ~SessionList() = default;
};

}  // namespace korvane::desktop::workspace
