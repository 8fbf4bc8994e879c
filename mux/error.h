#pragma once
// The multiplexer library's own error. It leaves the library as a CodedError
// through CodedError::from_mux (defined in error.cpp), key "mux.<code>".
#include <cstdint>
#include <expected>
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

template <class T>
using MuxResult = std::expected<T, MuxError>;

inline std::unexpected<MuxError> mux_fail(MuxError::Kind k, std::string text = {}) {
  return std::unexpected<MuxError>(MuxError::of(k, std::move(text)));
}
inline std::unexpected<MuxError> invalid_input() { return mux_fail(MuxError::Kind::invalid_input); }
inline std::unexpected<MuxError> unexpected_output(std::string text) {
  return mux_fail(MuxError::Kind::unexpected_output, std::move(text));
}

}  // namespace korvane::mux
