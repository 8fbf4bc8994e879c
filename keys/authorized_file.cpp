/*
 * Builds the shell scripts that read and replace a remote authorized_keys file, and interprets
 * what they print. The read script frames the content with a checksum and a size, which
 * parse_output recomputes and compares before it hands the text over. A caller keeps the Stamp of
 * what it read and gives it to write_script with the Stamp of the new text, so the remote side can
 * notice a file that changed in between. Both ends must agree on the cksum algorithm and on the
 * KORVANE: marker lines.
 */
#include "keys/authorized_file.h"

#include <charconv>
#include <optional>

#include "common/text.h"

namespace korvane::keys::authorized_file {
namespace {

constexpr std::string_view kAbsent = "KORVANE:ABSENT";
constexpr std::string_view kData = "KORVANE:DATA ";

std::uint32_t crc_step(std::uint32_t crc, std::uint8_t byte) {
  crc ^= std::uint32_t(byte) << 24;
  for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

// A decimal number that fits `T`; a leading "+" is taken, as the script's
// printf may write one.
template <class T>
std::optional<T> number(std::string_view s) {
  // from_chars does not take a plus sign itself, so one is removed here and a second one still
  // fails.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits that fit T: "12x" stops early, and 4294967296 is out of range
  // for 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::uint32_t cksum(ByteView bytes) {
  std::uint32_t crc = 0;
  for (auto b : bytes) crc = crc_step(crc, b);
  // The length follows the data, low byte first and without leading zero bytes: 300 bytes (0x12C)
  // feed 0x2C, then 0x01. Empty input feeds nothing and gives 4294967295.
  for (std::uint64_t n = bytes.size(); n != 0; n >>= 8) crc = crc_step(crc, std::uint8_t(n & 0xFF));
  return ~crc;
}

Read parse_output(std::string_view output) {
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) return ReadError::malformed;  // a last line without its end is not read
    const std::string_view line = output.substr(at, nl - at);
    at = nl + 1;
    // 13 is the length of kData and kAbsent is longer, so a shorter line can be neither marker.
    if (line.size() < 13) continue;
    if (line == kAbsent) return Absent{};
    if (!line.starts_with(kData)) continue;
    const std::string_view rest = line.substr(kData.size());
    if (!text::is_valid_utf8(rest)) return ReadError::malformed;
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return ReadError::malformed;
    auto sum = number<std::uint32_t>(rest.substr(0, space));
    auto size = number<std::uint64_t>(rest.substr(space + 1));
    if (!sum || !size) return ReadError::malformed;
    // The limit comes before the count of bytes present, so an oversized announcement is too_large
    // even when the output was also cut short. It also keeps the size small enough for the cast
    // below.
    if (*size > kMaxContent) return ReadError::too_large;
    // `at` is just past a line feed that was found, so it is at most output.size() and the
    // subtraction cannot wrap. Bytes after the announced size are ignored.
    if (output.size() - at < *size) return ReadError::damaged;
    const std::string_view content = output.substr(at, std::size_t(*size));
    if (cksum(content) != *sum) return ReadError::damaged;
    if (content.find('\0') != std::string_view::npos) return ReadError::holds_nul;
    return std::string(content);
  }
}

namespace {

std::string stamp_text(const Stamp& s) { return std::to_string(s.crc) + " " + std::to_string(s.size); }

// Runs `body` with /bin/sh whatever the login shell; `body` holds no apostrophe.
std::string in_sh(std::string_view body) { return "exec /bin/sh -c '" + std::string(body) + "'"; }

// Compares whole lines, so a marker inside a longer line does not count. A last line without a
// line feed is still compared.
bool has_line(std::string_view output, std::string_view line) {
  std::size_t at = 0;
  while (at <= output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    if (output.substr(at, end - at) == line) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// The unquoted $(cksum) splits into $1 and $2, the checksum and the size. Testing -L as well as -e
// makes a dangling link exit with 2 instead of being reported as absent.
std::string read_script() {
  return in_sh(
      "cd || exit 1; f=.ssh/authorized_keys; "
      "if [ -e \"$f\" ] || [ -L \"$f\" ]; then "
      "[ -f \"$f\" ] || exit 2; set -- $(cksum < \"$f\") || exit 1; "
      "printf \"KORVANE:DATA %s %s\\n\" \"$1\" \"$2\"; exec cat \"$f\"; "
      "else echo KORVANE:ABSENT; fi");
}

std::string write_script(std::optional<Stamp> before, Stamp after) {
  // Exactly one of the two tests can pass. With a stamp, the existing file must match it and a
  // missing file counts as changed; without one, an existing file counts as changed.
  const std::string was = before ? "[ \"$(cksum < \"$f\")\" = \"" + stamp_text(*before) + "\" ]" : "false";
  const std::string absent = before ? "false" : "true";
  // Standard input goes to a temporary file first, and its checksum is compared before the real
  // file is touched. A regular file is then replaced by a rename; a rename over a link would
  // replace the link itself, so there the content is copied through it.
  return in_sh(
      "umask 077; cd || exit 1; f=.ssh/authorized_keys; b=.ssh/authorized_keys.korvane.bak; "
      "t=.ssh/authorized_keys.korvane.tmp; "
      "[ -d .ssh ] || mkdir -m 700 .ssh || exit 1; "
      "if [ -e \"$b\" ]; then echo KORVANE:BACKUP; exit 1; fi; "
      "if [ -e \"$f\" ] || [ -L \"$f\" ]; then " + was + " || { echo KORVANE:CHANGED; exit 1; }; "
      "else " + absent + " || { echo KORVANE:CHANGED; exit 1; }; fi; "
      "cat > \"$t\" || { rm -f \"$t\"; exit 1; }; "
      "[ \"$(cksum < \"$t\")\" = \"" + stamp_text(after) + "\" ] || { rm -f \"$t\"; exit 1; }; "
      "if [ -L \"$f\" ]; then "
      "cp \"$f\" \"$b\" || { rm -f \"$t\" \"$b\"; exit 1; }; "
      "if cat \"$t\" > \"$f\" && chmod 600 \"$f\"; then rm -f \"$t\" \"$b\"; "
      "else cat \"$b\" > \"$f\" && rm -f \"$b\"; rm -f \"$t\"; exit 1; fi; "
      "else mv -f \"$t\" \"$f\" || { rm -f \"$t\"; exit 1; }; fi; "
      "echo KORVANE:WRITTEN");
}

WriteOutcome parse_write_output(std::string_view output) {
  if (has_line(output, "KORVANE:WRITTEN")) return WriteOutcome::written;
  if (has_line(output, "KORVANE:CHANGED")) return WriteOutcome::changed;
  if (has_line(output, "KORVANE:BACKUP")) return WriteOutcome::backup_exists;
  return WriteOutcome::failed;
}

}  // namespace korvane::keys::authorized_file
