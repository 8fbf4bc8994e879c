#pragma once
// The core's start configuration, the erase-all confirmation token, QR images.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/coded_error.h"

namespace korvane {

struct CoreConfig {
  // The three directories, in the order the start-up passes them, as UTF-8
  // (invalid sequences replaced by U+FFFD).
  std::array<std::string, 3> dirs;
  std::string language;  // "de" or "en"
  std::string version;

  static CoreConfig make(const std::filesystem::path& a, const std::filesystem::path& b,
                         const std::filesystem::path& c, std::string_view language);
};

struct EraseToken {
  std::string token;  // 32 lower-case hex digits
  std::int64_t expires_at_ms = 0;
};

// Holds at most one token; every verification consumes it.
class EraseTokenSlot {
public:
  static constexpr std::int64_t kLifetimeMs = 600000;
  Result<EraseToken> issue(std::int64_t now_ms);
  Result<void> verify(std::string_view token, std::int64_t now_ms);

private:
  std::mutex m_;
  std::optional<EraseToken> stored_;
};

namespace erase_token {
// The core state's slot.
Result<EraseToken> issue(std::int64_t now_ms);
Result<void> verify(std::string_view token, std::int64_t now_ms);
}  // namespace erase_token

struct QrImage {
  std::string text;
  std::vector<std::uint8_t> modules;  // side*side, rows first, 1 = dark
  std::int32_t side = 0;
  std::int64_t expires_at_ms = 0;
};
// A row's horizontally adjacent dark modules, for drawing: one rectangle each.
struct QrRun {
  std::int32_t row = 0, column = 0, length = 0;
};
// The dark runs of a code, rows first, left to right; none for a code whose
// modules do not fill its square.
std::vector<QrRun> qr_runs(const QrImage& qr);
// The QR code of the text (one segment, level M or higher when it fits the same
// version); "core.internal" when the text does not fit.
Result<QrImage> qr_image(std::string_view text, std::int64_t now_ms);
// The bytes unchanged in one byte-mode segment at level M, the smallest
// version that holds them, the mask by the standard penalty rule;
// "core.invalid_input" when they do not fit version 40 (2331 bytes),
// "core.resource_exhausted" when the encoder fails otherwise. No expiry, no text.
Result<QrImage> qr_bytes(std::span<const std::uint8_t> bytes);

}  // namespace korvane
