#pragma once
// What a terminal tells its owner while it handles output. All calls happen
// inside Terminal::write, in the order the output asked for them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::term::vt {

enum class PromptMark : uint8_t { prompt_start = 0, input_start = 1, output_start = 2, command_end = 3 };

struct ProgramStatus {
  uint8_t state = 0;  // 0 idle, 1 working, 2 done, 3 blocked, 4 error, 5 clear
  uint8_t kind = 0;   // 0 none, 1 permission, 2 question, 3 auth
  int8_t progress = -1;
  std::string_view id, app, title, message;
};

class Sink {
public:
  virtual ~Sink() = default;
  // Bytes to send back to the program (device attributes, cursor reports, ...).
  virtual void reply(std::string_view bytes) { (void)bytes; }
  virtual void bell() {}
  // OSC 0/2; at most 1024 bytes, cut on a character boundary, valid UTF-8.
  virtual void title(std::string_view text) { (void)text; }
  // OSC 7: the URL as sent (file://host/path), at most 4096 bytes.
  virtual void working_directory(std::string_view url) { (void)url; }
  // OSC 133; command is the command line of output_start (may be empty),
  // exit_code that of command_end when given.
  virtual void prompt(PromptMark mark, std::string_view command, std::optional<int32_t> exit_code) {
    (void)mark; (void)command; (void)exit_code;
  }
  virtual void program_status(const ProgramStatus& status) { (void)status; }
  // OSC 52 write: target letters ("c", "p", "s", ...) and the decoded data.
  // Reads are never answered.
  virtual void clipboard_write(std::string_view targets, std::string_view data) { (void)targets; (void)data; }
  // OSC 9 and OSC 777 with their text; OSC 7501 as written (at most 4096
  // bytes, unchecked), beside its reading in program_status.
  virtual void notification(int code, std::string_view text) { (void)code; (void)text; }
  // Full reset (RIS).
  virtual void reset() {}
};

}  // namespace korvane::term::vt
