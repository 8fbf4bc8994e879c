#pragma once
// The SSH transport layer client (RFC 4253): identification, packets, key
// exchange and re-exchange (strict kex), ext-info, disconnect. Runs over any
// ByteStream. All calls must come from coroutines on the stream's executor,
// the strand async::make_strand gave the stream.
//
// Reading is pull-based: next_message() returns the next message that is not
// the transport's own business (kex, ignore, debug, ext-info are handled
// inside, re-exchanges included). Sending is synchronous into a send buffer
// that a writer task drains; messages other than key exchange are held back
// while an exchange runs and go out right after our NEWKEYS.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "ssh/proto/byte_stream.h"
#include "ssh/proto/error.h"
#include "ssh/proto/hostkey_verify.h"
#include "ssh/proto/ident.h"
#include "ssh/proto/kex.h"
#include "ssh/proto/kexinit.h"
#include "common/async/broadcast.h"
#include "common/async/deadline.h"
#include "ssh/proto/packet.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

// What a long operation gives when its Cancel token (Closed) or its time
// limit (Timeout) stopped it.
inline Error stopped(const async::Deadline& d, std::string_view what) {
  return d.expired() ? Error{ErrorKind::Timeout, 0, std::string(what) + " timed out"}
                     : Error{ErrorKind::Closed, 0, std::string(what) + " cancelled"};
}

struct HostKeyInfo {
  std::string algorithm;  // negotiated host-key algorithm
  Bytes key;              // public key blob as the server sent it
  bool first_exchange = true;
  std::string server_ident;
};

// Decides whether the server's host key is accepted; may wait for a person.
using HostKeyCheck = std::function<asio::awaitable<Expected<void>>(const HostKeyInfo&)>;

struct TransportConfig {
  Preferences prefs = Preferences::defaults();
  GexSizes gex;
  std::uint64_t rekey_bytes = std::uint64_t(1) << 30;
  std::chrono::seconds rekey_time{3600};
  HostKeyCheck host_key_check;  // empty: accept every key (tests only)
  std::shared_ptr<SignatureVerifier> verifier;  // empty: built-in
  std::string client_ident{kClientIdentification};
  // The server's identification line must arrive within this (none: no limit).
  // A host-key question later in the handshake is not bounded by it.
  std::optional<std::chrono::milliseconds> ident_limit;
};

struct ServerExtensions {
  bool received = false;
  std::vector<std::string> server_sig_algs;
  bool publickey_hostbound = false;
  std::vector<std::pair<std::string, Bytes>> all;
};

struct KexStats {
  std::uint32_t exchanges = 0;
  std::chrono::microseconds last_duration{0};  // our KEXINIT to the peer's NEWKEYS
  std::chrono::microseconds last_compute{0};   // our own computation in that exchange
};

class Transport {
public:
  Transport(std::unique_ptr<ByteStream> stream, TransportConfig cfg);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Identification exchange and the first key exchange. A cancelled or
  // timed-out handshake ends the transport.
  asio::awaitable<Expected<void>> handshake(Cancel cancel = {}, async::TimeLimit limit = {});

  // The next message for the layers above; the view stays valid until the
  // next call. Errors are final.
  asio::awaitable<Expected<ByteView>> next_message();
  // Sequence number of the packet next_message() returned last (for
  // SSH_MSG_UNIMPLEMENTED).
  std::uint32_t last_seq() const { return last_seq_; }

  // Sends one message (its first byte is the message number).
  Expected<void> send(ByteView payload);
  // Builds a message in place: begin() writes the message number and returns
  // a writer positioned after it; commit() seals it.
  Writer begin(std::uint8_t type);
  Expected<void> commit();

  // Waits until the send buffer is below its high-water mark and no key
  // exchange holds messages back.
  asio::awaitable<Expected<void>> wait_writable(Cancel cancel = {}, async::TimeLimit limit = {});
  bool writable() const { return !error_ && !kex_active_ && out_.size() < high_water_; }
  // Waits until everything queued is written to the stream.
  asio::awaitable<Expected<void>> flush(Cancel cancel = {}, async::TimeLimit limit = {});
  // The writer has work it has not finished (a batch out, or one queued it
  // will take when it next runs): what is sealed now leaves no sooner than
  // what is sealed just before it takes the queue.
  bool writer_busy() const { return writer_started_ && (writing_ || !out_.empty()); }
  // Runs each time the writer is about to take the queue, so that the layer
  // above can seal what it gathered while the writer was busy.
  void set_before_write(std::function<void()> f) { before_write_ = std::move(f); }

  // Starts a key re-exchange now (no-op while one runs).
  void rekey();

  // Sends DISCONNECT, writes it out and closes the stream.
  asio::awaitable<void> disconnect(std::uint32_t reason, std::string_view description,
                                   std::string_view language = "");
  // Sends DISCONNECT for a protocol failure and keeps `e` as the reason.
  asio::awaitable<void> fail_connection(const Error& e);
  // Closes the stream at once.
  void close();
  // Ends the transport with an error that every later call returns.
  void set_error(Error e);

  // The sealed bytes queued for the writer (tests look at what was sent
  // before any writer runs).
  ByteView queued_output() const { return out_; }
  void clear_queued_output() { out_.clear(); }

  bool alive() const { return !error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }
  const std::string& server_ident() const { return server_ident_; }
  ByteView session_id() const { return session_id_; }
  ByteView host_key() const { return host_key_; }
  ByteView exchange_signature() const { return exchange_signature_; }
  const Negotiated& negotiated() const { return negotiated_; }
  // What the server offered in its last KEXINIT.
  const KexInit& server_offer() const { return server_offer_; }
  const ServerExtensions& extensions() const { return extensions_; }
  const KexStats& kex_stats() const { return kex_stats_; }
  bool strict_kex() const { return strict_; }
  asio::any_io_executor executor() const { return ex_; }
  std::uint64_t packets_sent() const { return packets_sent_; }

  // The kernel's socket buffer holds what is in flight; ours only needs to
  // keep it fed, and each of our two buffers stays at its high mark. The mark
  // follows how fast the stream takes bytes: about kDrainBudget of them, so a
  // fast link is fed in large writes while a slow one keeps few bytes queued
  // ahead of a key typed into a terminal on the same connection.
  static constexpr std::size_t kHighWater = 128 * 1024;
  static constexpr std::size_t kMaxHighWater = 2 * 1024 * 1024;
  static constexpr std::chrono::microseconds kDrainBudget{2000};
  // The mark after a full batch of `bytes` took `took` to write: halfway from
  // `mark` towards what the stream takes in kDrainBudget at that pace, so one
  // quick or slow batch moves it only so far.
  static std::size_t next_high_water(std::size_t mark, std::size_t bytes, std::chrono::steady_clock::duration took);

private:
  // Reads the peer's DISCONNECT, ends the transport with it and returns it.
  Error take_disconnect(ByteView message);
  struct Packet;
  asio::awaitable<Expected<void>> handshake_steps();
  asio::awaitable<Expected<ByteView>> read_packet();
  asio::awaitable<Expected<void>> fill(std::size_t need);
  asio::awaitable<Expected<void>> run_kex(Bytes their_kexinit);
  asio::awaitable<void> writer_loop();
  asio::awaitable<void> rekey_timer_loop(Cancel life);
  Expected<void> send_kexinit();
  Expected<void> send_now(ByteView payload);
  void handle_ext_info(ByteView payload);
  Expected<void> derive_keys(const KexMethod& m, ByteView h);
  void maybe_rekey();
  Expected<void> check() const;

  asio::any_io_executor ex_;
  std::unique_ptr<ByteStream> stream_;
  TransportConfig cfg_;
  std::shared_ptr<SignatureVerifier> verifier_;

  PacketEncoder enc_;
  PacketDecoder dec_;
  Bytes out_, spare_;      // send buffer and the one being written
  std::size_t high_water_ = kHighWater;
  bool writing_ = false;
  bool writer_started_ = false;
  Bytes deferred_;         // length-prefixed payloads held back during kex
  std::size_t build_mark_ = 0;
  bool build_deferred_ = false;
  // Receive buffer, [in_pos_, in_end_) unread; left uninitialised so that
  // only the pages reads reach become resident.
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t in_pos_ = 0, in_end_ = 0;
  std::uint32_t last_seq_ = 0;

  std::string server_ident_;
  Bytes session_id_, host_key_, exchange_signature_;
  Bytes our_kexinit_;
  bool kex_active_ = false;     // our KEXINIT sent, our NEWKEYS not yet
  bool exchanging_ = false;     // an exchange runs, up to the peer's NEWKEYS
  bool kex_first_done_ = false;
  bool handshaking_ = false;
  bool strict_ = false;
  Negotiated negotiated_;
  KexInit server_offer_;
  ServerExtensions extensions_;
  KexStats kex_stats_;
  std::chrono::steady_clock::time_point last_kex_;
  std::uint64_t packets_sent_ = 0;
  std::function<void()> before_write_;

  std::unique_ptr<PacketCipher> pending_send_cipher_, pending_recv_cipher_;
  std::optional<Error> error_;
  async::Broadcast out_ready_;    // the writer has something to write
  async::Broadcast drained_;      // the writer finished a batch / kex state changed
  asio::steady_timer rekey_timer_;
  asio::steady_timer ident_timer_;
  Cancel life_;  // cancelled when the transport is destroyed
};

}  // namespace korvane::ssh::proto
