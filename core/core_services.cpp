/*
 * Builds the start configuration, issues and checks the one-time erase token, and turns text or
 * bytes into QR modules. A token must be issued before it can be verified, and verifying takes it
 * out whatever the outcome, so a second attempt needs a new one. The `erase_token` functions share
 * one slot for the whole process; time comes from the caller, so both calls must use the same
 * clock. The QR functions keep no state: text or bytes become a flat square of modules, which
 * `qr_runs` reduces to strips for drawing.
 */
#include "core/core_services.h"

#include <cerrno>

#include <qrencode.h>

#include <memory>

#include "common/build_info.h"
#include "common/clock.h"
#include "common/crypto/random.h"
#include "common/secret.h"
#include "common/text.h"

namespace korvane {

CoreConfig CoreConfig::make(const std::filesystem::path& a, const std::filesystem::path& b,
                            const std::filesystem::path& c, std::string_view language) {
  CoreConfig out;
  out.dirs = {text::to_valid_utf8(a.native()), text::to_valid_utf8(b.native()), text::to_valid_utf8(c.native())};
  out.language = std::string(language);
  out.version = std::string(kVersion);
  return out;
}

Result<EraseToken> EraseTokenSlot::issue(std::int64_t now_ms) {
  std::array<std::uint8_t, 16> raw{};
  if (!crypto::random_bytes(raw)) return fail(CodedError::internal());
  // 16 bytes give 32 hex digits. The saturating addition keeps an extreme `now_ms` from
  // overflowing into an expiry in the past.
  EraseToken t{text::hex_lower(raw.data(), raw.size()), clock::saturating_add(now_ms, kLifetimeMs)};
  // The hex text now carries the value, so the raw copy on the stack is wiped.
  secure_zero(raw.data(), raw.size());
  std::lock_guard lock(m_);
  // Replaces a token issued earlier, which from then on no longer verifies.
  stored_ = t;
  return t;
}

Result<void> EraseTokenSlot::verify(std::string_view token, std::int64_t now_ms) {
  std::optional<EraseToken> taken;
  {
    std::lock_guard lock(m_);
    // Swapping with an empty optional takes the token out under the lock, before it is compared. A
    // wrong guess uses it up too, and of two simultaneous calls just one gets it.
    taken.swap(stored_);
  }
  if (!taken) return fail_core(ErrorCode::invalid_input);
  const std::string& want = taken->token;
  // Every byte is examined before deciding.
  unsigned diff = token.size() != want.size() ? 1u : 0u;
  // Runs over the expected length whatever was passed in. A shorter input is filled up with zeros;
  // a longer one is not read past that length but has already failed through the size test in
  // `diff`.
  for (std::size_t i = 0; i < want.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(want[i]);
    const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    diff |= a ^ b;
  }
  if (diff != 0) return fail_core(ErrorCode::invalid_input);
  // Tested after the match, so a wrong token gives `invalid_input` even when it is also too old.
  // Issued at 1000, a token expires at 601000: 600999 still passes, 601000 is a timeout.
  if (now_ms >= taken->expires_at_ms) return fail_core(ErrorCode::timeout);
  return {};
}

namespace {
EraseTokenSlot& state_slot() {
  // A function-local static is created on first use, and the language makes that safe across
  // threads.
  static EraseTokenSlot slot;
  return slot;
}

// Picks the densest mode that fits the whole text: "0123" is numeric, "AB-1" alphanumeric, "ab"
// bytes, since lower case is outside the QR alphanumeric set. Digits satisfy both tests, so
// numeric is asked first.
QRencodeMode mode_for(std::string_view t) {
  bool digits = true, alnum = true;
  for (char c : t) {
    if (c < '0' || c > '9') digits = false;
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' ||
          c == '+' || c == '-' || c == '.' || c == '/' || c == ':'))
      alnum = false;
  }
  return digits ? QR_MODE_NUM : alnum ? QR_MODE_AN : QR_MODE_8;
}

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
  void operator()(QRinput* i) const { QRinput_free(i); }
};

// Version 0 lets libqrencode choose the smallest one. A fixed version is a minimum: the library
// may return a larger symbol, so callers compare the version they get.
std::unique_ptr<QRcode, QrFree> encode(std::string_view t, int version, QRecLevel level) {
  std::unique_ptr<QRinput, QrFree> in(QRinput_new2(version, level));
  if (!in) return nullptr;
  if (!t.empty() &&
      QRinput_append(in.get(), mode_for(t), static_cast<int>(t.size()),
                     reinterpret_cast<const unsigned char*>(t.data())) != 0)
    return nullptr;
  return std::unique_ptr<QRcode, QrFree>(QRcode_encodeInput(in.get()));
}
}  // namespace

Result<EraseToken> erase_token::issue(std::int64_t now_ms) { return state_slot().issue(now_ms); }
Result<void> erase_token::verify(std::string_view token, std::int64_t now_ms) {
  return state_slot().verify(token, now_ms);
}

std::vector<QrRun> qr_runs(const QrImage& qr) {
  std::vector<QrRun> out;
  const std::int32_t n = qr.side;
  // Widened to `size_t` before multiplying, so a large side does not overflow 32 bits. The row
  // pointers below rely on this check.
  if (n <= 0 || qr.modules.size() < std::size_t(n) * std::size_t(n)) return out;
  for (std::int32_t r = 0; r < n; ++r) {
    const auto* row = qr.modules.data() + std::size_t(r) * std::size_t(n);
    // No step in the loop header: a light module advances by one, a run jumps to its end.
    for (std::int32_t c = 0; c < n;) {
      if (!row[c]) {
        ++c;
        continue;
      }
      std::int32_t e = c;
      while (e < n && row[e]) ++e;
      // `e` is one past the last dark module, so the row 1 1 0 1 gives column 0 with length 2 and
      // column 3 with length 1.
      out.push_back({r, c, e - c});
      c = e;
    }
  }
  return out;
}

Result<QrImage> qr_bytes(std::span<const std::uint8_t> bytes) {
  // More than a version 40 symbol holds is "invalid_input" (too long); an
  // encoder that cannot make one for another reason (memory) "resource_exhausted".
  auto failed = [] {
    return fail(CodedError::core(errno == ERANGE || errno == EINVAL ? ErrorCode::invalid_input
                                                                     : ErrorCode::resource_exhausted));
  };
  std::unique_ptr<QRinput, QrFree> in(QRinput_new2(0, QR_ECLEVEL_M));
  if (!in) return fail(CodedError::core(ErrorCode::resource_exhausted));
  // `failed` reads errno, so a value left by earlier code must not be mistaken for this encoder's.
  errno = 0;
  if (!bytes.empty() && QRinput_append(in.get(), QR_MODE_8, static_cast<int>(bytes.size()), bytes.data()) != 0)
    return failed();
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeInput(in.get()));
  if (!code) return failed();
  QrImage img;
  img.side = code->width;
  img.modules.resize(static_cast<std::size_t>(code->width) * code->width);
  // In libqrencode's module bytes the lowest bit is the colour; the higher bits describe the
  // module's role and are dropped.
  for (std::size_t i = 0; i < img.modules.size(); ++i) img.modules[i] = code->data[i] & 1;
  return img;
}

Result<QrImage> qr_image(std::string_view t, std::int64_t now_ms) {
  auto code = encode(t, 0, QR_ECLEVEL_M);
  if (!code) return fail(CodedError::internal());
  // A higher level is taken when it fits the same version.
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
    auto better = encode(t, code->version, level);
    // Both tests are needed: encoding may fail at the higher level, or succeed with a larger
    // version and so a denser picture.
    if (better && better->version == code->version) {
      code = std::move(better);
      break;
    }
  }
  QrImage img;
  img.text = std::string(t);
  img.side = code->width;
  img.modules.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < img.modules.size(); ++i) img.modules[i] = code->data[i] & 1;
  img.expires_at_ms = clock::saturating_add(now_ms, 600000);
  return img;
}

}  // namespace korvane
