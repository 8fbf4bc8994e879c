// The upload's last requests on its open file.
#include "sftp/browser/upload_finish.h"

namespace korvane::sftp::browser::write {
namespace {

// A request whose body is one string: a handle or a path.
proto::Packet string_packet(proto::Type t, const std::string& text) {
  proto::Packet p(t, text.size() + 16);
  p.writer().string(text);
  return p;
}

// FSETSTAT, then the fsync where offered and wanted.
std::vector<proto::Packet> settle_packets(const Browser& b, const std::string& handle, const Attrs& attrs, bool flush) {
  std::vector<proto::Packet> packets;
  proto::Packet set(proto::Type::fsetstat, handle.size() + 40);
  {
    auto w = set.writer();
    w.string(handle);
    proto::encode_attrs(w, attrs);
  }
  // One packet or two come back, so callers take positions from the vector's size and never assume
  // the fsync is there.
  packets.push_back(std::move(set));
  if (b.fsync && flush) {
    proto::Packet f(proto::Type::extended, handle.size() + 40);
    f.writer().string("fsync@openssh.com").string(handle);
    packets.push_back(std::move(f));
  }
  return packets;
}

// Each request sent without waiting for its answer, in order; stops at the
// first that cannot go (`sent` holds those that went).
asio::awaitable<BrowserResult<void>> send_each(proto::Client& s, std::vector<proto::Packet> packets,
                                               std::vector<proto::Client::Pending>& sent) {
  for (auto& p : packets) {
    // This waits for the send only; the reply is collected later through the pending entry.
    auto pending = co_await s.send(std::move(p));
    if (!pending) co_return std::unexpected(from_client(pending.error()));
    // Entries keep the order of the packets, which lets both callers tell by index which request a
    // reply belongs to.
    sent.push_back(std::move(*pending));
  }
  co_return BrowserResult<void>{};
}

}  // namespace

asio::awaitable<BrowserResult<std::optional<Attrs>>> finish_handle(const Browser& b, const std::string& handle,
                                                                   const Attrs& attrs, bool want_attrs, bool flush) {
  auto s = b.session;
  std::vector<proto::Client::Pending> sent;
  auto packets = settle_packets(b, handle, attrs, flush);
  // Goes last so that the attributes it reports are those after the FSETSTAT.
  if (want_attrs) packets.push_back(string_packet(proto::Type::fstat, handle));
  auto went = co_await send_each(*s, std::move(packets), sent);
  CO_VALUE(went);
  std::optional<Attrs> out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto r = co_await sent[i].reply();
    if (!r) co_return std::unexpected(from_client(r.error()));
    // With the fsync and `want_attrs`, the replies are FSETSTAT 0, fsync 1, FSTAT 2: only index 2
    // is read as attributes, the others as a status.
    if (want_attrs && i + 1 == sent.size()) {
      auto a = proto::Client::attrs_of(*r);
      if (!a) co_return std::unexpected(from_client(a.error()));
      out = std::move(*a);
    } else {
      auto ok = proto::Client::status_of(*r);
      if (!ok) co_return std::unexpected(from_client(ok.error()));
    }
  }
  co_return out;
}

asio::awaitable<BrowserResult<Attrs>> finish_and_close(const Browser& b, RemoteFile& file,
                                                      std::vector<proto::Client::Pending> writes, const Attrs& attrs,
                                                      bool flush) {
  // A file written in place has no temporary and is refused here, before anything is sent.
  if (!file.handle() || !file.temporary()) co_return fail(BrowserError::Kind::protocol);
  auto s = b.session;
  // Copies, because the record's handle and temporary are given up below while both are still
  // needed.
  const RemotePath temp = *file.temporary();
  const std::string handle = *file.handle();
  auto packets = settle_packets(b, handle, attrs, flush);
  // Index of the FSTAT's reply, taken before `writes` is moved from and the last three packets are
  // added. Three writes, FSETSTAT and fsync give 5: FSTAT is 5, CLOSE 6, LSTAT 7.
  const std::size_t settle = writes.size() + packets.size();
  packets.push_back(string_packet(proto::Type::fstat, handle));
  packets.push_back(string_packet(proto::Type::close, handle));
  packets.push_back(string_packet(proto::Type::lstat, temp.text()));
  std::vector<proto::Client::Pending> sent = std::move(writes);
  // On failure `sent` still tells how far it got: with `settle` 5, seven entries mean that the
  // CLOSE went out.
  auto went = co_await send_each(*s, std::move(packets), sent);
  // The close sent: the handle is the close's now, not the record's to close again.
  if (sent.size() > settle + 1) (void)file.take_handle();
  // Checked only after the handle is given up, so a failed LSTAT send cannot leave the record
  // holding a handle whose CLOSE is already out.
  CO_VALUE(went);
  std::optional<BrowserError> first;
  std::optional<Attrs> written, now;
  bool closed = false;
  // A failure does not end the loop: the later replies decide whether the temporary may be
  // removed.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto r = co_await sent[i].reply();
    if (!r) {
      if (!first) first = from_client(r.error());
      continue;
    }
    if (i == settle || i == settle + 2) {
      auto a = proto::Client::attrs_of(*r);
      if (!a) {
        if (!first) first = from_client(a.error());
        continue;
      }
      (i == settle ? written : now) = std::move(*a);
      continue;
    }
    auto ok = proto::Client::status_of(*r);
    if (!ok) {
      if (!first) first = from_client(ok.error());
      continue;
    }
    if (i == settle + 1) closed = true;
  }
  if (first) {
    (void)file.release_temporary();
    // After a refused write, say, the temporary goes only if the close succeeded and the path
    // still shows the attributes the handle had. If the LSTAT failed, `now` is empty and the file
    // stays.
    if (closed && written && now && unchanged(*now, *written)) {
      auto rm = co_await remove_if_unchanged(s, temp, *written);
      CO_VALUE(rm);
    }
    co_return std::unexpected(*first);
  }
  (void)file.release_temporary();
  // Every request succeeded, but the path may show another file, such as one of a different size;
  // the temporary is already released, so it is left there.
  if (!written || !now || !unchanged(*now, *written)) co_return fail(BrowserError::Kind::changed);
  co_return std::move(*written);
}

}  // namespace korvane::sftp::browser::write
