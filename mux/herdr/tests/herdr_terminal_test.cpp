// herdr's terminal stream lines.
#include <gtest/gtest.h>

#include "mux/herdr/terminal.h"

namespace korvane::mux::herdr::terminal {
namespace {

TEST(HerdrTerminal, SessionCommand) {
  // A size of 0 is raised to 1. The flags false, true give observe without --takeover; true, false
  // give control with it.
  EXPECT_EQ(session_command("/usr/bin/herdr", "/run/h.sock", "term:1", 0, 0, false, true),
            "env HERDR_SOCKET_PATH=/run/h.sock /usr/bin/herdr terminal session observe term:1 --cols 1 --rows 1");
  EXPECT_EQ(session_command("/usr/bin/herdr", "/run/h.sock", "t1", 120, 40, true, false),
            "env HERDR_SOCKET_PATH=/run/h.sock /usr/bin/herdr terminal session control t1 --cols 120 --rows 40 --takeover");
  // The expected commands quote nothing, so each part must be plain by itself. The calls break
  // that in turn: a relative binary, a relative socket path, a space in the path, a semicolon in
  // the terminal id.
  for (auto [bin, sock, term] : {std::tuple{"herdr", "/run/h.sock", "t1"}, std::tuple{"/usr/bin/herdr", "run/h.sock", "t1"},
                                 std::tuple{"/usr/bin/herdr", "/run/h sock", "t1"},
                                 std::tuple{"/usr/bin/herdr", "/run/h.sock", "t1;rm"}})
    EXPECT_EQ(session_command(bin, sock, term, 80, 24, false, false), invalid_input()) << sock << " " << term;
  EXPECT_EQ(session_command("/usr/bin/herdr", "/run/h.sock", std::string(65, 't'), 80, 24, false, false),
            invalid_input());
}

TEST(HerdrTerminal, ClientMessages) {
  // The bytes 6C 73 0D travel as base64 bHMN; the carriage return is kept as it is.
  EXPECT_EQ(input_message("ls\r"), "{\"type\":\"terminal.input\",\"bytes\":\"bHMN\"}\n");
  EXPECT_EQ(input_message(""), "{\"type\":\"terminal.input\",\"bytes\":\"\"}\n");
  EXPECT_EQ(resize_message(80, 24), "{\"type\":\"terminal.resize\",\"cols\":80,\"rows\":24}\n");
  EXPECT_EQ(release_message(), "{\"type\":\"terminal.release\"}\n");
}

TEST(HerdrTerminal, ReadsLines) {
  struct Case {
    std::string line;
    std::expected<TerminalEvent, std::string> want;
  };
  // Numbers that are missing or out of range, such as width 70000 or seq -1, read as 0 and the
  // frame stands. The bytes are held to strict base64: aGk lacks its padding, and aGl= leaves
  // nonzero bits after its last whole byte. Another encoding, an unknown type or JSON that is no
  // object is Ignored, while text that is no JSON is an error.
  const std::vector<Case> cases = {
      {R"({"type":"terminal.frame","bytes":"aGk="})", Frame{"hi", 0, 0, 0, false}},
      {R"({"type":"terminal.frame","bytes":"aGk=","seq":7,"width":80,"height":24,"full":true,"encoding":"ansi"})",
       Frame{"hi", 7, 80, 24, true}},
      {R"({"type":"terminal.frame","bytes":"aGk=","width":70000,"seq":-1})", Frame{"hi", 0, 0, 0, false}},
      {R"({"type":"terminal.frame","bytes":"aGk=","encoding":"utf16"})", Ignored{}},
      {R"({"type":"terminal.frame","bytes":"aGk"})", std::unexpected(std::string("invalid terminal frame"))},
      {R"({"type":"terminal.frame","bytes":"aGl="})", std::unexpected(std::string("invalid terminal frame"))},
      {R"({"type":"terminal.frame"})", std::unexpected(std::string("invalid terminal frame"))},
      {R"({"type":"terminal.closed"})", Closed{""}},
      {R"({"type":"terminal.closed","reason":5})", Closed{"5"}},
      {R"({"type":"terminal.closed","reason":"taken\u001b over"})", Closed{"taken over"}},
      {R"({"type":"other"})", Ignored{}},
      {R"([1])", Ignored{}},
      {"nope", std::unexpected(std::string("invalid terminal line"))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frame(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace korvane::mux::herdr::terminal
