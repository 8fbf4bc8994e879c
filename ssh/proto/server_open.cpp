// Channels the server opens: parsed, handed to the handler as a pending open
// that is answered exactly once.
#include "ssh/proto/connection.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

bool known_type(std::string_view t) {
  return t == "forwarded-tcpip" || t == "forwarded-streamlocal@openssh.com" || t == "auth-agent@openssh.com" ||
         t == "session" || t == "x11" || t == "direct-tcpip" || t == "direct-streamlocal@openssh.com";
}

}  // namespace

PendingOpen::PendingOpen(std::weak_ptr<Client> client, ServerOpen info, std::uint32_t sender, std::uint32_t window,
                         std::uint32_t max_packet)
    : client_(std::move(client)), info_(std::move(info)), sender_(sender), window_(window), max_packet_(max_packet) {}

PendingOpen::PendingOpen(PendingOpen&& o) noexcept
    : client_(std::move(o.client_)),
      info_(std::move(o.info_)),
      sender_(o.sender_),
      window_(o.window_),
      max_packet_(o.max_packet_),
      answered_(o.answered_) {
  o.answered_ = true;
}

PendingOpen::~PendingOpen() {
  if (!answered_) refuse(kOpenAdministrativelyProhibited, "");
}

std::shared_ptr<Channel> PendingOpen::accept() {
  if (answered_) return nullptr;
  answered_ = true;
  auto c = client_.lock();
  if (!c || !c->alive()) return nullptr;
  return c->accept_open(sender_, window_, max_packet_);
}

void PendingOpen::refuse(std::uint32_t reason, std::string_view description, std::string_view language) {
  if (answered_) return;
  answered_ = true;
  if (auto c = client_.lock()) c->refuse_open(sender_, reason, description, language);
}

std::shared_ptr<Channel> Client::accept_open(std::uint32_t sender, std::uint32_t window, std::uint32_t max_packet) {
  auto ch = new_channel();
  ch->on_confirm(sender, window, max_packet, false);
  Writer w = transport_->begin(msg::kChannelOpenConfirmation);
  w.u32(sender).u32(ch->local_id()).u32(ch->window_max()).u32(kLocalMaxPacket);
  if (!transport_->commit()) return nullptr;
  return user_handle(ch);
}

void Client::refuse_open(std::uint32_t sender, std::uint32_t reason, std::string_view description,
                         std::string_view lang) {
  if (!transport_->alive()) return;
  Writer w = transport_->begin(msg::kChannelOpenFailure);
  w.u32(sender).u32(reason).string(description).string(lang);
  (void)transport_->commit();
}

Expected<void> Client::handle_channel_open(Reader& r) {
  ServerOpen info;
  info.type = r.text();
  std::uint32_t sender = r.u32(), window = r.u32(), max_packet = r.u32();
  if (!r.ok()) return fail(ErrorKind::Protocol, "malformed channel open");
  if (!known_type(info.type)) {
    refuse_open(sender, kOpenUnknownChannelType, "Unknown channel type", "en");
    return {};
  }
  if (info.type == "forwarded-tcpip" || info.type == "direct-tcpip") {
    info.address = r.text();
    info.port = r.u32();
    info.originator = r.text();
    info.originator_port = r.u32();
  } else if (info.type == "forwarded-streamlocal@openssh.com" || info.type == "direct-streamlocal@openssh.com") {
    info.path = r.text();
  } else if (info.type == "x11") {
    info.originator = r.text();
    info.originator_port = r.u32();
  }
  if (!r.ok()) return fail(ErrorKind::Protocol, "malformed channel open");
  PendingOpen pending(weak_from_this(), std::move(info), sender, window, max_packet);
  if (on_channel_open) on_channel_open(std::move(pending));
  // Unanswered (no handler, or the handler kept nothing): refused on destruction.
  return {};
}

}  // namespace korvane::ssh::proto
