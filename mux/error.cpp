/*
 * Translates a multiplexer failure into a CodedError for callers that act on codes, and into a
 * short English text. Both switch over the same Kind values, so a new kind needs a case in
 * mux_code() and one in display(). The two carry different amounts of detail, because each decides
 * for itself which kinds include the error's text.
 */
#include "mux/error.h"

#include "common/coded_error.h"

namespace korvane {
namespace {

// Several kinds share a code: listing_failed, attach_failed, refused and herdr_refused all become
// remote_failed, so the code alone doesn't tell them apart. The switch has no default, which lets
// a compiler warn about a kind without a case.
ErrorCode mux_code(mux::MuxError::Kind k) {
  using K = mux::MuxError::Kind;
  switch (k) {
    case K::unexpected_output: return ErrorCode::protocol_error;
    case K::listing_failed: return ErrorCode::remote_failed;
    case K::attach_failed: return ErrorCode::remote_failed;
    case K::session_gone: return ErrorCode::not_found;
    case K::control_unavailable: return ErrorCode::unsupported;
    case K::timed_out: return ErrorCode::timeout;
    case K::transport: return ErrorCode::connection_lost;
    case K::refused: return ErrorCode::remote_failed;
    case K::invalid_input: return ErrorCode::invalid_input;
    case K::cancelled: return ErrorCode::cancelled;
    case K::unsupported_host: return ErrorCode::unsupported;
    case K::program_missing: return ErrorCode::not_found;
    case K::socket_forward_refused: return ErrorCode::permission_denied;
    case K::herdr_refused: return ErrorCode::remote_failed;
    case K::busy: return ErrorCode::resource_exhausted;
    case K::herdr_controlled: return ErrorCode::already_exists;
    case K::storage_unavailable: return ErrorCode::vault_locked;
  }
  return ErrorCode::internal;
}

}  // namespace

// Every multiplexer failure carries the "mux" domain; tmux's own refusal text
// goes along as the detail, already cleaned by the reader.
CodedError CodedError::from_mux(const mux::MuxError& e) {
  using K = mux::MuxError::Kind;
  // Handled ahead of the general path because this kind also needs its own key and an explicit
  // "none" as next action, which the mapping by code does not supply.
  if (e.kind == K::herdr_controlled)
    return CodedError("mux", ErrorCode::already_exists).with_key("mux.herdr_controlled")
        .with_next_action(NextAction::none());
  CodedError out("mux", mux_code(e.kind));
  if (e.kind == K::refused) {
    out.key = "mux.refused";
    // An empty text adds no "detail" entry, so readers of the details must allow for its absence.
    if (!e.text.empty()) out.details["detail"] = e.text;
  }
  return out;
}

std::string mux::MuxError::display() const {
  switch (kind) {
    case Kind::unexpected_output: return "unexpected multiplexer output: " + text;
    case Kind::listing_failed: return "session listing failed";
    case Kind::attach_failed: return "attaching to the session failed";
    case Kind::session_gone: return "the session no longer exists";
    case Kind::control_unavailable: return "tmux control mode is unavailable";
    case Kind::timed_out: return "timed out: " + text;
    case Kind::transport: return "transport failed: " + text;
    // The text is not appended for this kind; it travels only as the detail that from_mux() sets.
    case Kind::refused: return "tmux refused the command";
    case Kind::invalid_input: return "invalid input";
    case Kind::cancelled: return "cancelled";
    case Kind::unsupported_host: return "not supported on this host";
    case Kind::program_missing: return "program missing: " + text;
    case Kind::socket_forward_refused: return "socket forwarding refused";
    case Kind::herdr_refused: return "herdr refused the request: " + text;
    case Kind::busy: return "busy";
    case Kind::herdr_controlled: return "the terminal is controlled by another client";
    case Kind::storage_unavailable: return "storage unavailable";
  }
  return "invalid input";
}

}  // namespace korvane
