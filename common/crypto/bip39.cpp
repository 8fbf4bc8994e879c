/*
 * Treats the secret and its checksum byte as 264 bits, read from the top bit of each byte in
 * groups of 11 that index the word table. encode_phrase walks the bits out to words; decode_phrase
 * folds the typed words, sets the same bits again and compares the last byte with a fresh hash.
 * Typed words are matched by lookup, which needs a zero-padded buffer and the typed length.
 * Temporary word buffers and digests are wiped after use.
 */
#include "common/crypto/bip39.h"

#include "common/crypto/hash.h"

namespace korvane::crypto::bip39 {

namespace {
constexpr std::size_t kMaxWordLen = 8;  // the longest list word

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Constant-time in the list; the typed word is folded and padded first.
int lookup(const char (&w)[kMaxWordLen], std::size_t len) noexcept {
  std::uint32_t found = 0, index = 0;
  for (std::size_t i = 0; i < word_count; ++i) {
    std::string_view cand = english[i];
    // The length counts too: "cat" plus a NUL pads to the same bytes as "cat", but 4 ^ 3 = 7 keeps
    // diff nonzero.
    std::uint32_t diff = std::uint32_t(cand.size() ^ len);
    for (std::size_t k = 0; k < kMaxWordLen; ++k) {
      char c = k < cand.size() ? cand[k] : 0;
      diff |= std::uint8_t(c ^ w[k]);
    }
    // For a nonzero diff, it or its negation has bit 31 set, so the shift gives 1 and eq becomes
    // 0.
    std::uint32_t eq = ((diff | (0u - diff)) >> 31) ^ 1u;  // 1 when diff == 0
    std::uint32_t mask = 0u - eq;
    index |= mask & std::uint32_t(i);
    found |= eq;
  }
  return found ? int(index) : -1;
}
}  // namespace

int word_index(std::string_view word) noexcept {
  // The length check keeps the copy inside w. Nothing is folded here, so a capital letter gives
  // -1.
  if (word.size() == 0 || word.size() > kMaxWordLen) return -1;
  char w[kMaxWordLen] = {};
  for (std::size_t i = 0; i < word.size(); ++i) w[i] = word[i];
  int r = lookup(w, word.size());
  secure_zero(w, sizeof w);
  return r;
}

CryptoResult<SecretString> encode_phrase(ByteView secret) {
  if (secret.size() != 32) return fail(CryptoErrc::invalid_argument, "recovery secret must be 32 bytes");
  SecretBytes bits(33);
  std::copy(secret.begin(), secret.end(), bits.data());
  auto digest = sha256(secret);
  bits[32] = digest[0];
  secure_zero(digest.data(), digest.size());
  SecretString out;
  for (std::size_t i = 0; i < phrase_words; ++i) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < 11; ++b) {
      // Word 1 starts at bit 11, which is byte 1 shifted right by 4.
      std::size_t bit = 11 * i + b;
      v = (v << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    if (i) out.push_back(' ');
    out.append(english[v]);
  }
  return out;
}

CryptoResult<SecretBytes> decode_phrase(std::string_view text) {
  auto reject = [] { return fail(CryptoErrc::invalid_encoding, "recovery phrase rejected"); };
  if (text.size() > max_phrase_bytes) return reject();
  SecretBytes bits(33);
  std::size_t words = 0, pos = 0;
  bool bad = false;
  while (pos < text.size()) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos == text.size()) break;
    std::size_t start = pos;
    while (pos < text.size() && !is_space(text[pos])) ++pos;
    std::size_t len = pos - start;
    // Must come before any bit is set: word index 24 would start at bit 264, past the 33 bytes.
    if (words == phrase_words) return reject();  // a 25th word
    char w[kMaxWordLen] = {};
    int idx = -1;
    if (len <= kMaxWordLen) {
      for (std::size_t i = 0; i < len; ++i) {
        char c = text[start + i];
        w[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      }
      idx = lookup(w, len);
      secure_zero(w, sizeof w);
    }
    if (idx < 0) {
      // An unknown or overlong word is only noted; index 0 stands in and the rest is still read.
      bad = true;
      idx = 0;
    }
    for (std::size_t b = 0; b < 11; ++b) {
      std::size_t bit = 11 * words + b;
      if ((std::uint32_t(idx) >> (10 - b)) & 1u) bits[bit / 8] |= std::uint8_t(0x80u >> (bit % 8));
    }
    ++words;
  }
  if (bad || words != phrase_words) return reject();
  auto digest = sha256(bits.span().first(32));
  bool ok = digest[0] == bits[32];
  secure_zero(digest.data(), digest.size());
  if (!ok) return reject();
  bits.resize(32);
  return bits;
}

}  // namespace korvane::crypto::bip39
