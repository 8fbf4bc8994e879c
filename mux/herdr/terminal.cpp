/*
 * Builds the command line that starts a terminal session, writes the client's messages as JSON
 * objects of one line each, and turns each line received back into a frame, a closing notice or
 * something to ignore. Terminal bytes travel as base64 inside the JSON in both directions. No
 * state is kept between calls, so the caller has to split the stream into lines and watch the
 * sequence numbers.
 */
#include "mux/herdr/terminal.h"

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "mux/text.h"

namespace korvane::mux::herdr::terminal {
namespace {

using protocol::Json;

std::optional<std::uint64_t> whole(const Json& obj, std::string_view key, std::uint64_t max) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= max) return it->get<std::uint64_t>();
  // Signed integers are taken too when they are 0 or more, so an object built in code from an int
  // reads like a parsed one.
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(it->get<std::int64_t>()) <= max)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

MuxResult<std::string> session_command(std::string_view binary, std::string_view socket, std::string_view terminal_id,
                                       std::uint16_t cols, std::uint16_t rows, bool takeover, bool observe) {
  // The three texts go into the command unquoted, so they are checked before anything is
  // formatted.
  if (!is_safe_path(binary) || !is_safe_path(socket) || !protocol::identifier_ok(terminal_id)) return invalid_input();
  // A size of 0 is raised to 1: cols 0 and rows 24 give --cols 1 --rows 24.
  return fmt::format("env HERDR_SOCKET_PATH={} {} terminal session {} {} --cols {} --rows {}{}", socket, binary,
                     observe ? "observe" : "control", terminal_id, std::max<std::uint16_t>(cols, 1),
                     std::max<std::uint16_t>(rows, 1), takeover ? " --takeover" : "");
}

std::string to_line(const Json& object) {
  std::string out;
  out.reserve(128);
  try {
    // The strict handler throws on text that is not UTF-8. The caller then gets an empty line
    // instead of an exception or a half-written object.
    out = object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return "\n";
  }
  return out + "\n";
}

std::string input_message(std::string_view bytes) {
  Json o = Json::object();
  o["type"] = "terminal.input";
  // Input may be any bytes, also ones that are not UTF-8, which to_line could not write as they
  // are.
  o["bytes"] = crypto::base64_encode(as_bytes(bytes));
  return to_line(o);
}

std::string resize_message(std::uint16_t cols, std::uint16_t rows) {
  Json o = Json::object();
  o["type"] = "terminal.resize";
  o["cols"] = cols;
  o["rows"] = rows;
  return to_line(o);
}

std::string release_message() {
  Json o = Json::object();
  o["type"] = "terminal.release";
  return to_line(o);
}

std::expected<TerminalEvent, std::string> parse_frame(std::string_view line) {
  Json v = Json::parse(line, nullptr, false);
  if (v.is_discarded()) return std::unexpected("invalid terminal line");
  // Valid JSON of an unknown shape or type is ignored, not an error; only broken JSON and a frame
  // with bad bytes are errors.
  if (!v.is_object()) return Ignored{};
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return Ignored{};
  const auto& t = type->get_ref<const std::string&>();
  if (t == "terminal.closed") {
    std::string reason;
    if (auto r = v.find("reason"); r != v.end())
      reason = r->is_string() ? r->get<std::string>() : r->dump(-1, ' ', false, Json::error_handler_t::replace);
    return Closed{clean_text(reason, 200)};
  }
  if (t != "terminal.frame") return Ignored{};
  // A frame without an encoding, or with one that is not text, is read as "ansi"; only another
  // named encoding is ignored.
  if (auto enc = v.find("encoding"); enc != v.end() && enc->is_string() && enc->get_ref<const std::string&>() != "ansi")
    return Ignored{};
  auto bytes = v.find("bytes");
  if (bytes == v.end() || !bytes->is_string()) return std::unexpected("invalid terminal frame");
  const auto& text = bytes->get_ref<const std::string&>();
  auto decoded = crypto::base64_decode(text);
  // Only canonical text: the encoding of what was decoded must give it back.
  if (!decoded || crypto::base64_encode(*decoded) != text) return std::unexpected("invalid terminal frame");
  Frame f;
  f.bytes.assign(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  // A number that is missing or out of range becomes 0 and the frame is still delivered: a width
  // of 65536 gives 0, not a cut-off value.
  f.seq = whole(v, "seq", std::numeric_limits<std::uint64_t>::max()).value_or(0);
  f.width = static_cast<std::uint16_t>(whole(v, "width", 65535).value_or(0));
  f.height = static_cast<std::uint16_t>(whole(v, "height", 65535).value_or(0));
  if (auto full = v.find("full"); full != v.end() && full->is_boolean()) f.full = full->get<bool>();
  return f;
}

}  // namespace korvane::mux::herdr::terminal
