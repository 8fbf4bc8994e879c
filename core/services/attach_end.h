#pragma once
// The end of a remote terminal attach. A server that refuses the attach
// because another client holds the terminal says so in its message; the
// session then needs a takeover, and its current terminals leave it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::core::session {
class Session;
}

namespace korvane::core::services {

enum class AttachEnd : std::uint8_t { takeover = 1, failed = 2 };

// takeover: longer than 22 bytes, beginning with "terminal attach failed:"
// and containing "retry with --takeover"; anything else is failed.
AttachEnd classify_attach_end(std::string_view message) noexcept;

// Hears of a link's state change; the link holds it weakly.
class AttachLinkOwner {
public:
  virtual ~AttachLinkOwner() = default;
  virtual void link_changed(AttachEnd outcome) = 0;
};

// A remote attach as the end of its terminal stream sees it.
class AttachLink {
public:
  AttachLink(std::weak_ptr<session::Session> session, std::weak_ptr<AttachLinkOwner> owner);

  // A link taken down no longer acts on its session.
  void set_live(bool live);
  bool live() const;
  // The last end reported; none while the stream runs.
  std::optional<AttachEnd> state() const;

  // The stream ended with `message`: a takeover case marks the live link's
  // session as needing a takeover and detaches its terminals. Either way the
  // outcome becomes the link's state and its owner hears of it.
  AttachEnd ended(std::string message);

private:
  mutable std::mutex mu_;
  bool live_ = true;
  std::optional<AttachEnd> state_;
  std::weak_ptr<session::Session> session_;
  std::weak_ptr<AttachLinkOwner> owner_;
};

}  // namespace korvane::core::services
