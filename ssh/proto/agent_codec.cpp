#include "ssh/proto/agent.h"

namespace korvane::ssh::proto::agent {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

Bytes framed(const Bytes& body) {
  Bytes out;
  Writer(out).string(body);
  return out;
}

// Skips the private fields of a key type so the comment after them can be
// found. The field layout is the one OpenSSH's agent protocol uses.
bool skip_key_fields(std::string_view type, Reader& r) {
  auto strings = [&](int n) {
    for (int i = 0; i < n; ++i) r.string();
  };
  if (type == "ssh-ed25519") strings(2);
  else if (type == "ssh-ed25519-cert-v01@openssh.com") strings(3);
  else if (type == "ssh-rsa") strings(6);                  // n e d iqmp p q
  else if (type == "ssh-rsa-cert-v01@openssh.com") strings(5);  // cert d iqmp p q
  else if (type.starts_with("ecdsa-sha2-nistp") && !type.ends_with("-cert-v01@openssh.com")) strings(3);  // curve Q d
  else if (type.starts_with("ecdsa-sha2-nistp")) strings(2);  // cert d
  else return false;
  return r.ok();
}

Expected<std::vector<Constraint>> parse_constraints(Reader& r) {
  std::vector<Constraint> out;
  while (r.remaining() > 0) {
    Constraint c;
    std::uint8_t k = r.u8();
    switch (k) {
      case 1:
        c.kind = Constraint::Kind::Lifetime;
        c.value = r.u32();
        break;
      case 2:
        c.kind = Constraint::Kind::Confirm;
        break;
      case 3:
        c.kind = Constraint::Kind::MaxSign;
        c.value = r.u32();
        break;
      case 255: {
        c.kind = Constraint::Kind::Extension;
        c.name = r.text();
        // The contents run to the end: nothing marks their length.
        ByteView rest = r.rest();
        c.data.assign(rest.begin(), rest.end());
        break;
      }
      default:
        return fail(ErrorKind::Protocol, "unknown agent key constraint");
    }
    if (!r.ok()) return fail(ErrorKind::Protocol, "malformed agent key constraint");
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Bytes encode(const Request& req) {
  Bytes body;
  Writer w(body);
  std::visit(Overload{
                 [&](const RequestIdentities&) { w.u8(kRequestIdentities); },
                 [&](const SignRequest& s) { w.u8(kSignRequest).string(s.key_blob).string(s.data).u32(s.flags); },
                 [&](const AddIdentity& a) {
                   w.u8(a.constraints.empty() ? kAddIdentity : kAddIdConstrained).string(a.key_type);
                   w.raw(ByteView(a.key_fields.data(), a.key_fields.size())).string(a.comment);
                   for (const auto& c : a.constraints) {
                     w.u8(std::uint8_t(c.kind));
                     if (c.kind == Constraint::Kind::Lifetime || c.kind == Constraint::Kind::MaxSign) w.u32(c.value);
                     if (c.kind == Constraint::Kind::Extension) w.string(c.name).raw(c.data);
                   }
                 },
                 [&](const RemoveIdentity& r) { w.u8(kRemoveIdentity).string(r.key_blob); },
                 [&](const RemoveAllIdentities&) { w.u8(kRemoveAllIdentities); },
                 [&](const Lock& l) { w.u8(kLock).string(l.passphrase.view()); },
                 [&](const Unlock& l) { w.u8(kUnlock).string(l.passphrase.view()); },
                 [&](const Extension& e) { w.u8(kExtension).string(e.name).raw(e.data); },
             },
             req);
  Bytes out = framed(body);
  secure_zero(body.data(), body.size());
  return out;
}

Expected<Request> parse_request(ByteView body) {
  Reader r(body);
  std::uint8_t type = r.u8();
  if (!r.ok()) return fail(ErrorKind::Protocol, "empty agent message");
  auto bad = [] { return fail(ErrorKind::Protocol, "malformed agent request"); };
  switch (type) {
    case kRequestIdentities:
      if (!r.done()) return bad();
      return RequestIdentities{};
    case kSignRequest: {
      SignRequest s;
      ByteView k = r.string(), d = r.string();
      s.flags = r.u32();
      if (!r.done()) return bad();
      s.key_blob.assign(k.begin(), k.end());
      s.data.assign(d.begin(), d.end());
      return s;
    }
    case kAddIdentity:
    case kAddIdConstrained: {
      AddIdentity a;
      a.key_type = r.text();
      Reader fields = r;
      ByteView start = r.rest();
      Reader walk(start);
      if (!skip_key_fields(a.key_type, walk)) return bad();
      std::size_t field_len = start.size() - walk.remaining();
      a.key_fields = SecretBytes(start.data(), field_len);
      a.comment = walk.text();
      if (!walk.ok()) return bad();
      if (type == kAddIdConstrained) {
        auto c = TRY(parse_constraints(walk));
        a.constraints = std::move(c);
        if (a.constraints.empty()) return bad();
      } else if (!walk.done()) {
        return bad();
      }
      (void)fields;
      return a;
    }
    case kRemoveIdentity: {
      ByteView k = r.string();
      if (!r.done()) return bad();
      return RemoveIdentity{Bytes(k.begin(), k.end())};
    }
    case kRemoveAllIdentities:
      if (!r.done()) return bad();
      return RemoveAllIdentities{};
    case kLock:
    case kUnlock: {
      std::string_view p = r.text();
      if (!r.done()) return bad();
      if (type == kLock) return Lock{SecretString(p)};
      return Unlock{SecretString(p)};
    }
    case kExtension: {
      Extension e;
      e.name = r.text();
      ByteView rest = r.rest();
      if (!r.ok()) return bad();
      e.data.assign(rest.begin(), rest.end());
      return e;
    }
    default:
      return fail(ErrorKind::Protocol, "unknown agent request");
  }
}

Bytes encode(const Response& resp) {
  Bytes body;
  Writer w(body);
  std::visit(Overload{
                 [&](const Success& s) { w.u8(kSuccess).raw(s.data); },
                 [&](const Failure& f) { w.u8(f.extension_failure ? kExtensionFailure : kFailure); },
                 [&](const IdentitiesAnswer& a) {
                   w.u8(kIdentitiesAnswer).u32(std::uint32_t(a.identities.size()));
                   for (const auto& id : a.identities) w.string(id.key_blob).string(id.comment);
                 },
                 [&](const SignResponse& s) { w.u8(kSignResponse).string(s.signature); },
             },
             resp);
  return framed(body);
}

Expected<Response> parse_response(ByteView body, std::uint8_t asked) {
  Reader r(body);
  std::uint8_t type = r.u8();
  if (!r.ok()) return fail(ErrorKind::Protocol, "empty agent message");
  if (type == kFailure) return Failure{};
  if (type == kExtensionFailure) return Failure{true};
  if (type == kSuccess) {
    ByteView rest = r.rest();
    return Success{Bytes(rest.begin(), rest.end())};
  }
  if (type == kIdentitiesAnswer && asked == kRequestIdentities) {
    std::uint32_t n = r.u32();
    IdentitiesAnswer a;
    // Each identity takes at least 8 bytes; refuse counts the body cannot hold.
    if (!r.ok() || n > r.remaining() / 8) return fail(ErrorKind::Protocol, "malformed identities answer");
    for (std::uint32_t i = 0; i < n; ++i) {
      ByteView k = r.string();
      std::string_view c = r.text();
      if (!r.ok()) return fail(ErrorKind::Protocol, "malformed identities answer");
      a.identities.push_back({Bytes(k.begin(), k.end()), std::string(c)});
    }
    if (!r.done()) return fail(ErrorKind::Protocol, "malformed identities answer");
    return a;
  }
  if (type == kSignResponse && asked == kSignRequest) {
    ByteView s = r.string();
    if (!r.done()) return fail(ErrorKind::Protocol, "malformed sign response");
    return SignResponse{Bytes(s.begin(), s.end())};
  }
  return fail(ErrorKind::Protocol, "unexpected agent response");
}

Extension make_session_bind(const SessionBind& b) {
  Extension e;
  e.name = std::string(kSessionBind);
  Writer(e.data).string(b.host_key).string(b.session_id).string(b.signature).boolean(b.forwarding);
  return e;
}

Expected<SessionBind> parse_session_bind(const Extension& e) {
  if (e.name != kSessionBind) return fail(ErrorKind::Protocol, "not a session-bind extension");
  Reader r(e.data);
  SessionBind b;
  ByteView h = r.string(), s = r.string(), sig = r.string();
  b.forwarding = r.boolean();
  if (!r.done()) return fail(ErrorKind::Protocol, "malformed session-bind");
  b.host_key.assign(h.begin(), h.end());
  b.session_id.assign(s.begin(), s.end());
  b.signature.assign(sig.begin(), sig.end());
  return b;
}

}  // namespace korvane::ssh::proto::agent
