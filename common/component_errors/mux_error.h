#pragma once
// The multiplexer library's own error. Converted with CodedError::from_mux.
#include <cstdint>
#include <string>

namespace korvane::mux {

struct MuxError {
  // Declared order matters: the conversion tables refer to it.
  enum class Kind : std::uint8_t {
    unexpected_output,    // "unexpected multiplexer output: <text>"
    listing_failed,       // "session listing failed"
    attach_failed,        // "attaching to the session failed"
    session_gone,         // "the session no longer exists"
    control_unavailable,  // "tmux control mode is unavailable"
    timed_out,            // "timed out: <text>"
    transport,            // "transport failed: <text>"
    refused,              // "tmux refused the command"
    invalid_input,        // "invalid input"
    cancelled,            // "cancelled"
    unsupported_host,     // "not supported on this host"
    program_missing,      // "program missing: <text>"
    socket_forward_refused,  // "socket forwarding refused"
    herdr_refused,        // "herdr refused the request: <text>"
    busy,                 // "busy"
    herdr_controlled,     // "the terminal is controlled by another client"
    storage_unavailable,  // "storage unavailable"
  };

  Kind kind = Kind::invalid_input;
  std::string text;  // for the kinds whose message ends with ": <text>"

  static MuxError of(Kind k, std::string text = {}) { return {k, std::move(text)}; }
  std::string display() const;
  bool operator==(const MuxError&) const = default;
};

}  // namespace korvane::mux
