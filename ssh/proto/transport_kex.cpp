// The key-exchange driver: owns the exchange hash, host-key verification and
// check, key derivation and the strict-kex rules; the method does the rest.
#include <chrono>

#include "ssh/proto/cipher.h"
#include "ssh/proto/messages.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::proto {

// Keeps the exact bytes sent, because run_kex() parses them again to negotiate and hashes them
// into H. kex_active_ goes up before the send and stays up until our NEWKEYS, so writable() is
// false for that whole span.
Expected<void> Transport::send_kexinit() {
  our_kexinit_ = build_kexinit(cfg_.prefs, !kex_first_done_);
  kex_active_ = true;
  return send_now(our_kexinit_);
}

// Gathers the extensions in a local struct first, then either installs it whole or merges it into
// what an earlier message gave.
void Transport::handle_ext_info(ByteView payload) {
  Reader r(payload);
  r.u8();
  std::uint32_t n = r.u32();
  ServerExtensions ext;
  ext.received = true;
  // The count comes from the peer, so the loop also ends at the first short read: with n = 5 but
  // two complete entries, two are kept.
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    std::string name(r.text());
    ByteView value = r.string();
    if (!r.ok()) break;
    if (name == "server-sig-algs") {
      for (auto a : split_name_list(as_text(value))) ext.server_sig_algs.emplace_back(a);
    } else if (name == "publickey-hostbound@openssh.com") {
      ext.publickey_hostbound = as_text(value) == "0";
    }
    ext.all.emplace_back(std::move(name), Bytes(value.begin(), value.end()));
  }
  // A second EXT_INFO (after user authentication) adds to the first.
  if (extensions_.received) {
    // In a merge a new server-sig-algs list replaces the old one, while `all` only grows and can
    // hold the same name twice.
    for (auto& [k, v] : ext.all) {
      if (k == "server-sig-algs") extensions_.server_sig_algs = ext.server_sig_algs;
      if (k == "publickey-hostbound@openssh.com") extensions_.publickey_hostbound = ext.publickey_hostbound;
      extensions_.all.emplace_back(k, v);
    }
  } else {
    extensions_ = std::move(ext);
  }
}

// Turns the shared secret, H and the session id into one cipher per direction. Both are left
// pending because each direction switches at its own NEWKEYS, at different points in run_kex().
// session_id_ must be set before this runs.
Expected<void> Transport::derive_keys(const KexMethod& m, ByteView h) {
  const SecretBytes& k = m.shared_secret();
  HashAlg alg = m.hash();
  auto derive = [&](char letter, std::size_t need) {
    SecretBytes out;
    crypto::Hasher hs(alg);
    hs.update(ByteView(k.data(), k.size()));
    hs.update(h);
    std::uint8_t c = std::uint8_t(letter);
    hs.update(ByteView(&c, 1));
    hs.update(session_id_);
    Bytes block = hs.final();
    Bytes acc = block;
    // Each further block hashes K, H and all output so far, and the result is cut to `need`. With
    // a 32-byte hash, need = 64 takes one extra round, while need = 16 uses half of the first
    // block.
    while (acc.size() < need) {
      hs.update(ByteView(k.data(), k.size()));
      hs.update(h);
      hs.update(acc);
      Bytes more = hs.final();
      acc.insert(acc.end(), more.begin(), more.end());
    }
    out = SecretBytes(acc.data(), need);
    secure_zero(acc.data(), acc.size());
    secure_zero(block.data(), block.size());
    return out;
  };
  const CipherSpec* c2s = find_cipher(negotiated_.cipher_c2s);
  const CipherSpec* s2c = find_cipher(negotiated_.cipher_s2c);
  if (!c2s || !s2c) return fail(ErrorKind::NoCommonAlgorithm, "cipher not implemented");
  // An AEAD cipher authenticates its own packets, so that direction needs no MAC and its 'E' or
  // 'F' key is not derived.
  const MacSpec* m_c2s = c2s->aead ? nullptr : find_mac(negotiated_.mac_c2s);
  const MacSpec* m_s2c = s2c->aead ? nullptr : find_mac(negotiated_.mac_s2c);
  if ((!c2s->aead && !m_c2s) || (!s2c->aead && !m_s2c)) return fail(ErrorKind::NoCommonAlgorithm, "MAC not implemented");
  DirectionKeys send, recv;
  // 'A', 'C' and 'E' belong to client-to-server, which is our sending side. A cipher without an IV
  // still gets one derived byte here.
  send.iv = derive('A', c2s->iv_len ? c2s->iv_len : 1);
  recv.iv = derive('B', s2c->iv_len ? s2c->iv_len : 1);
  send.key = derive('C', c2s->key_len);
  recv.key = derive('D', s2c->key_len);
  if (m_c2s) send.mac_key = derive('E', m_c2s->key_len);
  if (m_s2c) recv.mac_key = derive('F', m_s2c->key_len);
  pending_send_cipher_ = make_cipher(negotiated_.cipher_c2s, negotiated_.mac_c2s, send, true);
  pending_recv_cipher_ = make_cipher(negotiated_.cipher_s2c, negotiated_.mac_s2c, recv, false);
  if (!pending_send_cipher_ || !pending_recv_cipher_) return fail(ErrorKind::Other, "cipher setup failed");
  return {};
}

// Runs one exchange from the peer's KEXINIT to its NEWKEYS, whichever side began it. `theirs` is
// taken by value because the raw bytes are needed for the hash after later packets have been read.
asio::awaitable<Expected<void>> Transport::run_kex(Bytes theirs) {
  auto started = std::chrono::steady_clock::now();
  using clock = std::chrono::steady_clock;
  clock::duration compute{};
  auto life = life_;
  bool first = !kex_first_done_;
  std::uint32_t their_seq = last_seq_;
  // error_ is assigned after disconnect() returns, so the specific failure is the one that stays
  // recorded for later calls.
  auto die = [&](ErrorKind kind, std::uint32_t reason, std::string_view message) -> asio::awaitable<Expected<void>> {
    Error e{kind, reason, std::string(message)};
    co_await disconnect(reason, e.message);
    error_ = e;
    co_return std::unexpected(e);
  };
  // When we began the exchange our KEXINIT is already out, and a second one must not follow it.
  if (!kex_active_) CO_CHECK(send_kexinit());
  exchanging_ = true;
  struct Exchanging {
    Transport* t;
    Cancel life;
    ~Exchanging() {
      // The transport can be destroyed while this coroutine is suspended, so the guard asks its
      // own copy of the token before touching the object.
      if (!life.is_cancelled()) t->exchanging_ = false;
    }
  } exchanging{this, life};
  auto server = parse_kexinit(theirs);
  if (!server) co_return co_await die(ErrorKind::Protocol, kDisconnectProtocolError, server.error().message);
  auto client = parse_kexinit(our_kexinit_);
  if (!client) co_return co_await die(ErrorKind::Other, kDisconnectProtocolError, "our own KEXINIT: " + client.error().message);
  auto neg = negotiate(*client, *server);
  if (!neg) co_return co_await die(neg.error().kind, kDisconnectKeyExchangeFailed, neg.error().message);
  // Strict mode is settled by the first exchange alone; a re-exchange keeps that value, whatever
  // its own negotiation reports.
  if (first) {
    strict_ = neg->strict;
    // Under strict kex the server's KEXINIT must be its very first packet.
    if (strict_ && their_seq != 0)
      co_return co_await die(ErrorKind::Protocol, kDisconnectProtocolError, "strict kex: KEXINIT was not first");
  }
  negotiated_ = *neg;
  server_offer_ = *server;
  negotiated_.strict = strict_;
  // The server may send a guessed method packet right after its KEXINIT. The guess holds only if
  // its first kex and host-key choices were both negotiated: if it lists A, B and B was chosen,
  // that packet must be dropped.
  bool skip_guess = server->first_kex_follows && (server->kex.empty() || server->kex[0] != neg->kex ||
                                                  server->host_key.empty() || server->host_key[0] != neg->host_key);
  auto method = make_kex(negotiated_.kex, cfg_.gex);
  if (!method) {
    std::string why = "key exchange method not available: " + negotiated_.kex;
    co_return co_await die(ErrorKind::NoCommonAlgorithm, kDisconnectKeyExchangeFailed, why);
  }
  Bytes first_msg;
  auto c0 = clock::now();
  auto started_method = method->start(first_msg);
  // Only our own work is added up, so waits for the network or for a person stay out of
  // last_compute.
  compute += clock::now() - c0;
  if (auto& s = started_method; !s)
    co_return co_await die(s.error().kind, kDisconnectKeyExchangeFailed, s.error().message);
  CO_CHECK(send_now(first_msg));

  // Method messages until the method is done.
  while (true) {
    CO_TRY(p, co_await read_packet());
    std::uint8_t t = p[0];
    if (t == msg::kDisconnect) co_return std::unexpected(take_disconnect(p));
    // These are tolerated except in the first exchange under strict kex, where keys are not yet in
    // place and an extra packet would shift the sequence numbers.
    if (t == msg::kIgnore || t == msg::kDebug || t == msg::kUnimplemented) {
      if (strict_ && first)
        co_return co_await die(ErrorKind::Protocol, kDisconnectProtocolError,
                               "strict kex: unexpected message during key exchange");
      continue;
    }
    if (t < msg::kKexFirst || t > msg::kKexLast)
      co_return co_await die(ErrorKind::Protocol, kDisconnectProtocolError,
                             "unexpected message during key exchange");
    // Only a packet in the key-exchange number range uses up the skip; an ignored message before
    // it does not.
    if (skip_guess) {
      skip_guess = false;
      continue;
    }
    Bytes reply;
    auto c1 = clock::now();
    auto r = method->on_message(p, reply);
    compute += clock::now() - c1;
    if (!r) co_return co_await die(r.error().kind, kDisconnectKeyExchangeFailed, r.error().message);
    if (!reply.empty()) CO_CHECK(send_now(reply));
    if (*r) break;
  }

  // Exchange hash H = hash(V_C, V_S, I_C, I_S, method part).
  auto c2 = clock::now();
  Bytes hin;
  Writer w(hin);
  // Both KEXINITs go in as raw bytes, since rebuilding them from parsed fields could give a
  // different hash than the server's.
  w.string(cfg_.client_ident).string(server_ident_).string(our_kexinit_).string(theirs);
  method->write_hash_tail(w);
  Bytes h = crypto::hash(method->hash(), hin);
  secure_zero(hin.data(), hin.size());
  // The session id is the H of the first exchange and stays fixed across re-exchanges, although
  // each of those has its own H for key derivation.
  if (first) session_id_ = h;

  auto v = verifier_->verify(negotiated_.host_key, method->host_key(), method->signature(), h);
  compute += clock::now() - c2;
  if (!v) co_return co_await die(ErrorKind::HostKeyRejected, kDisconnectHostKeyNotVerifiable, v.error().message);
  HostKeyInfo info{negotiated_.host_key, Bytes(method->host_key().begin(), method->host_key().end()), first,
                   server_ident_};
  // host_key_ still holds the key accepted earlier, so this comparison has to come before the
  // assignment below.
  if (!first && info.key != host_key_)
    co_return co_await die(ErrorKind::HostKeyRejected, kDisconnectHostKeyNotVerifiable,
                           "host key changed during re-exchange");
  if (cfg_.host_key_check) {
    auto ok = co_await cfg_.host_key_check(info);
    // The check may have waited a long time, so the token is tested before any member is used
    // again.
    if (life.is_cancelled()) co_return fail(ErrorKind::Closed, "transport gone");
    if (!ok) {
      Error e = ok.error();
      co_await disconnect(kDisconnectHostKeyNotVerifiable, "host key not accepted");
      error_ = e;
      co_return std::unexpected(e);
    }
  }
  host_key_ = info.key;
  exchange_signature_.assign(method->signature().begin(), method->signature().end());
  auto c3 = clock::now();
  auto derived = derive_keys(*method, h);
  compute += clock::now() - c3;
  if (auto& d = derived; !d)
    co_return co_await die(d.error().kind, kDisconnectKeyExchangeFailed, d.error().message);

  // Our NEWKEYS, then new keys outbound and the held-back messages.
  Bytes nk{msg::kNewKeys};
  // NEWKEYS itself still travels under the old keys; the cipher is swapped only once it is sealed.
  // Swapping earlier would make it unreadable to the server.
  CO_CHECK(send_now(nk));
  enc_.set_cipher(std::move(pending_send_cipher_));
  if (strict_) enc_.reset_seq();
  enc_.reset_counters();
  kex_active_ = false;
  Reader held(deferred_);
  // Held-back payloads are sealed straight into out_, in their original order and under the new
  // keys. No await lies between lowering kex_active_ and the end of this loop, so no newer message
  // can get ahead of them.
  while (held.remaining() > 0) {
    ByteView m = held.string();
    if (!held.ok()) break;
    enc_.encode(out_, m);
    ++packets_sent_;
  }
  secure_zero(deferred_.data(), deferred_.size());
  deferred_.clear();
  out_ready_.notify_all();

  // Their NEWKEYS.
  while (true) {
    CO_TRY(p, co_await read_packet());
    std::uint8_t t = p[0];
    if (t == msg::kNewKeys) break;
    if (t == msg::kDisconnect) co_return std::unexpected(take_disconnect(p));
    if ((t == msg::kIgnore || t == msg::kDebug) && !(strict_ && first)) continue;
    co_return co_await die(ErrorKind::Protocol, kDisconnectProtocolError, "expected NEWKEYS");
  }
  // The peer's NEWKEYS arrived under the old keys, and the next packet uses the new ones, so the
  // switch must happen before another read.
  dec_.set_cipher(std::move(pending_recv_cipher_));
  if (strict_) dec_.reset_seq();
  dec_.reset_counters();
  kex_first_done_ = true;
  last_kex_ = std::chrono::steady_clock::now();
  kex_stats_.exchanges++;
  kex_stats_.last_duration = std::chrono::duration_cast<std::chrono::microseconds>(last_kex_ - started);
  kex_stats_.last_compute = std::chrono::duration_cast<std::chrono::microseconds>(compute);
  // Ends a pending wait on the timer now that last_kex_ is fresh; the broadcast then wakes those
  // waiting for the exchange to finish.
  rekey_timer_.cancel();
  drained_.notify_all();
  co_return Expected<void>{};
}

}  // namespace korvane::ssh::proto
