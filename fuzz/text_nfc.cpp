// links: korvane_vault
// The text rule's NFC check against ICU's full normalisation: a text is in
// NFC exactly when normalising it changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "vault/records/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault::records;
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const bool ours = text::is_nfc(s);
  if (!text::char_count(s)) {
    if (ours || text::is_valid_text(s, 0, text::kUnlimited)) std::abort();  // not UTF-8
    return 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return 0;
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString n = nfc->normalize(u, status);
  if (U_FAILURE(status)) return 0;
  std::string back;
  n.toUTF8String(back);
  if (ours != (back == s)) std::abort();
  // The text rule's answer follows from its steps.
  if (text::is_valid_text(s, 0, text::kUnlimited) && (!ours || text::trim(s) != s)) std::abort();
  return 0;
}
